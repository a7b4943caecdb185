// Datagrams as large as soft phones send them with video, SRTP and ICE: maxDatagram lets them
// through; without it they are dropped as before, but no longer silently.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>

#include "config/relay_settings.hpp"
#include "config/sip_cfg.hpp"
#include "support/relay_fixture.hpp"
#include "support/relay_process.hpp"
#include "support/udp_peer.hpp"

namespace {

std::string viaOf(const UdpPeer& peer) {
    return "SIP/2.0/UDP " + peer.address() + ":" + std::to_string(peer.port()) +
           ";branch=z9hG4bK-big";
}

// A request of exactly size bytes: its SDP-like body makes up the rest.
std::string requestOfSize(const std::string& method, const std::string& user, const UdpPeer& from,
                          std::size_t size, const std::string& extra = "") {
    // The head runs up to "Content-Length: " and ends there, so that the length's digits can
    // follow once the body is known.
    std::string head = method + " sip:" + user + "@127.0.0.1 SIP/2.0\r\nVia: " + viaOf(from) +
                       "\r\nFrom: <sip:caller@127.0.0.1>;tag=a\r\nTo: <sip:" + user +
                       "@127.0.0.1>\r\nCall-ID: big-" + method + "\r\nCSeq: 1 " + method + "\r\n" +
                       extra + "Content-Type: application/sdp\r\nContent-Length: ";
    std::string body;
    const std::string line = "a=candidate:1 1 UDP 2130706431 127.0.0.20 40000 typ host\r\n";
    while (true) {
        const std::string lengthText = std::to_string(body.size());
        // The 4 counts the blank line "\r\n\r\n" after the length. For a 300-byte head and an
        // empty body, "0" gives 300 + 1 + 4 + 0 = 305 bytes.
        const std::size_t total = head.size() + lengthText.size() + 4 + body.size();
        if (total >= size) break;
        const std::size_t room = size - total;
        // Whole candidate lines are added only while one byte of room is left after them; the
        // final gap is then filled with x's.
        body += room >= line.size() + 1 ? line : std::string(room, 'x');
    }
    std::string request = head + std::to_string(body.size()) + "\r\n\r\n" + body;
    // A carry of the length's digits can leave a byte over or under: pad or cut the body's last line.
    while (request.size() < size) request.insert(request.size() - 1, "x");
    return request;
}

using LargeDatagrams = RelayTest;

// The REGISTER at 3100 bytes and both INVITEs are larger than the 2048 default, so they only get
// through because maxDatagram is raised to 65507, the largest UDP payload over IPv4.
TEST_F(LargeDatagrams, WithTheKeyVideoAndIceInvitesReachThePhoneWhole) {
    start("maxDatagram = 65507\n");
    const std::string reg = requestOfSize("REGISTER", "1002", callee_, 3100, "Expires: 60\r\n");
    ASSERT_EQ(reg.size(), 3100u);
    callee_.sendTo("127.0.0.1", port_, reg);
    auto answer = callee_.receive();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->bytes.starts_with("SIP/2.0 200 OK\r\n"));

    // The callee must receive each INVITE byte for byte, so nothing is cut at any size up to 9000.
    for (std::size_t size : {3131u, 9000u}) {
        const std::string invite = requestOfSize("INVITE", "1002", caller_, size);
        ASSERT_EQ(invite.size(), size);
        caller_.sendTo("127.0.0.1", port_, invite);
        auto atCallee = callee_.receive();
        ASSERT_TRUE(atCallee) << size;
        EXPECT_EQ(atCallee->bytes, invite) << size;
    }
    ASSERT_EQ(relay_->stop(SIGINT), 0);
    const std::string log = relay_->log();
    // The log entry's header is directly followed by the whole REGISTER, so the log holds the
    // datagram unshortened.
    EXPECT_NE(log.find("', len=3100, method=REGISTER\r\n" + reg), std::string::npos);
    for (const char* size : {"3131", "9000"}) {
        EXPECT_NE(log.find(std::string("', len=") + size + ", method=INVITE\r\n"), std::string::npos);
        EXPECT_NE(log.find(std::string("', len=") + size + "\r\n"), std::string::npos)
            << "the sned to line";
    }
}

