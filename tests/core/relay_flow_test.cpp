// The relay end to end: phones, the upstream server and the outbound proxy are UDP sockets on
// 127.0.0.x that exchange real datagrams with the running binary.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>

#include "registry/reg_users.hpp"
#include "support/relay_process.hpp"
#include "support/udp_peer.hpp"

namespace {

std::string request(const std::string& method, const std::string& to, const UdpPeer& from,
                    const std::string& extra = "") {
    return method + " sip:" + to + "@127.0.0.1 SIP/2.0\r\n" + "Via: SIP/2.0/UDP " + from.address() +
           ":" + std::to_string(from.port()) + ";branch=z9hG4bK-" + method + "\r\n" +
           "From: <sip:caller@127.0.0.1>;tag=a1\r\n" + "To: <sip:" + to + "@127.0.0.1>\r\n" +
           "Call-ID: call-" + method + "\r\n" + "CSeq: 1 " + method + "\r\n" + extra +
           "Content-Length: 0\r\n\r\n";
}

std::string registerFrom(const UdpPeer& phone, const std::string& user,
                         const std::string& expiresLine = "Expires: 3600\r\n") {
    return request("REGISTER", user, phone, expiresLine);
}

// A response that carries the Via of the request it answers.
std::string responseTo(const std::string& status, const std::string& via, const std::string& to) {
    return "SIP/2.0 " + status + "\r\nVia: " + via + "\r\nFrom: <sip:caller@127.0.0.1>;tag=a1\r\n" +
           "To: <sip:" + to + "@127.0.0.1>;tag=b2\r\nCall-ID: call-INVITE\r\nCSeq: 1 INVITE\r\n" +
           "Content-Length: 0\r\n\r\n";
}

std::string viaOf(const UdpPeer& peer) {
    return "SIP/2.0/UDP " + peer.address() + ":" + std::to_string(peer.port()) +
           ";branch=z9hG4bK-1";
}

std::string registrationLine(const std::string& user, const UdpPeer& phone,
                             const std::string& toValue, int expires) {
    std::string address = phone.address() + ", " + std::to_string(phone.port());
    return user + ", " + address + ", " + address + ", " + toValue + ", " + std::to_string(expires);
}

class RelayFlow : public testing::Test {
  protected:
    void SetUp() override {
        startRelay(
            LoopbackSipCfg(port_, "127.0.0.30", upstream_.port(), "127.0.0.40", proxy_.port()));
    }

    void startRelay(const std::string& sipCfg) {
        relay_ = std::make_unique<RelayProcess>(RelayProcess::Options{sipCfg});
        ASSERT_TRUE(relay_->waitReady()) << relay_->console() << relay_->errors();
    }

    // Sends bytes from peer to the relay and returns what arrives at target.
    std::optional<UdpPeer::Datagram> relayed(const UdpPeer& from, const std::string& bytes,
                                             const UdpPeer& target) {
        from.sendTo("127.0.0.1", port_, bytes);
        return target.receive();
    }

    void registerPhone(const UdpPeer& phone, const std::string& user) {
        auto answer = relayed(phone, registerFrom(phone, user), phone);
        ASSERT_TRUE(answer) << "no 200 OK for " << user;
        ASSERT_EQ(answer->bytes.rfind("SIP/2.0 200 OK\r\n", 0), 0u);
    }

