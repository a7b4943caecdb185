// The relay as a hop of its own (addVia, recordRoute) against the running binary: its Via on what
// it forwards and off the responses, loops and hops answered, its Record-Route and Route.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

#include "support/relay_fixture.hpp"
#include "support/sip_requests.hpp"

namespace {

using namespace std::chrono_literals;

std::string hostPort(const UdpPeer& peer) {
    return peer.address() + ":" + std::to_string(peer.port());
}

// An INVITE for user from a phone without rport, as desk phones write it.
std::string inviteFrom(const UdpPeer& phone, const std::string& user,
                       const std::string& extra = "Max-Forwards: 70\r\n") {
    return "INVITE sip:" + user + "@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP " + hostPort(phone) +
           ";branch=z9hG4bK-p1\r\n" + extra + "From: <sip:1001@127.0.0.1>;tag=f1\r\nTo: <sip:" +
           user + "@127.0.0.1>\r\nCall-ID: hop-1\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n";
}

// The answer of whoever received request: status, every Via line of the request, To with a tag.
std::string answerTo(const std::string& request, const std::string& status) {
    std::string answer = "SIP/2.0 " + status + "\r\n";
    std::size_t at = 0;
    while ((at = request.find("\r\nVia: ", at)) != std::string::npos) {
        const std::size_t end = request.find("\r\n", at + 2);
        answer += request.substr(at + 2, end - at - 2) + "\r\n";
        at = end;
    }
    return answer + "To: <sip:2000@127.0.0.1>;tag=t1\r\nCall-ID: hop-1\r\nCSeq: 1 INVITE\r\n\r\n";
}

std::string firstViaOf(const std::string& message) {
    const std::size_t at = message.find("\r\nVia: ") + 7;
    return message.substr(at, message.find("\r\n", at) - at);
}

class OwnHopFlow : public RelayTest {
  protected:
    UdpPeer proxy_{"127.0.0.40"};

    void startHop(const std::string& extra = "") {
        relay_ = std::make_unique<RelayProcess>(RelayProcess::Options{
            LoopbackSipCfg(port_, "127.0.0.30", upstream_.port(), "127.0.0.40", proxy_.port()) +
            "addVia = 1\n" + extra});
        ASSERT_TRUE(relay_->waitReady()) << relay_->errors();
    }
};

// A phone's INVITE reaches the upstream server with the relay's Via on top (with rport) and one
// hop less; the server's answer comes back to the phone by the relay, without the relay's Via.
TEST_F(OwnHopFlow, RequestsCarryTheRelaysViaAndResponsesLoseIt) {
    startHop();
    const std::string invite = inviteFrom(caller_, "2000");
    caller_.sendTo("127.0.0.1", port_, invite);
    auto atUpstream = upstream_.receive();
    ASSERT_TRUE(atUpstream);
    const std::string own = firstViaOf(atUpstream->bytes);
    EXPECT_TRUE(own.starts_with("SIP/2.0/UDP 127.0.0.1:" + std::to_string(port_) +
                                ";branch=z9hG4bKsr"))
        << own;
    EXPECT_TRUE(own.ends_with(";rport"));
    std::string expected = invite;
    expected.insert(expected.find("\r\n") + 2, "Via: " + own + "\r\n");
    expected.replace(expected.find("Max-Forwards: 70"), 16, "Max-Forwards: 69");
    EXPECT_EQ(atUpstream->bytes, expected);

    // A retransmission takes the same branch.
    caller_.sendTo("127.0.0.1", port_, invite);
    auto again = upstream_.receive();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->bytes, atUpstream->bytes);

    const std::string ringing = answerTo(atUpstream->bytes, "180 Ringing");
    upstream_.sendTo("127.0.0.1", port_, ringing);
    auto atCaller = caller_.receive();
    ASSERT_TRUE(atCaller);
    std::string withoutOwn = ringing;
    withoutOwn.erase(withoutOwn.find("Via: "), own.size() + 7);
    EXPECT_EQ(atCaller->bytes, withoutOwn);
    ASSERT_EQ(relay_->stop(SIGINT), 0);
    // The log holds what was sent, for siprelay-pcap.
    EXPECT_EQ(CountOccurrences(relay_->log(), "forwarded as len="), 3);
}

// A response that names the relay in its top Via with a branch it never made is no answer to
// anything it forwarded: dropped, and said so.
TEST_F(OwnHopFlow, ResponseWithABranchTheRelayDidNotMakeIsDropped) {
    startHop();
    const std::string forged = "SIP/2.0/UDP 127.0.0.1:" + std::to_string(port_) +
                               ";branch=z9hG4bKsr-forged";
    upstream_.sendTo("127.0.0.1", port_,
                     answerTo("\r\nVia: " + forged + "\r\nVia: SIP/2.0/UDP " + hostPort(caller_) +
                                  "\r\n",
                              "200 OK"));
    ASSERT_TRUE(relay_->waitForConsole("with a branch it did not make"));
    EXPECT_TRUE(caller_.receivesNothing());
    EXPECT_EQ(relay_->console().find("Send len"), std::string::npos);
}

