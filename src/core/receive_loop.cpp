#include "core/receive_loop.hpp"

#include <chrono>
#include <cstdio>
#include <string>

#include "config/relay_settings.hpp"
#include "core/access.hpp"
#include "core/burst.hpp"
#include "core/datagram_turn.hpp"
#include "core/lifecycle.hpp"
#include "net/udp_endpoint.hpp"
#include "platform/clock.hpp"
#include "watch/console.hpp"
#include "watch/metrics.hpp"
#include "watch/source_counts.hpp"

namespace {

// Only a receive that failed in the socket pauses, so that a broken socket cannot spin the loop.
// A datagram dropped for what it is (empty, too long) costs nothing: a sender must not be able
// to hold up everyone else's traffic with a stream of junk or keep-alives.
constexpr int kFailedReceivePauseMs = 26;

// ---- Datagrams longer than maxDatagram: dropped without a log entry, and reported on the
// console at most once a minute, so that the administrator learns to raise the limit.

SourceCounts gTooLong;
ReportPacer gTooLongReports(std::chrono::minutes(1));

void reportTooLong(ReportPacer::Clock::time_point now) {
    if (gTooLong.total() == 0) return;
    std::string sizes = gTooLong.largest() > 0
                            ? "the largest " + std::to_string(gTooLong.largest()) + " bytes"
                            : "their sizes not told by the system";
    ConsoleWrite("dropped " + std::to_string(gTooLong.total()) +
                 " datagrams longer than maxDatagram = " +
                 std::to_string(gRelaySettings.maxDatagram) + " (" + sizes + ") from " +
                 std::to_string(gTooLong.sources()) + " sources; busiest: " + gTooLong.Busiest(3) +
                 "; raise maxDatagram in SipCfg.ini (at most 65507) to take them\n");
    gTooLong.Clear();
    gTooLongReports.Reported(now);
}

void countTooLong(const ReceivedDatagram& datagram) {
    gTooLong.Add(datagram.srcPeer.address, datagram.srcAddress, datagram.srcPort,
                 datagram.length);
    const auto now = ReportPacer::Clock::now();
    if (gTooLongReports.Due(now)) reportTooLong(now);
}

// Deals with one datagram of a receive. Every datagram taken counts towards the burst's bound,
// also one dropped, so that no flood of junk can hold the burst's answers back.
void takeReceived(int result, const ReceivedDatagram& datagram, Burst& burst) {
    if (result == kDatagramTooLong) {
        countTooLong(datagram);
        CountDatagram(DatagramKind::TooLong);
    } else if (result > 0 && MayUseRelay(datagram.srcPeer, datagram.srcAddress)) {
        HandleDatagram(burst, datagram);
    } else if (result > 0) {
        CountDatagram(DatagramKind::Refused);
    }  // an empty datagram is nothing received
    burst.Take();
}

}  // namespace

void ReceiveLoop(SocketHandle sock, WakeChannel* wake, TagRegUsers& users) {
    // One buffer per datagram of a burst, reused: the burst's datagrams stay as received until
    // its end, when its copies and answers leave.
    ReceivedBatch batch(gRelaySettings.maxDatagram, Burst::kMaxDatagrams);
    Burst burst(users, sock);
    while (gRunning) {
        // Wait for the first datagram, then take what is already waiting, without waiting more.
        // The wait ends for the lifetimes and the file's rewrite also when nothing comes.
        const int taken =
            ReceiveBatch(sock, batch, burst.NextWaitMs(gRelaySettings.expireBindings), wake);
        if (gRelaySettings.expireBindings) burst.EndExpiredBindings();
        // What the turns print waits for the burst's forwards, which leave at its end.
        GatherConsoleOutput();
        // A datagram taken is handled also when the stop came meanwhile: it was received.
        for (int i = 0; i < taken; ++i) takeReceived(batch.result(i), batch.at(i), burst);
        burst.Commit();
        if (taken == -1) SleepMilliseconds(kFailedReceivePauseMs);
    }
}

void ReportDroppedDatagrams() {
    reportTooLong(ReportPacer::Clock::now());
    std::fflush(stdout);
}
