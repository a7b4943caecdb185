#include "core/datagram_turn.hpp"

#include <chrono>
#include <cstdio>
#include <string>

#include "watch/console.hpp"
#include "watch/hep_copy.hpp"
#include "core/routing.hpp"
#include "watch/traffic_log.hpp"
#include "platform/decimal.hpp"
#include "sip/req_proc.hpp"
#include "watch/source_counts.hpp"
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

// ---- Datagrams without a SIP method on the brief console: keep-alives (500 phones send about
// 17 a second) and junk are counted and summed up at most once a minute, not printed one by one.
// The stop's own wake-up is no one's and says nothing.

SourceCounts gNoMethod;
ReportPacer gNoMethodReports(std::chrono::minutes(1));

void reportNoMethod(ReportPacer::Clock::time_point now) {
    if (gNoMethod.total() == 0) return;
    ConsoleWrite(std::to_string(gNoMethod.total()) +
                 " datagrams without a SIP method (keep-alives, junk) from " +
                 std::to_string(gNoMethod.sources()) +
                 " sources; busiest: " + gNoMethod.Busiest(3) + "\n");
    gNoMethod.Clear();
    gNoMethodReports.Reported(now);
}

void countBriefDrop(const ReceivedDatagram& datagram) {
    gNoMethod.Add(datagram.srcPeer.address, datagram.srcAddress, datagram.srcPort);
    const auto now = ReportPacer::Clock::now();
    if (gNoMethodReports.Due(now)) reportNoMethod(now);
}

}  // namespace

void ReportDatagramsWithoutMethod() {
    if (BriefConsole()) reportNoMethod(ReportPacer::Clock::now());
}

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
        // The stop's own wake-up is no one's traffic.
        if (!IsFromOwnSocket(datagram.srcPeer.address, datagram.srcPeer.port)) {
            CountDatagram(DatagramKind::NoMethod);
            if (BriefConsole()) countBriefDrop(datagram);
        }
        return;
    }
    if (message.method == "SIP/2.0") {
        CountDatagram(DatagramKind::Response);
    } else {
        CountDatagram(DatagramKind::Request);
        CountRequest(message.method);
    }
    CopyReceived(datagram);
    // A forward prints its own send result; a held answer's is printed when it leaves.
    RouteMessage(burst, message, datagram);
}
