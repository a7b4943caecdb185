#include "core/receive_loop.hpp"

#include <string>

#include "core/access.hpp"
#include "core/datagram_turn.hpp"
#include "core/lifecycle.hpp"
#include "net/udp_endpoint.hpp"
#include "platform/clock.hpp"

namespace {

constexpr int kReceiveCapacity = 2048;
// Only a receive that failed in the socket pauses, so that a broken socket cannot spin the loop.
// A datagram dropped for what it is (empty, too long) costs nothing: a sender must not be able
// to hold up everyone else's traffic with a stream of junk or keep-alives.
constexpr int kFailedReceivePauseMs = 26;

}  // namespace

void ReceiveLoop(SocketHandle sock, WakeChannel* wake, TagRegUsers& users) {
    char buffer[kReceiveCapacity];
    std::string srcAddress;
    int srcPort = 0;
    PeerAddress srcPeer;
    while (gRunning) {
        int length = ReceiveData(sock, buffer, kReceiveCapacity, srcAddress, srcPort,
                                 srcPeer, wake);
        if (length == kWokenUp) continue;  // test the running flag again
        if (length == 0 || length == kDatagramTooLong) continue;
        if (length < 0) {
            SleepMilliseconds(kFailedReceivePauseMs);
            continue;
        }
        if (!MayUseRelay(srcPeer, srcAddress)) continue;  // refused by allowFrom: counted only
        HandleDatagram(users, sock, buffer, length, srcAddress, srcPort, srcPeer);
    }
}
