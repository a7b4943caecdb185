/*
 * Sends the relay's console output either straight to stdout or, while a burst runs, into one
 * shared BurstText, and formats datagram names and host:port text. GatherConsoleOutput turns
 * gathering on. The print functions append to the shared text and register parts for output that
 * hangs on a forward's send. WriteGatheredConsoleOutput resolves those parts against the burst's
 * results, writes the text and empties it. DetailConsole returns the same buffer, so full-mode
 * detail written outside a burst waits there until the next write of gathered output.
 */
#include "watch/console.hpp"

#include <algorithm>
#include <cstdio>

#include "config/relay_settings.hpp"
#include "platform/decimal.hpp"
#include "sip/req_proc.hpp"
#include "watch/burst_text.hpp"

bool BriefConsole() {
    return gRelaySettings.console == ConsoleMode::Brief;
}

namespace {

BurstText gGathered;
bool gGathering = false;

// The gathered text of a burst of huge datagrams keeps no memory once it is written.
constexpr std::size_t kKeptTextBytes = 256 * 1024;

}  // namespace

void GatherConsoleOutput() {
    gGathering = true;
}

void WriteGatheredConsoleOutput(std::span<const int> results) {
    // Gathering is turned off first, so anything printed after this point goes straight to stdout.
    gGathering = false;
    gGathered.Resolve(results);
    const std::string& text = gGathered.text();
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stdout);
    gGathered.Clear();
    // Clear keeps the capacity; swapping with an empty string releases a buffer that a burst grew
    // past 256 KiB.
    if (gGathered.text().capacity() > kKeptTextBytes) std::string().swap(gGathered.text());
}

void ConsoleWrite(std::string_view text) {
    if (gGathering) {
        gGathered.text().append(text);
    } else {
        std::fwrite(text.data(), 1, text.size(), stdout);
    }
}

std::string* DetailConsole() {
    if (BriefConsole()) return nullptr;
    // Outside a burst the text waits for the next one's end; only turns write details.
    return &gGathered.text();
}

void PrintBriefLine(std::string_view line) {
    if (gGathering) {
        gGathered.text().append(line).push_back('\n');
        return;
    }
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

void PrintPendingSendLength(int length, std::size_t send) {
    if (!gGathering) {  // no burst to wait for: only turns forward
        // With no burst, no result will arrive, so the length is written at once and no part is
        // recorded.
        ConsoleWrite("Send len = " + std::to_string(length) + ".\n");
        return;
    }
    std::string& text = gGathered.text();
    text.append("Send len = ");
    // The start is taken before the digits are appended, so the part covers exactly them. A length
    // of 512 whose send returns -1 is rewritten as "-1".
    const std::size_t number = text.size();
    AppendDecimal(text, length);
    gGathered.ResultNumberEndsHere(number, send, length);
    text.append(".\n");
}

void PrintPendingBriefForward(const TagReqProc& message, std::string_view toUser,
                              std::string_view srcAddress, int srcPort, std::string_view dstAddress,
                              int dstPort, std::size_t send) {
    // Written straight into the burst's text: the brief console is on the path of every datagram.
    std::string& text = gGathered.text();
    AppendDatagramFrom(text, message, toUser, srcAddress, srcPort);
    // A zero-length part: " not" is inserted before " sent to" only when the send fails.
    if (gGathering) gGathered.ReplaceWhenFailed(text.size(), 0, send, " not");
    text.append(" sent to ");
    AppendHostPort(text, dstAddress, dstPort);
    if (gGathering) gGathered.ReplaceWhenFailed(text.size(), 0, send, " (the send failed)");
    text.push_back('\n');
    // No burst to wait for (only turns forward): the line is written as it is.
    if (!gGathering) WriteGatheredConsoleOutput({});
}

void AppendDatagramName(std::string& out, const TagReqProc& message, std::string_view toUser) {
    // MethodOfFirstLine yields "SIP/2.0" for a status line, which marks a response.
    if (message.method == "SIP/2.0") {
        // "200 OK (INVITE)": the answer to which request, by the method of its CSeq.
        out.append(std::string_view(message.firstLine).substr(message.method.size() + 1));
        const std::string* cseq = message.FindHeader("CSeq");
        if (cseq == nullptr) return;
        std::string_view method = *cseq;
        // CSeq is "number method". This finds the first blank after the number. Example: "  314
        // INVITE" gives a blank at 5, then the token "INVITE". A CSeq with no blank appends
        // nothing.
        const std::size_t blank = method.find_first_of(" \t", method.find_first_not_of(" \t"));
        if (blank == std::string_view::npos) return;
        method.remove_prefix(blank);
        // std::min handles only blanks following the number: the whole rest is removed and the
        // method is left empty.
        method.remove_prefix(std::min(method.find_first_not_of(" \t"), method.size()));
        method = method.substr(0, method.find_first_of(" \t"));
        if (!method.empty()) out.append(" (").append(method).append(")");
        return;
    }
    out.append(message.method);
    if (!toUser.empty()) out.append(" ").append(toUser);
}

std::string DatagramName(const TagReqProc& message, std::string_view toUser) {
    std::string name;
    AppendDatagramName(name, message, toUser);
    return name;
}

void AppendDatagramFrom(std::string& out, const TagReqProc& message, std::string_view toUser,
                        std::string_view srcAddress, int srcPort) {
    AppendDatagramName(out, message, toUser);
    out.append(" from ");
    AppendHostPort(out, srcAddress, srcPort);
}

std::string DatagramFrom(const TagReqProc& message, std::string_view toUser,
                         std::string_view srcAddress, int srcPort) {
    std::string text;
    AppendDatagramFrom(text, message, toUser, srcAddress, srcPort);
    return text;
}

void AppendHostPort(std::string& out, std::string_view address, int port) {
    out.append(address);
    out.push_back(':');
    AppendDecimal(out, port);
}

std::string HostPort(std::string_view address, int port) {
    std::string text;
    AppendHostPort(text, address, port);
    return text;
}