    int port_ = FindFreeUdpPort();
    UdpPeer phoneA_{"127.0.0.20"};
    UdpPeer phoneB_{"127.0.0.21"};
    UdpPeer upstream_{"127.0.0.30"};
    UdpPeer proxy_{"127.0.0.40"};
    std::unique_ptr<RelayProcess> relay_;
};

TEST_F(RelayFlow, RegisterIsAnsweredStoredSavedAndListed) {
    std::string req =
        "REGISTER sip:127.0.0.1 SIP/2.0\r\n"
        "Via: SIP/2.0/UDP 127.0.0.20:" +
        std::to_string(phoneA_.port()) +
        ";branch=x1\r\n"
        "From: 1001;tag=a1\r\nTo: 1001\r\nContact: sip:1001\r\nCall-ID: c1\r\n"
        "CSeq: 1 REGISTER\r\nExpires: 3600\r\n\r\n";
    auto answer = relayed(phoneA_, req, phoneA_);
    ASSERT_TRUE(answer);
    std::string expected =
        "SIP/2.0 200 OK\r\n"
        "Via: SIP/2.0/UDP 127.0.0.20:" +
        std::to_string(phoneA_.port()) +
        ";branch=x1\r\n"
        "From: 1001;tag=a1\r\nTo: 1001;tag=qarvimet\r\nMax-Forwards: 70\r\n"
        "Contact: sip:1001\r\nCall-ID: c1\r\nCSeq: 1 REGISTER\r\nContent-Length: 0\r\n\r\n";
    EXPECT_EQ(answer->bytes, expected);
    EXPECT_EQ(answer->fromPort, port_);

    std::string line = registrationLine("1001", phoneA_, "1001", 3600);
    ASSERT_TRUE(relay_->waitForConsole("Send len = " + std::to_string(expected.size()) + ".\n"));
    EXPECT_EQ(relay_->regUsers(), line + "\r\n");
    std::string console = relay_->console();
    std::string via = "ViaIp: 127.0.0.20, ViaPort: " + std::to_string(phoneA_.port()) + "\n";
    EXPECT_NE(console.find("ToName: 1001, ToAcc: 1001\n" + via + line + "\nSend len = "),
              std::string::npos)
        << console;

    ASSERT_EQ(relay_->stop(SIGINT), 0);
    std::string log = relay_->log();
    std::size_t recv = log.find("recv from '127.0.0.20:");
    std::size_t raw = log.find(req);
    std::size_t reply = log.find(expected);
    ASSERT_NE(recv, std::string::npos);
    EXPECT_LT(recv, raw);
    EXPECT_LT(raw, reply);
    EXPECT_EQ(log.find("sned to"), std::string::npos);
}

TEST_F(RelayFlow, ExpiresDecidesWhetherTheBindingStays) {
    struct {
        const char* name;
        std::string expiryLines;
        int stored;  // 0: the binding is removed
    } cases[] = {
        {"Expires3600Stores", "Expires: 3600\r\n", 3600},
        {"ExpiresZeroRemoves", "Expires: 0\r\n", 0},
        {"NegativeExpiresIsNoExpiry", "Expires: -1\r\n", 3600},
        {"ExpiresThatIsNoNumberIsNoExpiry", "Expires: abc\r\n", 3600},
        {"ExpiresThatIsNoNumberLeavesTheContactParameter",
         "Contact: <sip:1001@127.0.0.20>;expires=60\r\nExpires: soon\r\n", 60},
        {"ContactParameterStores", "Contact: <sip:1001-0x5618@127.0.0.20:5070>;expires=60\r\n", 60},
        {"ContactParameterInAnyCaseStores", "Contact: <sip:1001@127.0.0.20>;EXPIRES=90\r\n", 90},
        {"ContactParameterZeroRemoves", "Contact: <sip:1001@127.0.0.20>;expires=0\r\n", 0},
        {"ExpiresHeaderWinsOverContact",
         "Contact: <sip:1001@127.0.0.20>;expires=60\r\nExpires: 120\r\n", 120},
        {"NoExpiryAnywhereTakesTheDefault", "", 3600},
        {"LowerCaseHeaderIsTheExpiresHeader", "expires: 30\r\n", 30},
        {"CompactContactParameterStores", "m: <sip:1001@127.0.0.20>;expires=45\r\n", 45},
        {"ContactWithoutParameterTakesTheDefault", "Contact: <sip:1001@127.0.0.20>\r\n", 3600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        registerPhone(phoneA_, "1001");
        auto answer = relayed(phoneA_, registerFrom(phoneA_, "1001", c.expiryLines), phoneA_);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->bytes.rfind("SIP/2.0 200 OK\r\n", 0), 0u);
        std::string file = relay_->regUsers();
        std::string line = registrationLine("1001", phoneA_, "<sip:1001@127.0.0.1>", c.stored);
        EXPECT_EQ(file, c.stored > 0 ? line + "\r\n" : "");
    }
}

// Keep-alives and junk are dumped and logged but cost the relay no pause: a REGISTER right
// after a burst of them is answered long before the pauses of old would have let it through.
TEST_F(RelayFlow, BurstOfKeepAlivesEmptyAndOverlongDatagramsDoesNotDelayTheNext) {
    using Clock = std::chrono::steady_clock;
    constexpr int kKeepAlives = 100;
    constexpr int kEmpty = 100;
    constexpr int kOverlong = 30;
    // What the burst used to cost: 20 ms per datagram without a method, 26 ms per failed receive.
    constexpr auto kOldCost = std::chrono::milliseconds(kKeepAlives * 20 + (kEmpty + kOverlong) * 26);
    UdpPeer noisy("127.0.0.25");
    // Together they are more than the relay's receive buffer holds: on a loaded machine the
    // kernel would drop some before the relay is scheduled. Each kind waits until the relay has
    // taken the one before; the pauses of old would still show in the time the whole took.
    auto start = Clock::now();
    for (int i = 0; i < kKeepAlives; ++i) noisy.sendTo("127.0.0.1", port_, "\r\n\r\n");
    ASSERT_TRUE(WaitUdpQueueDrained(port_));
    for (int i = 0; i < kEmpty; ++i) noisy.sendTo("127.0.0.1", port_, "");
    ASSERT_TRUE(WaitUdpQueueDrained(port_));
    for (int i = 0; i < kOverlong; ++i) noisy.sendTo("127.0.0.1", port_, std::string(3000, 'x'));
    auto answer = relayed(phoneA_, registerFrom(phoneA_, "1001"), phoneA_);
    auto took = Clock::now() - start;
    ASSERT_TRUE(answer);
    EXPECT_LT(took, kOldCost / 2);
    ASSERT_EQ(relay_->stop(SIGINT), 0);
    // Each keep-alive is still in the log, as before; empty and overlong ones never were.
    std::string log = relay_->log();
    EXPECT_EQ(CountOccurrences(log, "recv from '127.0.0.25:"), kKeepAlives);
    EXPECT_EQ(CountOccurrences(log, "len=4, method=\r\n\r\n\r\n"), kKeepAlives);
}

TEST_F(RelayFlow, SubscribeIsOnlyAnswered) {
    auto answer =
        relayed(phoneA_, request("SUBSCRIBE", "1001", phoneA_, "Expires: 60\r\n"), phoneA_);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->bytes.rfind("SIP/2.0 200 OK\r\n", 0), 0u);
    EXPECT_NE(answer->bytes.find("To: <sip:1001@127.0.0.1>;tag=qarvimet\r\n"), std::string::npos);
    ASSERT_TRUE(relay_->waitForConsole("Send len = "));
    EXPECT_FALSE(relay_->dir().exists("RegUsers.txt"));
    EXPECT_EQ(relay_->console().find("ToName:"), std::string::npos);
    EXPECT_TRUE(upstream_.receivesNothing());
}

