// Bindings that end (expireBindings = 1): a binding whose expiry has passed since its last
// REGISTER is gone, with no traffic needed, as SIP registrars keep them.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "config/relay_settings.hpp"
#include "config/sip_cfg.hpp"
#include "support/relay_fixture.hpp"
#include "support/relay_process.hpp"
#include "support/sip_requests.hpp"
#include "support/udp_peer.hpp"

namespace {

using namespace std::chrono_literals;

class Lifetimes : public RelayTest {
  protected:
    // The status line of the answer to a REGISTER of user from phone with the expiry.
    std::string registerAnswer(const UdpPeer& phone, const std::string& user, int expires) {
        phone.sendTo("127.0.0.1", port_, RegisterRequest(phone, user, expires));
        auto answer = phone.receive();
        return answer ? answer->bytes.substr(0, answer->bytes.find('\r')) : "";
    }

    // Where an INVITE for user goes: "phone", "upstream" or "" for nowhere.
    std::string inviteGoesTo(const std::string& user) {
        caller_.sendTo("127.0.0.1", port_, InviteRequest(user, caller_));
        if (callee_.receive(500ms)) return "phone";
        if (upstream_.receive(500ms)) return "upstream";
        return "";
    }

};

TEST_F(Lifetimes, BindingEndsWithoutTrafficAndCallsGoUpstream) {
    start("expireBindings = 1\n");
    ASSERT_EQ(registerAnswer(callee_, "1001", 2), "SIP/2.0 200 OK");
    ASSERT_EQ(registerAnswer(callee_, "1002", 600), "SIP/2.0 200 OK");
    EXPECT_EQ(inviteGoesTo("1001"), "phone");
    ASSERT_TRUE(relay_->waitForConsole("binding of user '1001' ended", 4000ms)) << relay_->console();
    // The save follows the console line at the end of the same tick.
    EXPECT_TRUE(relay_->waitForRegUsers("1001, ", false)) << relay_->regUsers();
    EXPECT_NE(relay_->regUsers().find("1002, "), std::string::npos);
    EXPECT_EQ(inviteGoesTo("1001"), "upstream");
    EXPECT_EQ(inviteGoesTo("1002"), "phone");
    ASSERT_EQ(relay_->stop(SIGINT), 0);
    EXPECT_EQ(CountOccurrences(relay_->console(), "ended"), 1);
}

TEST_F(Lifetimes, RefreshBeforeTheEndStartsTheLifetimeAgain) {
    start("expireBindings = 1\n");
    ASSERT_EQ(registerAnswer(callee_, "1001", 3), "SIP/2.0 200 OK");
    std::this_thread::sleep_for(2s);
    ASSERT_EQ(registerAnswer(callee_, "1001", 3), "SIP/2.0 200 OK");
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(inviteGoesTo("1001"), "phone") << "4 s after the first REGISTER, 2 s after the refresh";
    EXPECT_EQ(relay_->console().find("ended"), std::string::npos);
    EXPECT_TRUE(relay_->waitForConsole("binding of user '1001' ended", 3000ms));
}

TEST_F(Lifetimes, EndedBindingFreesItsPlaceForANewPhone) {
    start("expireBindings = 1\nmaxUsers = 1\n");
    ASSERT_EQ(registerAnswer(callee_, "1001", 2), "SIP/2.0 200 OK");
    UdpPeer newPhone("127.0.0.22");
    EXPECT_EQ(registerAnswer(newPhone, "1002", 600), "SIP/2.0 503 Service Unavailable");
    ASSERT_TRUE(relay_->waitForConsole("binding of user '1001' ended", 4000ms));
    EXPECT_EQ(registerAnswer(newPhone, "1002", 600), "SIP/2.0 200 OK");
}

// A binding ends only once its expiry has passed, to the millisecond: registered a third of a
// second apart, each of three is still reached 2.7 s into its 3 s lifetime, and ended after it.
TEST_F(Lifetimes, NoBindingEndsBeforeItsExpiry) {
    start("expireBindings = 1\n");
    UdpPeer phones[] = {UdpPeer("127.0.0.41"), UdpPeer("127.0.0.42"), UdpPeer("127.0.0.43")};
    const auto first = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_until(first + i * 333ms);
        ASSERT_EQ(registerAnswer(phones[i], "10" + std::to_string(i), 3), "SIP/2.0 200 OK");
    }
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        std::this_thread::sleep_until(first + i * 333ms + 2700ms);
        caller_.sendTo("127.0.0.1", port_, InviteRequest("10" + std::to_string(i), caller_));
        EXPECT_TRUE(phones[i].receive(300ms));
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(relay_->waitForConsole("binding of user '10" + std::to_string(i) + "' ended",
                                           3000ms));
    }
}

// Fifty thousand bindings end in the same moment while a phone registers every 50 ms: the
// registrar goes on answering; none of the answers waits for seconds.
TEST_F(Lifetimes, ManyBindingsEndingTogetherHoldNoAnswerBack) {
    constexpr int kBindings = 50000;
    std::string file;
    for (int i = 0; i < kBindings; ++i) {
        file += "u" + std::to_string(i) + ", 127.0.3.1, 5062, 127.0.3.1, 5062, <sip:u" +
                std::to_string(i) + "@lan>, 2\r\n";
    }
    relay_ = std::make_unique<RelayProcess>(RelayProcess::Options{
        LoopbackSipCfg(port_, "127.0.0.30", upstream_.port()) +
            "expireBindings = 1\nconsole = brief\n",
        file});
    ASSERT_TRUE(relay_->waitReady(1, 20s)) << relay_->errors();
    const auto until = std::chrono::steady_clock::now() + 4s;
    int answered = 0;
    while (std::chrono::steady_clock::now() < until) {
        callee_.sendTo("127.0.0.1", port_, RegisterRequest(callee_, "1002", 600));
        // Far longer than any answer takes; the quadratic end of many bindings took seconds.
        auto answer = callee_.receive(2500ms);
        ASSERT_TRUE(answer) << "after " << answered << " answers";
        ++answered;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(relay_->waitForConsoleCount("' ended", kBindings, 10s));
    EXPECT_TRUE(relay_->waitForRegUsers("u0, ", false));
}

// Without the key a binding has no lifetime, as it always had.
TEST_F(Lifetimes, WithoutTheKeyNothingEnds) {
    start("");
    ASSERT_EQ(registerAnswer(callee_, "1001", 1), "SIP/2.0 200 OK");
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(inviteGoesTo("1001"), "phone");
    EXPECT_NE(relay_->regUsers().find("1001, "), std::string::npos);
    ASSERT_EQ(relay_->stop(SIGINT), 0);
    EXPECT_EQ(relay_->console().find("ended"), std::string::npos);
}

TEST(LifetimeSetting, OnlyZeroOrOneIsTaken) {
    for (const auto& [value, on] : {std::pair{"", false}, std::pair{"0", false}, std::pair{"1", true}}) {
        TagSipCfg cfg("", false);
        cfg.expireBindings = value;
        RelaySettings settings;
        std::string error;
        EXPECT_EQ(ReadRelaySettings(cfg, settings, error), 0) << value;
        EXPECT_EQ(settings.expireBindings, on) << value;
    }
    for (const char* value : {"yes", "2", "on", "01"}) {
        TagSipCfg cfg("", false);
        cfg.expireBindings = value;
        RelaySettings settings;
        std::string error;
        EXPECT_EQ(ReadRelaySettings(cfg, settings, error), -1) << value;
        EXPECT_EQ(error, "expireBindings = " + std::string(value) + ": neither 0 nor 1");
    }
}

}  // namespace
