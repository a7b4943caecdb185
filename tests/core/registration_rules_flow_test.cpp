// What a REGISTER may and may not do to the routing of others' traffic, and the answers the
// registrar builds for requests as phones and test suites write them.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

#include "support/relay_fixture.hpp"
#include "support/sip_requests.hpp"

namespace {

using namespace std::chrono_literals;

std::string viaLine(const std::string& hostPort, const std::string& branch = "z9hG4bK-v") {
    return "Via: SIP/2.0/UDP " + hostPort + ";branch=" + branch + "\r\n";
}

std::string hostPort(const UdpPeer& peer) {
    return peer.address() + ":" + std::to_string(peer.port());
}

// A REGISTER of user from whichever phone sends it, with the Via lines given.
std::string registerWithVia(const std::string& user, const std::string& viaLines) {
    return "REGISTER sip:127.0.0.1 SIP/2.0\r\n" + viaLines + "From: <sip:" + user +
           "@127.0.0.1>;tag=f\r\nTo: <sip:" + user + "@127.0.0.1>\r\nCall-ID: reg-" + user +
           "\r\nCSeq: 1 REGISTER\r\nExpires: 600\r\nContent-Length: 0\r\n\r\n";
}

std::string response180(const std::string& viaLines) {
    return "SIP/2.0 180 Ringing\r\n" + viaLines +
           "From: <sip:1@127.0.0.1>;tag=a\r\nTo: <sip:2000@127.0.0.1>;tag=b\r\nCall-ID: r1\r\n"
           "CSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n";
}

class RegistrationRules : public RelayTest {
  protected:
    std::string statusOfAnswer(const UdpPeer& phone, const std::string& request) {
        phone.sendTo("127.0.0.1", port_, request);
        auto answer = phone.receive();
        return answer ? answer->bytes.substr(0, answer->bytes.find('\r')) : "";
    }

    UdpPeer intruder_{"127.0.0.25"};
};

// A phone that names the upstream server in its Via gets none of the responses meant for it: its
// binding keeps its own source as its Via.
TEST_F(RegistrationRules, ViaNamingTheUpstreamServerTakesNoResponses) {
    start();
    ASSERT_EQ(statusOfAnswer(intruder_, registerWithVia("zz", viaLine(hostPort(upstream_)))),
              "SIP/2.0 200 OK");
    EXPECT_NE(relay_->regUsers().find("zz, 127.0.0.25, " + std::to_string(intruder_.port()) +
                                      ", 127.0.0.25, " + std::to_string(intruder_.port()) + ", "),
              std::string::npos)
        << relay_->regUsers();
    // A phone answers a request of the upstream server: the response goes to the server.
    callee_.sendTo("127.0.0.1", port_, response180(viaLine(hostPort(upstream_))));
    EXPECT_TRUE(upstream_.receive());
    EXPECT_TRUE(intruder_.receivesNothing());
}

// Registered first, with another phone's Via, a user still cannot take that phone's responses
// once the phone itself is registered from that address.
TEST_F(RegistrationRules, ViaNamingAnotherPhoneTakesNoneOfItsResponses) {
    start();
    ASSERT_EQ(statusOfAnswer(intruder_, registerWithVia("0000", viaLine(hostPort(caller_)))),
              "SIP/2.0 200 OK");
    ASSERT_EQ(statusOfAnswer(caller_, RegisterRequest(caller_, "1001", 600)), "SIP/2.0 200 OK");
    upstream_.sendTo("127.0.0.1", port_, response180(viaLine(hostPort(caller_))));
    EXPECT_TRUE(caller_.receive());
    EXPECT_TRUE(intruder_.receivesNothing());
}

// A REGISTER whose Via cannot be read is stored with its source: no empty Via catches the
// responses whose Via cannot be read either.
TEST_F(RegistrationRules, UnreadableViaIsNoCatchAll) {
    start();
    ASSERT_EQ(statusOfAnswer(intruder_, registerWithVia("1005", "Via: garbage\r\n")),
              "SIP/2.0 200 OK");
    ASSERT_EQ(statusOfAnswer(intruder_, registerWithVia("1006", "")), "SIP/2.0 200 OK");
    const std::string source = "127.0.0.25, " + std::to_string(intruder_.port());
    EXPECT_NE(relay_->regUsers().find("1005, " + source + ", " + source + ", "), std::string::npos)
        << relay_->regUsers();
    EXPECT_NE(relay_->regUsers().find("1006, " + source + ", " + source + ", "), std::string::npos);
    callee_.sendTo("127.0.0.1", port_, response180("Via: garbage\r\n"));
    callee_.sendTo("127.0.0.1", port_, response180(""));
    ASSERT_TRUE(relay_->waitForConsoleCount("Send len = -2.\n", 2)) << relay_->console();
    EXPECT_TRUE(intruder_.receivesNothing());
}

// RFC 4475's dblreq and phones that write compact or lower-case names: the REGISTER binds, its
// answer carries every echoed header under its full name, and calls and responses route by them.
TEST_F(RegistrationRules, CompactAndOddCaseHeadersRouteAndAnswer) {
    start();
    const std::string reg = "REGISTER sip:127.0.0.1 SIP/2.0\r\nv: SIP/2.0/UDP " +
                            hostPort(callee_) +
                            ";branch=z9hG4bK-c\r\nf: <sip:1002@127.0.0.1>;tag=f\r\n"
                            "t: <sip:1002@127.0.0.1>\r\nI: compact-1\r\ncseq: 4 REGISTER\r\n"
                            "m: <sip:1002@" + hostPort(callee_) + ">\r\nEXPIRES: 120\r\nl: 0\r\n\r\n";
    callee_.sendTo("127.0.0.1", port_, reg);
    auto answer = callee_.receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->bytes,
              "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP " + hostPort(callee_) +
                  ";branch=z9hG4bK-c\r\nFrom: <sip:1002@127.0.0.1>;tag=f\r\n"
                  "To: <sip:1002@127.0.0.1>;tag=qarvimet\r\nMax-Forwards: 70\r\n"
                  "Contact: <sip:1002@" + hostPort(callee_) + ">\r\nCall-ID: compact-1\r\n"
                  "CSeq: 4 REGISTER\r\nContent-Length: 0\r\n\r\n");
    EXPECT_NE(relay_->regUsers().find("<sip:1002@127.0.0.1>, 120\r\n"), std::string::npos)
        << relay_->regUsers();