TEST_F(RelayFlow, PhoneCallsPhoneAndAnswersComeBackByVia) {
    registerPhone(phoneA_, "1001");
    registerPhone(phoneB_, "1002");

    std::string invite = request("INVITE", "1002", phoneA_);
    auto atB = relayed(phoneA_, invite, phoneB_);
    ASSERT_TRUE(atB);
    EXPECT_EQ(atB->bytes, invite) << "forwarded byte for byte";
    EXPECT_EQ(atB->fromPort, port_);

    for (const char* status : {"180 Ringing", "200 OK"}) {
        std::string response = responseTo(status, viaOf(phoneA_), "1002");
        auto atA = relayed(phoneB_, response, phoneA_);
        ASSERT_TRUE(atA) << status;
        EXPECT_EQ(atA->bytes, response);
    }
    for (const char* method : {"ACK", "BYE"}) {
        std::string next = request(method, "1002", phoneA_);
        auto got = relayed(phoneA_, next, phoneB_);
        ASSERT_TRUE(got) << method;
        EXPECT_EQ(got->bytes, next);
    }
    ASSERT_TRUE(relay_->waitForConsoleCount("Send len = ", 6));
    ASSERT_EQ(relay_->stop(SIGINT), 0);
    std::string log = relay_->log();
    EXPECT_EQ(CountOccurrences(log, "Found Via."), 2);
    std::string toB = "sned to '127.0.0.21:" + std::to_string(phoneB_.port()) +
                      "', len=" + std::to_string(invite.size()) + "\r\n";
    EXPECT_NE(log.find(toB), std::string::npos) << log;
    EXPECT_EQ(CountOccurrences(log, "sned to '127.0.0.20:" + std::to_string(phoneA_.port())), 2);
}