// With no maxDatagram the limit is 2048: the first 2600-byte INVITE is dropped, and the console
// reports it at once.
TEST_F(LargeDatagrams, WithoutTheKeyALongDatagramIsDroppedAndTheConsoleSaysWhy) {
    start("");
    const std::string invite = requestOfSize("INVITE", "2000", caller_, 2600);
    caller_.sendTo("127.0.0.1", port_, invite);
    ASSERT_TRUE(relay_->waitForConsole("dropped 1 datagrams longer than maxDatagram = 2048"))
        << relay_->console();
    EXPECT_TRUE(upstream_.receivesNothing());
    const std::string first = relay_->console();
    // Windows tells no size of a datagram it drops for being too long.
    const std::string sizes =
        UnderWine() ? "(their sizes not told by the system)" : "(the largest 2600 bytes)";
    EXPECT_NE(first.find(sizes + " from 1 sources; busiest: '127.0.0.20:" +
                         std::to_string(caller_.port()) + "' 1; raise maxDatagram in SipCfg.ini"),
              std::string::npos)
        << first;
    // Later ones are summed up until the stop.
    caller_.sendTo("127.0.0.1", port_, invite);
    // A datagram of exactly 2048 bytes is not dropped: the limit includes its own value. It goes
    // on to the upstream server.
    caller_.sendTo("127.0.0.1", port_, requestOfSize("INVITE", "2000", caller_, 2048));
    EXPECT_TRUE(upstream_.receive());
    ASSERT_EQ(relay_->stop(SIGINT), 0);
    // The search starts after the first report, so this matches a second report that counts the
    // one later drop.
    EXPECT_NE(relay_->console().find("dropped 1 datagrams longer than maxDatagram = 2048",
                                     first.size()),
              std::string::npos)
        << relay_->console();
    const std::string log = relay_->log();
    EXPECT_EQ(log.find("len=2600"), std::string::npos);
    // Dropped datagrams show up only on the console; the traffic log has neither an entry for them
    // nor a note.
    EXPECT_EQ(log.find("dropped"), std::string::npos) << "the traffic log has no entry for them";
    EXPECT_EQ(CountOccurrences(log, "len=2048, method=INVITE"), 1);
}

TEST(LargeDatagramSetting, MalformedValueStopsTheStartNamingTheKey) {
    // Each value is refused: zero, one past 65507, a unit suffix, a negative number and a number
    // too large for an int.
    for (const char* value : {"0", "65508", "2k", "-1", "99999999999"}) {
        SCOPED_TRACE(value);
        TagSipCfg cfg("", false);
        cfg.maxDatagram = value;
        RelaySettings settings;
        std::string error;
        EXPECT_EQ(ReadRelaySettings(cfg, settings, error), -1);
        EXPECT_EQ(error.rfind("maxDatagram = " + std::string(value) + ": not a whole number", 0), 0u)
            << error;
    }
    // The accepted range is 1 to 65507, and an empty value falls back to 2048.
    for (const auto& [value, expected] :
         {std::pair{"", 2048}, std::pair{"1", 1}, std::pair{"65507", 65507}}) {
        TagSipCfg cfg("", false);
        cfg.maxDatagram = value;
        RelaySettings settings;
        std::string error;
        EXPECT_EQ(ReadRelaySettings(cfg, settings, error), 0) << value;
        EXPECT_EQ(settings.maxDatagram, expected) << value;
    }
    int port = FindFreeUdpPort();
    // 70000 stops a real start with exit code 1 before sip_log.txt is created, and the error is
    // prefixed with the file name SipCfg.ini.
    RelayProcess relay({LoopbackSipCfg(port) + "maxDatagram = 70000\n"});
    EXPECT_EQ(relay.waitForExit(), 1);
    EXPECT_NE(relay.errors().find("SipCfg.ini: maxDatagram = 70000: not a whole number"),
              std::string::npos)
        << relay.errors();
    EXPECT_FALSE(relay.dir().exists("sip_log.txt"));
}

}  // namespace