    const std::string invite = "INVITE sip:1002@127.0.0.1 SIP/2.0\r\nv: SIP/2.0/UDP " +
                               hostPort(caller_) + ";branch=z9hG4bK-i\r\nTO: <sip:1002@127.0.0.1>\r\n"
                               "f: <sip:1001@127.0.0.1>;tag=a\r\ni: inv-c\r\nCSeq: 1 INVITE\r\n\r\n";
    caller_.sendTo("127.0.0.1", port_, invite);
    auto atCallee = callee_.receive();
    ASSERT_TRUE(atCallee);
    EXPECT_EQ(atCallee->bytes, invite);

    const std::string ringing = "SIP/2.0 180 Ringing\r\nv: SIP/2.0/UDP " + hostPort(caller_) +
                                ";branch=z9hG4bK-i\r\nt: <sip:1002@127.0.0.1>;tag=b\r\n\r\n";
    callee_.sendTo("127.0.0.1", port_, ringing);
    auto atCaller = caller_.receive();
    ASSERT_TRUE(atCaller);
    EXPECT_EQ(atCaller->bytes, ringing);
    // The console's dump shows the names as they came.
    EXPECT_TRUE(relay_->waitForConsole("[TO]: [<sip:1002@127.0.0.1>]\n"));
}

// A REGISTER as large as a datagram can be: its 200 OK would be larger still. It gets 513 with
// its top Via alone and changes nothing; siprelay-pcap reads the whole log.
TEST_F(RegistrationRules, RegisterWhoseAnswerCannotBeSentGets513AndStoresNothing) {
    start("maxDatagram = 65507\n");
    std::string reg = registerWithVia("1003", viaLine(hostPort(caller_)) +
                                                  viaLine("127.0.0.99:5070", "z9hG4bK-2"));
    const std::string contact = "Contact: <sip:1003@127.0.0.20>;x=";
    reg.insert(reg.find("Expires:"),
               contact + std::string(65507 - reg.size() - contact.size() - 2, 'a') + "\r\n");
    ASSERT_EQ(reg.size(), 65507u);
    caller_.sendTo("127.0.0.1", port_, reg);
    auto answer = caller_.receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->bytes, "SIP/2.0 513 Message Too Large\r\n" + viaLine(hostPort(caller_)) +
                                 "From: <sip:1003@127.0.0.1>;tag=f\r\n"
                                 "To: <sip:1003@127.0.0.1>;tag=qarvimet\r\nCall-ID: reg-1003\r\n"
                                 "CSeq: 1 REGISTER\r\nContent-Length: 0\r\n\r\n");
    EXPECT_FALSE(relay_->dir().exists("RegUsers.txt"));
    ASSERT_EQ(statusOfAnswer(caller_, RegisterRequest(caller_, "1004")), "SIP/2.0 200 OK");
    ASSERT_EQ(relay_->stop(SIGINT), 0);
    EXPECT_EQ(CountOccurrences(relay_->log(), "SIP/2.0 513 Message Too Large\r\n"), 1);
}