TEST_F(RelayFlow, CallToUnboundUserGoesUpstreamAndItsAnswerComesBack) {
    registerPhone(phoneA_, "1001");
    std::string invite = request("INVITE", "2000", phoneA_);
    auto atUpstream = relayed(phoneA_, invite, upstream_);
    ASSERT_TRUE(atUpstream);
    EXPECT_EQ(atUpstream->bytes, invite);
    std::string ringing = responseTo("180 Ringing", viaOf(phoneA_), "2000");
    auto atA = relayed(upstream_, ringing, phoneA_);
    ASSERT_TRUE(atA);
    EXPECT_EQ(atA->bytes, ringing);
    EXPECT_TRUE(proxy_.receivesNothing());
    // Each turn's entries reach the log when the turn ends, not with the next datagram.
    EXPECT_TRUE(relay_->waitForLog("sned to '127.0.0.20:" + std::to_string(phoneA_.port()) +
                                   "', len=" + std::to_string(ringing.size()) + "\r\n"));
}

TEST_F(RelayFlow, UpstreamCallsReachBoundPhonesOrTheOutboundProxy) {
    registerPhone(phoneA_, "1001");
    std::string toBound = request("INVITE", "1001", upstream_);
    auto atA = relayed(upstream_, toBound, phoneA_);
    ASSERT_TRUE(atA);
    EXPECT_EQ(atA->bytes, toBound);

    // The phone answers with the upstream server's Via alone: no binding holds it.
    std::string ok = responseTo("200 OK", viaOf(upstream_), "1001");
    auto atUpstream = relayed(phoneA_, ok, upstream_);
    ASSERT_TRUE(atUpstream);
    EXPECT_EQ(atUpstream->bytes, ok);

    std::string toUnbound = request("INVITE", "3000", upstream_);
    auto atProxy = relayed(upstream_, toUnbound, proxy_);
    ASSERT_TRUE(atProxy);
    EXPECT_EQ(atProxy->bytes, toUnbound);
    ASSERT_TRUE(relay_->waitForConsoleCount("Send len = ", 4));
    ASSERT_EQ(relay_->stop(SIGINT), 0);
    EXPECT_EQ(CountOccurrences(relay_->log(), "Via not Found."), 1);
}

// The upstream server is a proxy: its INVITE carries its own Via above the caller's, and the
// phone's answers repeat both lines. They go back along the list from the top: to the proxy.
TEST_F(RelayFlow, AnswersFollowTheTopViaLineToTheProxy) {
    registerPhone(phoneA_, "1001");
    UdpPeer farCaller("127.0.0.50");
    const std::string vias = "Via: " + viaOf(upstream_) + "\r\nVia: " + viaOf(farCaller) + "\r\n";
    const std::string invite = "INVITE sip:1001@127.0.0.1 SIP/2.0\r\n" + vias +
                               "From: <sip:9@far>;tag=f\r\nTo: <sip:1001@127.0.0.1>\r\n"
                               "Call-ID: px\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n";
    auto atA = relayed(upstream_, invite, phoneA_);
    ASSERT_TRUE(atA);
    EXPECT_EQ(atA->bytes, invite);
    for (const char* status : {"180 Ringing", "200 OK"}) {
        const std::string answer = "SIP/2.0 " + std::string(status) + "\r\n" + vias +
                                   "From: <sip:9@far>;tag=f\r\nTo: <sip:1001@127.0.0.1>;tag=a\r\n"
                                   "Call-ID: px\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n";
        auto atProxy = relayed(phoneA_, answer, upstream_);
        ASSERT_TRUE(atProxy) << status;
        EXPECT_EQ(atProxy->bytes, answer);
    }
    EXPECT_TRUE(farCaller.receivesNothing());
    ASSERT_TRUE(relay_->waitForConsole("ViaIp: 127.0.0.30, ViaPort: " +
                                       std::to_string(upstream_.port()) + "\n"));
}

// A proxy that relays a REGISTER matches the answer by its own Via on top: the answer repeats
// every Via line, in order. The binding keeps the top Via.
TEST_F(RelayFlow, RegisterWithTwoViaLinesIsAnsweredWithBoth) {
    const std::string vias = "Via: SIP/2.0/UDP 127.0.0.30:" + std::to_string(upstream_.port()) +
                             ";branch=z9hG4bK-p\r\nVia: " + viaOf(phoneA_) + "\r\n";
    const std::string reg = "REGISTER sip:127.0.0.1 SIP/2.0\r\n" + vias +
                            "From: <sip:1001@127.0.0.1>;tag=a\r\nTo: <sip:1001@127.0.0.1>\r\n"
                            "Call-ID: r2\r\nCSeq: 1 REGISTER\r\nExpires: 60\r\n\r\n";
    auto answer = relayed(upstream_, reg, upstream_);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->bytes.starts_with("SIP/2.0 200 OK\r\n" + vias + "From: ")) << answer->bytes;
    const std::string upstream = "127.0.0.30, " + std::to_string(upstream_.port());
    EXPECT_EQ(relay_->regUsers(),
              "1001, " + upstream + ", " + upstream + ", <sip:1001@127.0.0.1>, 60\r\n");
}

