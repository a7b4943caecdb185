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