// With lifetimes the answer says how long the binding lasts; without, it is as it always was.
TEST_F(RegistrationRules, AnswerStatesTheGrantedExpiryWithLifetimes) {
    for (const char* key : {"expireBindings = 1\n", ""}) {
        SCOPED_TRACE(key);
        start(key);
        caller_.sendTo("127.0.0.1", port_, RegisterRequest(caller_, "1001", 60));
        auto answer = caller_.receive();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->bytes.find("\r\nExpires: 60\r\n") != std::string::npos, *key != '\0')
            << answer->bytes;
        ASSERT_EQ(relay_->stop(SIGINT), 0);
    }
}

// Monitoring systems and upstream servers ping a hop with OPTIONS: with answerOptions the relay
// answers one addressed to itself; one for a user is routed as always, and without the key every
// OPTIONS is.
TEST_F(RegistrationRules, OptionsToTheRelayAreAnsweredWithTheKey) {
    const std::string ping = "OPTIONS sip:127.0.0.1:" + std::to_string(port_) +
                             " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.30:" +
                             std::to_string(upstream_.port()) +
                             ";branch=z9hG4bK-q\r\nFrom: <sip:ping@127.0.0.30>;tag=p\r\n"
                             "To: <sip:127.0.0.1>\r\nCall-ID: ping-1\r\nCSeq: 7 OPTIONS\r\n\r\n";
    start("answerOptions = 1\n");
    upstream_.sendTo("127.0.0.1", port_, ping);
    auto answer = upstream_.receive();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->bytes.starts_with("SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.30:"))
        << answer->bytes;
    EXPECT_NE(answer->bytes.find("\r\nTo: <sip:127.0.0.1>;tag=qarvimet\r\n"), std::string::npos);
    EXPECT_NE(answer->bytes.find("\r\nCall-ID: ping-1\r\nCSeq: 7 OPTIONS\r\nAllow: INVITE, ACK, "
                                 "BYE, CANCEL, OPTIONS, REGISTER, SUBSCRIBE"),
              std::string::npos)
        << answer->bytes;
    // An OPTIONS for a user goes on: from the upstream server, to the outbound proxy.
    UdpPeer proxy("127.0.0.40", 5090);
    const std::string forUser = "OPTIONS sip:2000@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.30:" +
                                std::to_string(upstream_.port()) +
                                "\r\nTo: <sip:2000@127.0.0.1>\r\nCall-ID: o2\r\nCSeq: 1 OPTIONS\r\n\r\n";
    upstream_.sendTo("127.0.0.1", port_, forUser);
    auto forwarded = proxy.receive();
    ASSERT_TRUE(forwarded);
    EXPECT_EQ(forwarded->bytes, forUser);
    ASSERT_EQ(relay_->stop(SIGINT), 0);

    start();
    caller_.sendTo("127.0.0.1", port_, ping);
    auto withoutKey = upstream_.receive();
    ASSERT_TRUE(withoutKey);
    EXPECT_EQ(withoutKey->bytes, ping) << "forwarded upstream unchanged";
}

}  // namespace
