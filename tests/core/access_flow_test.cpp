// Who may use the relay, end to end: allowFrom, registerFrom and maxUsers against the running
// binary with phones on 127.0.0.x.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "support/relay_process.hpp"
#include "support/sip_requests.hpp"
#include "support/udp_peer.hpp"

namespace {

class AccessFlow : public testing::Test {
  protected:
    void start(const std::string& accessLines) {
        relay_ = std::make_unique<RelayProcess>(RelayProcess::Options{
            LoopbackSipCfg(port_, "127.0.0.30", upstream_.port()) + accessLines});
        ASSERT_TRUE(relay_->waitReady()) << relay_->errors();
    }

    // The status line of the relay's answer to a REGISTER from phone, or "" without one.
    std::string registerAnswer(const UdpPeer& phone, const std::string& user, int expires = 60) {
        phone.sendTo("127.0.0.1", port_, RegisterRequest(phone, user, expires));
        auto answer = phone.receive();
        return answer ? answer->bytes.substr(0, answer->bytes.find('\r')) : "";
    }

    // The same after a flood, which can fill the socket's queue where the kernel drops what does
    // not fit: the phone asks again, as phones do.
    std::string registerAnswerAfterFlood(const UdpPeer& phone, const std::string& user) {
        std::string answer;
        for (int attempt = 0; attempt < 5 && answer.empty(); ++attempt) {
            answer = registerAnswer(phone, user);
        }
        return answer;
    }