// An instant message whose text holds header-like lines goes to the user its header names.
TEST_F(RelayFlow, MessageBodyLinesAreNeverRead) {
    registerPhone(phoneA_, "1001");
    registerPhone(phoneB_, "1002");
    const std::string text = "To: <sip:1002@127.0.0.1>\r\nVia: " + viaOf(phoneB_) + "\r\n";
    const std::string message = "MESSAGE sip:1001@127.0.0.1 SIP/2.0\r\nVia: " + viaOf(phoneB_) +
                                "\r\nTo: <sip:1001@127.0.0.1>\r\nCall-ID: m1\r\nCSeq: 1 MESSAGE\r\n"
                                "Content-Type: text/plain\r\nContent-Length: " +
                                std::to_string(text.size()) + "\r\n\r\n" + text;
    auto atA = relayed(phoneB_, message, phoneA_);
    ASSERT_TRUE(atA);
    EXPECT_EQ(atA->bytes, message);
    EXPECT_TRUE(phoneB_.receivesNothing());
}

// RFC 4475's "dblreq": a REGISTER with Content-Length 0 followed by an INVITE. The answer carries
// the REGISTER's own headers and the binding its own Via.
TEST_F(RelayFlow, DatagramWithASecondRequestAsBodyIsAnsweredAsTheFirst) {
    const std::string reg = "REGISTER sip:127.0.0.1 SIP/2.0\r\nVia: " + viaOf(phoneA_) +
                            "\r\nFrom: <sip:1001@127.0.0.1>;tag=a\r\nTo: <sip:1001@127.0.0.1>\r\n"
                            "Call-ID: dblreq-reg\r\nCSeq: 8 REGISTER\r\nExpires: 60\r\n"
                            "Content-Length: 0\r\n\r\n";
    const std::string invite = "INVITE sip:1002@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP "
                               "127.0.0.99:5099;branch=z9hG4bK-i\r\nTo: <sip:1002@127.0.0.1>\r\n"
                               "Call-ID: dblreq-inv\r\nCSeq: 9 INVITE\r\n"
                               "Content-Length: 0\r\n\r\n";
    auto answer = relayed(phoneA_, reg + invite, phoneA_);
    ASSERT_TRUE(answer);
    EXPECT_NE(answer->bytes.find("\r\nVia: " + viaOf(phoneA_) + "\r\n"), std::string::npos);
    EXPECT_NE(answer->bytes.find("\r\nCall-ID: dblreq-reg\r\nCSeq: 8 REGISTER\r\n"),
              std::string::npos)
        << answer->bytes;
    EXPECT_EQ(relay_->regUsers(), registrationLine("1001", phoneA_, "<sip:1001@127.0.0.1>", 60) +
                                      "\r\n");
}

// A REGISTER whose To the relay cannot read names no user: bound under the empty name it would
// take every request whose To is unreadable. It is refused and changes nothing.
TEST_F(RelayFlow, RegisterWithoutAUserIsABadRequestAndChangesNothing) {
    registerPhone(phoneA_, "1001");
    const std::string file = relay_->regUsers();
    const std::string head = "REGISTER sip:127.0.0.1 SIP/2.0\r\nVia: " + viaOf(phoneB_) +
                             "\r\nFrom: <sip:x@127.0.0.1>;tag=b\r\nCall-ID: r0\r\n"
                             "CSeq: 1 REGISTER\r\nExpires: 60\r\n";
    for (const std::string& to : {std::string(), std::string("To: <sip:@127.0.0.1>\r\n"),
                                 std::string("To: isbn:2983792873\r\n"),
                                 std::string("To: <sip:127.0.0.1>\r\n")}) {
        SCOPED_TRACE(to);
        auto answer = relayed(phoneB_, head + to + "\r\n", phoneB_);
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->bytes.starts_with("SIP/2.0 400 Bad Request\r\n")) << answer->bytes;
        EXPECT_EQ(relay_->regUsers(), file);
    }
    // A request whose To cannot be read goes upstream, not to a phone.
    const std::string invite = "INVITE sip:1002@127.0.0.1 SIP/2.0\r\nVia: " + viaOf(phoneA_) +
                               "\r\nTo: <sip:@127.0.0.1>\r\nCall-ID: i0\r\nCSeq: 1 INVITE\r\n\r\n";
    EXPECT_TRUE(relayed(phoneA_, invite, upstream_));
    EXPECT_TRUE(phoneB_.receivesNothing());
    ASSERT_EQ(relay_->stop(SIGINT), 0);
    EXPECT_EQ(CountOccurrences(relay_->console(), "1001, 127.0.0.20, "), 1)
        << "listed once, after its own REGISTER";
}

