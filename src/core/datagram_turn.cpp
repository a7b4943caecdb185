#include "core/datagram_turn.hpp"

#include <cstdio>
#include <string>

#include "watch/console.hpp"
#include "watch/hep_copy.hpp"
#include "core/routing.hpp"
#include "watch/traffic_log.hpp"
#include "platform/decimal.hpp"
#include "sip/req_proc.hpp"
#include "watch/metrics.hpp"

namespace {

// "recv from '%s:%d', len=%d, method=%s", formatted into line.
void formatReceivedLine(std::string& line, const std::string& srcAddress, int srcPort, int length,
                        const std::string& method) {
    line.assign("recv from '").append(srcAddress).append(":");
    AppendDecimal(line, srcPort);
    line.append("', len=");
    AppendDecimal(line, length);
    line.append(", method=").append(method);
}

// The message of the turn. Every turn reads its datagram into this one object afresh, so that
// the texts and header entries of the previous datagram lend their memory to the new ones
// instead of being freed and allocated again.
TagReqProc& turnMessage() {
    static TagReqProc message(nullptr, 0);
    return message;
}

void printBriefDrop(const ReceivedDatagram& datagram) {
    std::string line = "datagram of ";
    AppendDecimal(line, datagram.length);
    line.append(" bytes from ").append(HostPort(datagram.srcAddress, datagram.srcPort));
    line.append(" dropped: no SIP method");
    PrintBriefLine(line);
}

}  // namespace

void HandleDatagram(Burst& burst, const ReceivedDatagram& datagram) {
    TagReqProc& message = turnMessage();
    const std::string_view bytes = datagram.bytes();
    message.rawData.assign(bytes.substr(0, TagReqProc::kMaxLength));
    message.rawLength = static_cast<int>(message.rawData.size());
    message.Parse();

    message.Dump(DetailConsole());
    static std::string line;  // the turn's log line buffer
    formatReceivedLine(line, datagram.srcAddress, datagram.srcPort, datagram.length,
                       message.method);
    LogLine(line);
    LogData(bytes.data(), datagram.length);
    // No method: a keep-alive ("\r\n\r\n"), junk or the stop's wake-up. Dumped and logged,
    // and dropped at once; a pause here would let any sender stall the relay.
    if (message.method.empty()) {
        CountDatagram(DatagramKind::NoMethod);
        if (BriefConsole()) printBriefDrop(datagram);
        return;
    }
    if (message.method == "SIP/2.0") {
        CountDatagram(DatagramKind::Response);
    } else {
        CountDatagram(DatagramKind::Request);
        CountRequest(message.method);
    }
    CopyReceived(datagram);
    const int sent = RouteMessage(burst, message, datagram);
    // A held answer's send result is printed when it leaves; brief mode printed its own line.
    if (sent == kAnswerHeld || sent == kNotForwarded || BriefConsole()) return;
    line.assign("Send len = ");
    AppendDecimal(line, sent);
    line.append(".\n");
    std::fwrite(line.data(), 1, line.size(), stdout);
}