    int port_ = FindFreeUdpPort();
    UdpPeer inside_{"127.0.0.20"};
    UdpPeer outside_{"127.0.0.21"};
    UdpPeer upstream_{"127.0.0.30"};
    std::unique_ptr<RelayProcess> relay_;
};

TEST_F(AccessFlow, SourceOutsideAllowFromGetsNothingAndLeavesNoBytesInTheLog) {
    start("allowFrom = 127.0.0.20/32, 192.168.1.0/24\n");
    EXPECT_EQ(registerAnswer(outside_, "2002"), "");
    EXPECT_EQ(registerAnswer(inside_, "1001"), "SIP/2.0 200 OK");
    // The upstream server is not on the list but always reaches the phones.
    upstream_.sendTo("127.0.0.1", port_, InviteRequest("1001", upstream_));
    auto forwarded = inside_.receive();
    ASSERT_TRUE(forwarded);
    EXPECT_TRUE(forwarded->bytes.starts_with("INVITE sip:1001@127.0.0.1 SIP/2.0\r\n"));

    // Stopped while it waits, so that the stop's wake-up is read.
    ASSERT_TRUE(relay_->waitIdle());
    ASSERT_EQ(relay_->stop(SIGINT), 0);
    std::string log = relay_->log();
    EXPECT_EQ(log.find("recv from '127.0.0.21:"), std::string::npos);
    EXPECT_EQ(log.find("2002"), std::string::npos) << "no byte of the refused REGISTER";
    const std::string report = "refused 1 datagrams from 1 sources; busiest: '127.0.0.21:" +
                               std::to_string(outside_.port()) + "' 1";
    EXPECT_NE(log.find(report + "\r\n"), std::string::npos) << log;
    EXPECT_NE(relay_->console().find(report + "\n"), std::string::npos);
    // The stop's wake-up comes from the relay's own socket and is taken.
    EXPECT_NE(log.find("len=4, method=\r\nquit"), std::string::npos);
    EXPECT_EQ(relay_->regUsers().find("2002"), std::string::npos);
}

TEST_F(AccessFlow, FloodOfRefusedDatagramsLeavesTheLogSmall) {
    start("allowFrom = 127.0.0.20\n");
    constexpr int kFlood = 2000;
    for (int i = 0; i < kFlood; ++i) outside_.sendTo("127.0.0.1", port_, RegisterRequest(outside_, "x"));
    // An answer to a phone inside shows that the flood has been read.
    EXPECT_EQ(registerAnswerAfterFlood(inside_, "1001"), "SIP/2.0 200 OK");
    ASSERT_EQ(relay_->stop(SIGINT), 0);
    std::string log = relay_->log();
    // The first refusal at once, the rest counted and reported when the relay stops.
    EXPECT_EQ(CountOccurrences(log, "refused "), 2) << log.substr(0, 2000);
    EXPECT_LT(log.size(), 2000u);
}

// The relay's own addresses prove nothing about a sender: any program on this host can send from
// them. Only the stop's wake-up, from the relay's own socket, passes.
TEST_F(AccessFlow, ProgramsOnTheRelaysHostGetNothingThroughButTheStopWorks) {
    start("allowFrom = 127.0.0.20/32\n");
    UdpPeer onMyIp1("127.0.0.1");
    UdpPeer onMyIp2("127.0.0.2");
    for (const UdpPeer* local : {&onMyIp1, &onMyIp2}) {
        SCOPED_TRACE(local->address());
        EXPECT_EQ(registerAnswer(*local, "evil"), "");
        local->sendTo("127.0.0.1", port_, InviteRequest("2000", *local));
        EXPECT_TRUE(upstream_.receivesNothing());
    }
    ASSERT_TRUE(relay_->waitIdle());  // so that the stop's wake-up is read
    ASSERT_EQ(relay_->stop(SIGINT), 0);
    std::string log = relay_->log();
    EXPECT_EQ(log.find("evil"), std::string::npos);
    EXPECT_EQ(log.find("recv from '127.0.0.2:"), std::string::npos);
    EXPECT_NE(log.find("refused 3 datagrams from 2 sources"), std::string::npos) << log;
    EXPECT_NE(log.find("len=4, method=\r\nquit"), std::string::npos);
    EXPECT_FALSE(relay_->dir().exists("RegUsers.txt"));
}

// However many sources are refused, the report is one line a minute: the first refusal at once,
// the rest at the stop.
TEST_F(AccessFlow, RefusalsFromManySourcesGiveOneReportLine) {
    start("allowFrom = 127.0.0.20/32\n");
    constexpr int kSources = 300;
    {
        std::vector<std::unique_ptr<UdpPeer>> senders;
        for (int i = 0; i < kSources; ++i) {
            senders.push_back(std::make_unique<UdpPeer>("127.0." + std::to_string(1 + i / 250) +
                                                        "." + std::to_string(1 + i % 250)));
        }
        // Three more from the first, which makes it the busiest.
        for (int i = 0; i < 3; ++i) senders[0]->sendTo("127.0.0.1", port_, "OPTIONS x SIP/2.0\r\n");
        // In small groups, so that the socket's queue never overflows.
        for (int i = 0; i < kSources; ++i) {
            senders[i]->sendTo("127.0.0.1", port_, "junk\r\n");
            if (i % 50 == 49) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    EXPECT_EQ(registerAnswerAfterFlood(inside_, "1001"), "SIP/2.0 200 OK");
    ASSERT_EQ(relay_->stop(SIGINT), 0);
    std::string log = relay_->log();
    EXPECT_EQ(CountOccurrences(log, "refused "), 2) << log.substr(0, 3000);
    EXPECT_NE(log.find("refused 1 datagrams from 1 sources; busiest: '127.0.1.1:"),
              std::string::npos);
    EXPECT_NE(log.find("refused " + std::to_string(kSources + 2) + " datagrams from " +
                       std::to_string(kSources) + " sources; busiest: '127.0.1.1:"),
              std::string::npos)
        << log.substr(0, 3000);
    EXPECT_EQ(CountOccurrences(relay_->console(), "refused "), 2);
}

TEST_F(AccessFlow, RegisterOutsideRegisterFromIsForbiddenAndChangesNothing) {
    start("registerFrom = 127.0.0.20\n");
    EXPECT_EQ(registerAnswer(inside_, "1001"), "SIP/2.0 200 OK");
    std::string file = relay_->regUsers();
    // Neither a new user nor a take-over nor a removal of an existing one.
    EXPECT_EQ(registerAnswer(outside_, "2002"), "SIP/2.0 403 Forbidden");
    EXPECT_EQ(registerAnswer(outside_, "1001"), "SIP/2.0 403 Forbidden");
    EXPECT_EQ(registerAnswer(outside_, "1001", 0), "SIP/2.0 403 Forbidden");
    EXPECT_EQ(relay_->regUsers(), file);
    // Other traffic from that source is still relayed.
    outside_.sendTo("127.0.0.1", port_, InviteRequest("1001", outside_));
    EXPECT_TRUE(inside_.receive());
    EXPECT_EQ(relay_->stop(SIGINT), 0);
}

TEST_F(AccessFlow, TableAtMaxUsersRefusesNewUsersButRefreshesAndRemovesOldOnes) {
    start("maxUsers = 2\n");
    EXPECT_EQ(registerAnswer(inside_, "1001"), "SIP/2.0 200 OK");
    EXPECT_EQ(registerAnswer(inside_, "1002"), "SIP/2.0 200 OK");
    std::string full = relay_->regUsers();
    EXPECT_EQ(registerAnswer(inside_, "1003"), "SIP/2.0 503 Service Unavailable");
    EXPECT_EQ(relay_->regUsers(), full);
    EXPECT_EQ(registerAnswer(inside_, "1001", 120), "SIP/2.0 200 OK");
    EXPECT_NE(relay_->regUsers().find("1001, 127.0.0.20, "), std::string::npos);
    EXPECT_NE(relay_->regUsers().find(", 120\r\n"), std::string::npos);
    EXPECT_EQ(registerAnswer(inside_, "1002", 0), "SIP/2.0 200 OK");
    EXPECT_EQ(registerAnswer(inside_, "1003"), "SIP/2.0 200 OK");
    EXPECT_NE(relay_->regUsers().find("1003, "), std::string::npos);
    EXPECT_EQ(relay_->stop(SIGINT), 0);
}

TEST(AccessStart, MalformedSettingKeepsTheRelayFromStarting) {
    int port = FindFreeUdpPort();
    RelayProcess relay({LoopbackSipCfg(port) + "allowFrom = 192.168.1.0/33\n"});
    EXPECT_EQ(relay.waitForExit(), 1);
    EXPECT_NE(relay.errors().find("allowFrom = 192.168.1.0/33: '192.168.1.0/33' is not an IPv4"),
              std::string::npos)
        << relay.errors();
    EXPECT_FALSE(relay.dir().exists("sip_log.txt"));
}

}  // namespace