TEST_F(RelayFlow, OneForwardingTurnWritesItsEntriesInOrder) {
    std::string invite = request("INVITE", "2000", phoneA_);
    ASSERT_TRUE(relayed(phoneA_, invite, upstream_));
    std::string response = responseTo("180 Ringing", viaOf(phoneB_), "2000");
    ASSERT_TRUE(relayed(upstream_, response, phoneB_));
    ASSERT_TRUE(relay_->waitForConsoleCount("Send len = ", 2));
    ASSERT_EQ(relay_->stop(SIGINT), 0);

    std::string log = relay_->log();
    std::string upstream = "127.0.0.30:" + std::to_string(upstream_.port());
    std::vector<std::string> inOrder = {
        "recv from '127.0.0.20:" + std::to_string(phoneA_.port()) +
            "', len=" + std::to_string(invite.size()) + ", method=INVITE\r\n" + invite,
        ": sned to '" + upstream + "', len=" + std::to_string(invite.size()) + "\r\n",
        "recv from '" + upstream + "', len=" + std::to_string(response.size()) +
            ", method=SIP/2.0\r\n" + response,
        ": Via not Found.\r\n",
        ": sned to '127.0.0.21:" + std::to_string(phoneB_.port()) + "', len=",
    };
    std::size_t at = 0;
    for (const std::string& entry : inOrder) {
        std::size_t found = log.find(entry, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << entry << "\n" << log;
        at = found + entry.size();
    }

    // Console: the dump (its first line loses the colon and the byte after it), the Via
    // line, the To line, then the send result.
    std::string console = relay_->console();
    std::size_t dump = console.find("firstLine: INVITE sip000@127.0.0.1 SIP/2.0\n");
    std::size_t via = console.find("ViaIp: 127.0.0.20, ViaPort: ", dump);
    std::size_t to = console.find("ToName: 2000, ToAcc: <sip:2000@127.0.0.1>\n", via);
    std::size_t sent = console.find("Send len = " + std::to_string(invite.size()) + ".\n", to);
    EXPECT_NE(dump, std::string::npos) << console;
    EXPECT_NE(via, std::string::npos) << console;
    EXPECT_NE(to, std::string::npos) << console;
    EXPECT_NE(sent, std::string::npos) << console;
}

// The forwards of a burst leave together at its end. One whose send fails (port 0 is no
// destination) is logged and printed with its own result, in its place; the others around it
// still go. The relay is stopped while the three arrive, so that one burst takes them.
class BurstOfForwards : public RelayFlow, public testing::WithParamInterface<bool> {};

TEST_P(BurstOfForwards, FailedSendIsReportedForItsDatagramAlone) {
    const bool brief = GetParam();
    if (brief) {
        ASSERT_EQ(relay_->stop(SIGINT), 0);
        port_ = FindFreeUdpPort();
        startRelay(LoopbackSipCfg(port_, "127.0.0.30", upstream_.port()) + "console = brief\r\n");
    }
    const std::string first = responseTo("180 Ringing", viaOf(phoneA_), "2000");
    const std::string lost =
        responseTo("183 Session Progress", "SIP/2.0/UDP 127.0.0.22:0;branch=z9hG4bK-2", "2000");
    const std::string last = responseTo("200 OK", viaOf(phoneB_), "2000");
    ASSERT_EQ(::kill(relay_->pid(), SIGSTOP), 0);
    for (const std::string* bytes : {&first, &lost, &last}) {
        upstream_.sendTo("127.0.0.1", port_, *bytes);
    }
    ASSERT_EQ(::kill(relay_->pid(), SIGCONT), 0);
    auto atA = phoneA_.receive();
    auto atB = phoneB_.receive();
    ASSERT_TRUE(atA);
    ASSERT_TRUE(atB);
    EXPECT_EQ(atA->bytes, first);
    EXPECT_EQ(atB->bytes, last);

    const std::string a = "127.0.0.20:" + std::to_string(phoneA_.port());
    const std::string b = "127.0.0.21:" + std::to_string(phoneB_.port());
    const std::string from = " from 127.0.0.30:" + std::to_string(upstream_.port());
    const std::vector<std::string> printed =
        brief ? std::vector<std::string>{"180 Ringing (INVITE)" + from + " sent to " + a + "\n",
                                         "183 Session Progress (INVITE)" + from +
                                             " not sent to 127.0.0.22:0 (the send failed)\n",
                                         "200 OK (INVITE)" + from + " sent to " + b + "\n"}
              : std::vector<std::string>{"Send len = " + std::to_string(first.size()) + ".\n",
                                         "Send len = -1.\n",
                                         "Send len = " + std::to_string(last.size()) + ".\n"};
    ASSERT_TRUE(relay_->waitForConsole(printed.back())) << relay_->console();
    const std::string console = relay_->console();
    std::size_t at = 0;
    for (const std::string& line : printed) {
        const std::size_t found = console.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << console;
        at = found + line.size();
    }
    ASSERT_EQ(relay_->stop(SIGINT), 0);
    const std::string log = relay_->log();
    at = 0;
    for (const std::string& line :
         {"sned to '" + a + "', len=" + std::to_string(first.size()) + "\r\n",
          std::string("sned to '127.0.0.22:0', len=-1\r\n"),
          "sned to '" + b + "', len=" + std::to_string(last.size()) + "\r\n"}) {
        const std::size_t found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << log;
        at = found + line.size();
    }
}

INSTANTIATE_TEST_SUITE_P(Console, BurstOfForwards, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& param) {
                             return param.param ? "Brief" : "Full";
                         });

