#include "watch/console.hpp"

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
    if (message.method == "SIP/2.0") return message.firstLine.substr(message.method.size() + 1);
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
