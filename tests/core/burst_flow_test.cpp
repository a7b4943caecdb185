// The burst turn from outside: what is waiting is taken together, every answered REGISTER is on
// disk before its answer leaves, and a large table is not listed again and again.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/relay_process.hpp"
#include "support/sip_requests.hpp"
#include "support/udp_peer.hpp"

namespace {

// The user a 200 OK answers, from its To line.
std::string answeredUser(const std::string& answer) {
    if (!answer.starts_with("SIP/2.0 200 OK\r\n")) return "";
    const std::size_t to = answer.find("\r\nTo: <sip:");
    if (to == std::string::npos) return "";
    const std::size_t start = to + 11;
    return answer.substr(start, answer.find('@', start) - start);
}

std::string tableOf(int bindings) {
    std::string table;
    for (int i = 0; i < bindings; ++i) {
        const std::string name = "u" + std::to_string(1000 + i);
        table += name + ", 127.0.3.1, " + std::to_string(20000 + i) + ", 127.0.3.1, " +
                 std::to_string(20000 + i) + ", <sip:" + name + "@127.0.0.1>, 600\r\n";
    }
    return table;
}

// A REGISTER and an INVITE for its user, sent back to back: the INVITE finds the new binding,
// also when both are taken in one burst.
TEST(Burst, RequestAfterARegisterInTheSameBurstFindsItsBinding) {
    int port = FindFreeUdpPort();
    UdpPeer upstream("127.0.0.30");
    RelayProcess relay({LoopbackSipCfg(port, "127.0.0.30", upstream.port())});
    ASSERT_TRUE(relay.waitReady());
    UdpPeer callee("127.0.0.21");
    UdpPeer caller("127.0.0.20");
    for (int round = 0; round < 5; ++round) {
        const std::string user = "20" + std::to_string(round);
        callee.sendTo("127.0.0.1", port, RegisterRequest(callee, user, 600));
        caller.sendTo("127.0.0.1", port,
                      "INVITE sip:" + user + "@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.20:" +
                          std::to_string(caller.port()) + ";branch=z9hG4bK-i" + user +
                          "\r\nTo: <sip:" + user + "@127.0.0.1>\r\nCall-ID: i" + user +
                          "\r\nCSeq: 1 INVITE\r\n\r\n");
        std::set<std::string> got;
        for (int i = 0; i < 2; ++i) {
            auto datagram = callee.receive();
            ASSERT_TRUE(datagram) << user;
            got.insert(datagram->bytes.substr(0, datagram->bytes.find(' ')));
        }
        EXPECT_EQ(got, (std::set<std::string>{"INVITE", "SIP/2.0"})) << user;
    }
    EXPECT_TRUE(upstream.receivesNothing());
    EXPECT_EQ(relay.stop(SIGINT), 0);
}

// Above 100 bindings a change lists what changed and where the whole list is, not the table.
TEST(Burst, LargeTableListsOnlyTheChangedBindings) {
    int port = FindFreeUdpPort();
    RelayProcess relay({LoopbackSipCfg(port), tableOf(150)});
    ASSERT_TRUE(relay.waitReady());
    const std::size_t loaded = relay.console().size();
    UdpPeer phone("127.0.0.22");
    phone.sendTo("127.0.0.1", port, RegisterRequest(phone, "3001", 600));
    ASSERT_TRUE(phone.receive());
    ASSERT_TRUE(relay.waitForConsole("Send len = "));
    const std::string after = relay.console().substr(loaded);
    const std::string line = "3001, 127.0.0.22, " + std::to_string(phone.port()) +
                             ", 127.0.0.22, " + std::to_string(phone.port()) +
                             ", <sip:3001@127.0.0.1>, 600\n";
    EXPECT_NE(after.find(line + "151 bindings in the table; the whole list is in RegUsers.txt\n"
                                "Send len = "),
              std::string::npos)
        << after;
    EXPECT_EQ(after.find("u1000, "), std::string::npos) << "no whole listing";
    ASSERT_EQ(relay.stop(SIGINT), 0);
    EXPECT_EQ(CountOccurrences(relay.regUsers(), "\r\n"), 151);
}

// A registration storm from eight phones on net (127.0.N.x): groups of eight REGISTERs, one from
// each phone, as fast as the relay takes them, and a SIGKILL while REGISTERs are still waiting.
// Gives the users whose 200 OK came; empty when the storm was not answered before the kill.
std::set<std::string> answeredBeforeAKill(RelayProcess& relay, int port, const std::string& net) {
    std::vector<std::unique_ptr<UdpPeer>> phones;
    for (int i = 0; i < 8; ++i) phones.push_back(std::make_unique<UdpPeer>(net + std::to_string(i + 1)));
    std::set<std::string> answered;
    auto collect = [&](std::chrono::milliseconds wait) {
        for (const auto& phone : phones) {
            while (auto answer = phone->receive(wait)) {
                const std::string user = answeredUser(answer->bytes);
                if (!user.empty()) answered.insert(user);
            }
        }
    };
    constexpr int kGroups = 120;
    bool killed = false;
    for (int group = 0; group < kGroups; ++group) {
        for (std::size_t p = 0; p < phones.size(); ++p) {
            phones[p]->sendTo("127.0.0.1", port,
                              RegisterRequest(*phones[p], "s" + std::to_string(group * 8 + p), 600));
        }
        if (group % 10 == 9) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (group == kGroups * 3 / 4) {
            // The kill comes once some answers are in (a relay under wine, loading a large
            // table, can be slow to give the first), while REGISTERs are still waiting.
            collect(std::chrono::milliseconds(0));
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (answered.empty() && std::chrono::steady_clock::now() < deadline) {
                collect(std::chrono::milliseconds(50));
            }
            if (answered.empty()) break;  // the storm was never answered
            ::kill(relay.pid(), SIGKILL);
            killed = true;
        }
    }
    if (!killed) return {};
    EXPECT_EQ(relay.waitForExit(), 128 + SIGKILL);
    collect(std::chrono::milliseconds(50));
    // The storm was cut short: some REGISTERs were never answered.
    EXPECT_LT(answered.size(), static_cast<std::size_t>(kGroups * 8));
    return answered;
}

// SIGKILL in the middle of a registration storm: every user that got its 200 OK is in
// RegUsers.txt when the relay starts again.
TEST(Burst, KillInAStormLosesNoAnsweredRegister) {
    int port = FindFreeUdpPort();
    RelayProcess relay({LoopbackSipCfg(port)});
    ASSERT_TRUE(relay.waitReady());
    const std::set<std::string> answered = answeredBeforeAKill(relay, port, "127.0.2.");
    ASSERT_FALSE(answered.empty()) << "the storm was not answered before the kill";
    // Started again on another port: under wine a killed program's socket can hold its port for
    // a minute and more, and the port is no part of what survives.
    relay.rewriteSipCfg(LoopbackSipCfg(FindFreeUdpPort()));

    relay.start();
    ASSERT_TRUE(relay.waitReady(2)) << relay.console();
    const std::string file = "\n" + relay.regUsers();
    for (const std::string& user : answered) {
        EXPECT_NE(file.find("\n" + user + ", 127.0.2."), std::string::npos) << user;
    }
    EXPECT_EQ(relay.stop(SIGINT), 0);
}

// The same with 100,000 bindings already in RegUsers.txt: a burst writes only its own changes,
// so the kill finds the journal with every answered REGISTER, and the restart loses none of them
// nor any earlier binding. A clean stop then leaves the whole table in RegUsers.txt.
TEST(Burst, KillInAStormWithALargeTableLosesNothing) {
    constexpr int kTable = 100000;
    std::string table;
    table.reserve(kTable * 80);
    for (int i = 0; i < kTable; ++i) {
        const std::string user = "t" + std::to_string(100000 + i);
        table += user + ", 127.0.4.1, 5062, 127.0.4.1, 5062, <sip:" + user + "@lan>, 3600\r\n";
    }
    int port = FindFreeUdpPort();
    RelayProcess relay({LoopbackSipCfg(port) + "console = brief\n", table});
    ASSERT_TRUE(relay.waitReady(1, std::chrono::seconds(60))) << relay.errors();
    const std::set<std::string> answered = answeredBeforeAKill(relay, port, "127.0.5.");
    ASSERT_FALSE(answered.empty()) << "the storm was not answered before the kill";
    relay.rewriteSipCfg(LoopbackSipCfg(FindFreeUdpPort()) + "console = brief\n");
    EXPECT_EQ(relay.regUsersFile(), table) << "the kill came before any rewrite of the file";

    relay.start();
    ASSERT_TRUE(relay.waitReady(2, std::chrono::seconds(60))) << relay.console();
    ASSERT_EQ(relay.stop(SIGINT, std::chrono::seconds(30)), 0);
    const std::string file = relay.regUsersFile();
    EXPECT_EQ(relay.journal(), "");
    EXPECT_EQ(file.substr(file.size() - table.size()), table) << "every earlier binding";
    const std::string lines = "\n" + file;
    for (const std::string& user : answered) {
        EXPECT_NE(lines.find("\n" + user + ", 127.0.5."), std::string::npos) << user;
    }
}

}  // namespace
