#include "watch/console.hpp"

#include <algorithm>

#include "config/relay_settings.hpp"
#include "platform/decimal.hpp"
#include "sip/req_proc.hpp"

bool BriefConsole() {
    return gRelaySettings.console == ConsoleMode::Brief;
}

std::FILE* DetailConsole() {
    return BriefConsole() ? nullptr : stdout;
}

void PrintBriefLine(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

std::string DatagramName(const TagReqProc& message, std::string_view toUser) {
    if (message.method == "SIP/2.0") {
        // "200 OK (INVITE)": the answer to which request, by the method of its CSeq.
        std::string name = message.firstLine.substr(message.method.size() + 1);
        const std::string* cseq = message.FindHeader("CSeq");
        if (cseq == nullptr) return name;
        std::string_view method = *cseq;
        const std::size_t blank = method.find_first_of(" \t", method.find_first_not_of(" \t"));
        if (blank == std::string_view::npos) return name;
        method.remove_prefix(blank);
        method.remove_prefix(std::min(method.find_first_not_of(" \t"), method.size()));
        method = method.substr(0, method.find_first_of(" \t"));
        if (!method.empty()) name.append(" (").append(method).append(")");
        return name;
    }
    std::string name = message.method;
    if (!toUser.empty()) name.append(" ").append(toUser);
    return name;
}

std::string DatagramFrom(const TagReqProc& message, std::string_view toUser,
                         std::string_view srcAddress, int srcPort) {
    return DatagramName(message, toUser) + " from " + HostPort(srcAddress, srcPort);
}

std::string HostPort(std::string_view address, int port) {
    std::string text(address);
    text.push_back(':');
    AppendDecimal(text, port);
    return text;
}