TEST_F(RelayFlow, DatagramWithoutMethodIsLoggedButNeitherRoutedNorAnswered) {
    for (std::string bytes :
         {std::string("quit"), std::string("INVITE\r\nVia: a\r\n"), std::string("\r\n\r\n")}) {
        phoneA_.sendTo("127.0.0.1", port_, bytes);
        EXPECT_TRUE(
            relay_->waitForLog("', len=" + std::to_string(bytes.size()) + ", method=\r\n" + bytes));
    }
    EXPECT_TRUE(upstream_.receivesNothing());
    EXPECT_TRUE(phoneA_.receivesNothing(std::chrono::milliseconds(50)));
    EXPECT_EQ(relay_->console().find("Send len"), std::string::npos);
}

TEST_F(RelayFlow, RegistrationsSurviveARestart) {
    registerPhone(phoneA_, "1001");
    registerPhone(phoneB_, "1002");
    ASSERT_EQ(relay_->stop(SIGINT), 0);
    std::string file = relay_->regUsers();
    relay_->start();
    ASSERT_TRUE(relay_->waitReady(2));
    std::string lines = registrationLine("1001", phoneA_, "<sip:1001@127.0.0.1>", 3600) + "\n" +
                        registrationLine("1002", phoneB_, "<sip:1002@127.0.0.1>", 3600) + "\n";
    EXPECT_NE(relay_->console().find("read()...\n" + lines + "Server("), std::string::npos)
        << relay_->console();
    std::string invite = request("INVITE", "1002", phoneA_);
    auto atB = relayed(phoneA_, invite, phoneB_);
    ASSERT_TRUE(atB);
    EXPECT_EQ(relay_->regUsers(), file);
}

// The upstream server set to the relay's own address by mistake, as a dotted address or a name:
// a call for a user not registered here is not sent, and nothing circles.
TEST(RelayLoopGuard, DestinationThatIsTheRelayItselfIsNotSent) {
    for (const char* upstream : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(upstream);
        int port = FindFreeUdpPort();
        RelayProcess relay({LoopbackSipCfg(port, upstream, port)});
        ASSERT_TRUE(relay.waitReady());
        UdpPeer phone("127.0.0.20");
        phone.sendTo("127.0.0.1", port, request("INVITE", "2000", phone));
        ASSERT_TRUE(relay.waitForConsole("Send len = -1.\n"));
        ASSERT_TRUE(relay.waitIdle());  // so that the stop's wake-up is read
        ASSERT_EQ(relay.stop(SIGINT), 0);
        std::string log = relay.log();
        EXPECT_NE(log.find(std::string("sned to '") + upstream + ":" + std::to_string(port) +
                           "', len=-1\r\n"),
                  std::string::npos);
        // One INVITE received, and then only the wake-up: nothing circled.
        EXPECT_EQ(CountOccurrences(log, "recv from"), 2);
    }
}