// A request that comes back the way it went is answered 482; one that may take no more hop 483.
// Both answers go straight back to the sender, with its Vias.
TEST_F(OwnHopFlow, LoopsAndTooManyHopsAreAnswered) {
    startHop();
    caller_.sendTo("127.0.0.1", port_, inviteFrom(caller_, "2000"));
    auto atUpstream = upstream_.receive();
    ASSERT_TRUE(atUpstream);
    // The upstream server sends it back: from the server it goes on to the outbound proxy...
    upstream_.sendTo("127.0.0.1", port_, atUpstream->bytes);
    auto atProxy = proxy_.receive();
    ASSERT_TRUE(atProxy);
    // ... which sends it back once more: the relay's way for it is the first one again.
    proxy_.sendTo("127.0.0.1", port_, atProxy->bytes);
    auto loop = proxy_.receive();
    ASSERT_TRUE(loop);
    EXPECT_TRUE(loop->bytes.starts_with("SIP/2.0 482 Loop Detected\r\nVia: " +
                                        firstViaOf(atProxy->bytes) + "\r\n"))
        << loop->bytes;
    EXPECT_TRUE(upstream_.receivesNothing(100ms));

    caller_.sendTo("127.0.0.1", port_, inviteFrom(caller_, "2001", "Max-Forwards: 0\r\n"));
    auto hops = caller_.receive();
    ASSERT_TRUE(hops);
    EXPECT_TRUE(hops->bytes.starts_with("SIP/2.0 483 Too Many Hops\r\n")) << hops->bytes;
    EXPECT_TRUE(upstream_.receivesNothing(100ms));
    ASSERT_EQ(relay_->stop(SIGINT), 0);
    EXPECT_EQ(CountOccurrences(relay_->log(), "answered 482 Loop Detected\r\n"), 1);
    EXPECT_EQ(CountOccurrences(relay_->log(), "answered 483 Too Many Hops\r\n"), 1);
}

// With recordRoute the relay stays in the dialog: the INVITE records its route, and the far end's
// BYE, sent to the relay by its Route, goes to the called phone without it.
TEST_F(OwnHopFlow, RecordRouteKeepsTheDialogsRequestsComingThrough) {
    startHop("recordRoute = 1\n");
    callee_.sendTo("127.0.0.1", port_, RegisterRequest(callee_, "1002", 600));
    ASSERT_TRUE(callee_.receive());
    const std::string p = std::to_string(port_);
    upstream_.sendTo("127.0.0.1", port_,
                     "INVITE sip:1002@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP " + hostPort(upstream_) +
                         ";branch=z9hG4bK-u1\r\nFrom: <sip:2000@127.0.0.30>;tag=a\r\n"
                         "To: <sip:1002@127.0.0.1>\r\nCall-ID: rr-1\r\nCSeq: 1 INVITE\r\n\r\n");
    auto invite = callee_.receive();
    ASSERT_TRUE(invite);
    EXPECT_NE(invite->bytes.find("\r\nRecord-Route: <sip:127.0.0.1:" + p + ";lr>\r\n"),
              std::string::npos)
        << invite->bytes;
    const std::string bye = "BYE sip:1002@127.0.0.21 SIP/2.0\r\nVia: SIP/2.0/UDP " +
                            hostPort(upstream_) + ";branch=z9hG4bK-u2\r\nRoute: <sip:127.0.0.1:" +
                            p + ";lr>\r\nFrom: <sip:2000@127.0.0.30>;tag=a\r\n"
                            "To: <sip:1002@127.0.0.1>;tag=b\r\nCall-ID: rr-1\r\nCSeq: 2 BYE\r\n\r\n";
    upstream_.sendTo("127.0.0.1", port_, bye);
    auto atCallee = callee_.receive();
    ASSERT_TRUE(atCallee);
    EXPECT_EQ(atCallee->bytes.find("Route:"), std::string::npos) << atCallee->bytes;
    EXPECT_NE(atCallee->bytes.find("\r\nCSeq: 2 BYE\r\n"), std::string::npos);
    // A request in a dialog records no route again.
    EXPECT_EQ(atCallee->bytes.find("Record-Route:"), std::string::npos);
}

TEST(OwnHopSettings, KeysAreStrict) {
    struct {
        const char* lines;
        const char* error;
    } cases[] = {
        {"addVia = yes\n", "SipCfg.ini: addVia = yes: neither 0 nor 1"},
        {"recordRoute = 1\n", "SipCfg.ini: recordRoute = 1: needs addVia = 1"},
        {"addVia = 1\nmyIp1 =\n", "SipCfg.ini: addVia = 1: needs myIp1"},
    };
    for (const auto& c : cases) {
        RelayProcess relay({LoopbackSipCfg(FindFreeUdpPort()) + c.lines});
        EXPECT_EQ(relay.waitForExit(), 1) << c.lines;
        EXPECT_NE(relay.errors().find(c.error), std::string::npos) << relay.errors();
    }
}

}  // namespace
