// The traffic log rotated while the relay runs, against the running binary.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "support/relay_process.hpp"
#include "support/sip_requests.hpp"
#include "support/udp_peer.hpp"

namespace {

// Emptied while the relay runs, as an administrator rotates it (copytruncate on Linux, "type nul >"
// on Windows, which must not meet a sharing violation): the next entry lands whole at the start.
TEST(TrafficLogRotation, EmptiedWhileTheRelayRunsStartsAgainWithAWholeEntry) {
    const int port = FindFreeUdpPort();
    RelayProcess relay({LoopbackSipCfg(port)});
    ASSERT_TRUE(relay.waitReady()) << relay.errors();
    UdpPeer phone("127.0.0.20");
    phone.sendTo("127.0.0.1", port, RegisterRequest(phone, "1001"));
    ASSERT_TRUE(phone.receive());
    ASSERT_TRUE(relay.waitForLog("method=REGISTER"));

    const std::string empty = UnderWine()
                                  ? "cd " + relay.dir().path() +
                                        " && wine cmd /c \"copy /y nul sip_log.txt >nul\" && wine "
                                        "cmd /c \"type nul > sip_log.txt\""
                                  : ": > " + relay.dir().file("sip_log.txt");
    ASSERT_EQ(std::system((empty + " 2>/dev/null").c_str()), 0) << empty;
    ASSERT_EQ(relay.log(), "");

    phone.sendTo("127.0.0.1", port, RegisterRequest(phone, "1002"));
    ASSERT_TRUE(phone.receive());
    ASSERT_TRUE(relay.waitForLog("method=REGISTER"));
    const std::string log = relay.log();
    EXPECT_TRUE(std::regex_search(log, std::regex("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d+: "
                                                  "recv from '127\\.0\\.0\\.20:")))
        << log.substr(0, 200);
    EXPECT_EQ(log.find('\0'), std::string::npos) << "no hole where the emptied bytes were";
    EXPECT_EQ(relay.stop(SIGINT), 0);
}

}  // namespace