// Every spelling of the relay's own socket is caught: one response per spelling, from a phone
// that is not registered, names the relay in its Via, and nothing circles.
TEST(RelayLoopGuard, NoSpellingOfTheRelaysSocketIsSentTo) {
    int port = FindFreeUdpPort();
    RelayProcess relay({LoopbackSipCfg(port)});
    ASSERT_TRUE(relay.waitReady());
    UdpPeer phone("127.0.0.20");
    const std::string p = std::to_string(port);
    const char* spellings[] = {"localhost", "0x7f000001", "2130706433", "0", "127.1", "127.0.0.9"};
    for (const char* host : spellings) {
        std::string via = std::string("SIP/2.0/UDP ") + host + ":" + p + ";branch=z9hG4bK-1";
        phone.sendTo("127.0.0.1", port, responseTo("180 Ringing", via, "2000"));
    }
    ASSERT_TRUE(relay.waitForConsoleCount("Send len = -1.\n", std::size(spellings)))
        << relay.console();
    ASSERT_TRUE(relay.waitIdle());  // so that the stop's wake-up is read
    ASSERT_EQ(relay.stop(SIGINT), 0);
    std::string log = relay.log();
    for (const char* host : spellings) {
        EXPECT_NE(log.find(std::string("sned to '") + host + ":" + p + "', len=-1\r\n"),
                  std::string::npos)
            << host;
    }
    // The phone's datagrams and the wake-up, and nothing that came back from the relay itself.
    EXPECT_EQ(CountOccurrences(log, "recv from '127.0.0.20:"), static_cast<int>(std::size(spellings)));
    EXPECT_EQ(CountOccurrences(log, "recv from '127.0.0.1:" + p + "'"), 1);
    EXPECT_NE(log.find("recv from '127.0.0.1:" + p + "', len=4, method=\r\nquit"),
              std::string::npos);
}

// A Via naming a multicast group: a copy sent there would come back to the relay's own socket (the
// loopback is a member of 224.0.0.1 where multicast is on, as scripts/test turns it on) and reach
// every host of the LAN. Nothing is sent to a group, whatever the port.
TEST(RelayLoopGuard, NothingIsSentToAGroupAddress) {
    int port = FindFreeUdpPort();
    RelayProcess relay({LoopbackSipCfg(port)});
    ASSERT_TRUE(relay.waitReady());
    UdpPeer phone("127.0.0.20");
    const std::string p = std::to_string(port);
    const std::string groups[] = {"224.0.0.1:" + p, "224.0.0.1:5080", "239.1.2.3:" + p};
    for (const std::string& hostPort : groups) {
        phone.sendTo("127.0.0.1", port,
                     responseTo("180 Ringing", "SIP/2.0/UDP " + hostPort + ";branch=z9hG4bK-m",
                                "2000"));
    }
    ASSERT_TRUE(relay.waitForConsoleCount("Send len = -1.\n", 3)) << relay.console();
    ASSERT_TRUE(relay.waitIdle());  // so that the stop's wake-up is read
    ASSERT_EQ(relay.stop(SIGINT), 0);
    std::string log = relay.log();
    for (const std::string& hostPort : groups) {
        EXPECT_NE(log.find("sned to '" + hostPort + "', len=-1\r\n"), std::string::npos) << hostPort;
    }
    // Each response received once, then the wake-up: no copy came back.
    EXPECT_EQ(CountOccurrences(log, "recv from"), 4) << log;
}

// With no port configured the system picks one; the guard knows it all the same.
TEST(RelayLoopGuard, PortPickedByTheSystemIsGuarded) {
    RelayProcess relay({"myIp1 = 127.0.0.1\n"});
    ASSERT_TRUE(relay.waitReady());
    int port = relay.boundUdpPort();
    if (port <= 0) SKIP_UNDER_WINE("wine's sockets are not among the process's descriptors");
    ASSERT_GT(port, 0);
    UdpPeer phone("127.0.0.20");
    std::string via = "SIP/2.0/UDP 127.1:" + std::to_string(port) + ";branch=z9hG4bK-1";
    phone.sendTo("127.0.0.1", port, responseTo("200 OK", via, "2000"));
    ASSERT_TRUE(relay.waitForConsole("Send len = -1.\n")) << relay.console();
    EXPECT_EQ(CountOccurrences(relay.log(), "recv from"), 1);
    EXPECT_EQ(relay.stop(SIGINT), 0);
}

}  // namespace
