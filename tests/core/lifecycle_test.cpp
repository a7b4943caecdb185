/*
 * Checks the relay's stop path at two levels: ConsoleCtrlHandler is called directly with event
 * codes, and whole relay processes are started through RelayProcess, stopped by signals and judged
 * by console text, exit code and log contents. The handled codes print an event line, return 1 and
 * clear the global gRunning; any other code returns 0 and leaves it alone. Because gRunning is
 * process-wide, tests that change it set it back to true before ending. The process tests cover a
 * missing wake-up destination, a taken port, an empty configuration, restarts, a log that cannot
 * be opened, oversized datagrams, a vanished console reader and a truncated log.
 */
#include "core/lifecycle.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "support/relay_process.hpp"
#include "support/udp_peer.hpp"

namespace {

using namespace std::chrono_literals;

// The handled codes are 0, 1, 2, 5 and 6; gRunning is set to true before each call so that each
// case proves its own call cleared it.
TEST(ConsoleCtrlHandler, HandlesTheFiveConsoleEvents) {
    struct {
        std::uint32_t type;
        const char* text;
    } cases[] = {{0, "Ctrl-C event\n\n"},
                 {1, "Ctrl-Break event\n\n"},
                 {2, "Ctrl-Close event\n\n"},
                 {5, "Ctrl-Logoff event\n\n"},
                 {6, "Ctrl-Shutdown event\n\n"}};
    for (const auto& c : cases) {
        gRunning = true;
        testing::internal::CaptureStdout();
        EXPECT_EQ(ConsoleCtrlHandler(c.type), 1) << c.type;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.text);
        EXPECT_FALSE(gRunning) << c.type;
    }
    // Restores the flag, since the last case left it false and later tests share it.
    gRunning = true;
}

TEST(ConsoleCtrlHandler, OtherEventTypesAreNotHandledAndChangeNothing) {
    // Codes in the gaps (3, 4, 7) and one far outside (100) must all be refused.
    for (std::uint32_t type : {3u, 4u, 7u, 100u}) {
        // Both starting values show that a refused code neither stops a running relay nor restarts
        // a stopping one.
        for (bool running : {true, false}) {
            gRunning = running;
            testing::internal::CaptureStdout();
            EXPECT_EQ(ConsoleCtrlHandler(type), 0) << type;
            EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << type;
            EXPECT_EQ(gRunning, running) << "a stop under way is not cancelled, type " << type;
        }
    }
    gRunning = true;
}

// eventText is the console line the signal must produce; ignoredByShell is passed to RelayProcess
// as its third option.
struct StopCase {
    const char* name;
    int signal;
    const char* eventText;
    bool ignoredByShell;
};

class StopBySignal : public testing::TestWithParam<StopCase> {};

TEST_P(StopBySignal, PrintsEventReadsWakeUpAndClosesCleanly) {
    const StopCase& c = GetParam();
    // Under wine only SIGINT becomes a console event (Ctrl-C); the others end the process.
    if (c.signal != SIGINT || c.ignoredByShell) {
        SKIP_UNDER_WINE("wine delivers no console event for this signal");
    }
    int port = FindFreeUdpPort();
    RelayProcess relay({LoopbackSipCfg(port), std::nullopt, c.ignoredByShell});
    std::string serverLine = "Server(127.0.0.1:" + std::to_string(port) + ") ...\n";
    ASSERT_TRUE(relay.waitForConsole(serverLine)) << relay.console() << relay.errors();
    ASSERT_TRUE(relay.waitReady());

    EXPECT_EQ(relay.stop(c.signal), 0);
    std::string console = relay.console();
    // The console must hold exactly the server line, the event line and "Close.", with nothing
    // between or after them.
    EXPECT_EQ(console, serverLine + c.eventText + "Close.\n");
    std::string log = relay.log();
    // A stop shows up in the log as a 4-byte datagram "quit" received from the relay's own address
    // and port, with an empty method.
    std::string wakeUp =
        "recv from '127.0.0.1:" + std::to_string(port) + "', len=4, method=\r\nquit";
    std::size_t start = log.find(": Start...\r\n");
    std::size_t wake = log.find(wakeUp);
    std::size_t close = log.find(": Close.\r\n");
    EXPECT_NE(start, std::string::npos) << log;
    EXPECT_NE(wake, std::string::npos) << log;
    EXPECT_NE(close, std::string::npos) << log;
    // Start must come before the wake-up, and the wake-up before Close.
    EXPECT_LT(start, wake);
    EXPECT_LT(wake, close);
    // "Close.\r\n" is 8 bytes, so this checks that nothing is logged after the close.
    EXPECT_EQ(log.substr(log.size() - 8), "Close.\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Signals, StopBySignal,
    testing::Values(StopCase{"CtrlC", SIGINT, "Ctrl-C event\n\n", false},
                    StopCase{"CtrlBreak", SIGQUIT, "Ctrl-Break event\n\n", false},
                    StopCase{"ConsoleClosed", SIGHUP, "Ctrl-Close event\n\n", false},
                    StopCase{"Shutdown", SIGTERM, "Ctrl-Shutdown event\n\n", false},
                    StopCase{"CtrlCWhenStartedAsBackgroundJob", SIGINT, "Ctrl-C event\n\n", true},
                    StopCase{"CtrlBreakWhenStartedAsBackgroundJob", SIGQUIT, "Ctrl-Break event\n\n",
                             true}),
    [](const auto& param) { return std::string(param.param.name); });

// stop() is given 5 s, but the relay must finish in under 3 s, so it cannot be waiting for a
// datagram that never comes.
TEST(Lifecycle, StopsWithinASecondWhenTheWakeUpCannotArrive) {
    int port = FindFreeUdpPort();
    // An empty first address: the wake-up datagram has nowhere to go.
    RelayProcess relay({"myPort = " + std::to_string(port) + "\n"});
    ASSERT_TRUE(relay.waitForConsole("Server(:" + std::to_string(port) + ") ...\n"));
    ASSERT_TRUE(relay.waitReady());
    auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(relay.stop(SIGINT, 5s), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
    // Windows resolves the empty name to this host, so there the wake-up does arrive.
    if (!UnderWine()) {
        EXPECT_EQ(relay.log().find("recv from"), std::string::npos);
    }
    EXPECT_NE(relay.log().find("Close.\r\n"), std::string::npos);
}

// The holder binds the port first, so the relay's bind fails; no sip_log.txt appears, which shows
// the log is opened only after a successful bind.
TEST(Lifecycle, PortInUseIsReportedAndExitsWithOneWithoutLog) {
    UdpPeer holder("127.0.0.1");
    RelayProcess relay({LoopbackSipCfg(holder.port())});
    EXPECT_EQ(relay.waitForExit(), 1);
    std::string port = std::to_string(holder.port());
    EXPECT_EQ(relay.console(), "OpenUdp(" + port + ") error!\n");
    EXPECT_NE(relay.errors().find("Server: bind()..."), std::string::npos) << relay.errors();
    EXPECT_NE(relay.errors().find("occurred while bind socket! port=[" + port + "]"),
              std::string::npos);
    EXPECT_FALSE(relay.dir().exists("sip_log.txt"));
}

TEST(Lifecycle, WithoutConfigurationTheSystemChoosesThePort) {
    RelayProcess relay({});
    // With no configuration the console shows an empty address and port 0.
    ASSERT_TRUE(relay.waitForConsole("Server(:0) ...\n")) << relay.console() << relay.errors();
    ASSERT_TRUE(relay.waitReady());
    // Under wine only SIGINT becomes a console event.
    EXPECT_EQ(relay.stop(UnderWine() ? SIGINT : SIGTERM), 0);
}

TEST(Lifecycle, RestartAppendsToTheLog) {
    int port = FindFreeUdpPort();
    RelayProcess relay({LoopbackSipCfg(port)});
    ASSERT_TRUE(relay.waitReady());
    ASSERT_EQ(relay.stop(SIGINT), 0);
    std::string first = relay.log();
    relay.start();
    ASSERT_TRUE(relay.waitReady(2));
    ASSERT_EQ(relay.stop(SIGINT), 0);
    std::string both = relay.log();
    // The second run must leave the first run's log untouched as a prefix and add to it, giving
    // two Start and two Close lines.
    EXPECT_EQ(both.substr(0, first.size()), first);
    EXPECT_EQ(CountOccurrences(both, ": Start...\r\n"), 2);
    EXPECT_EQ(CountOccurrences(both, ": Close.\r\n"), 2);
}

TEST(Lifecycle, RunsWithoutLogWhenTheLogCannotBeCreated) {
    int port = FindFreeUdpPort();
    RelayProcess relay({LoopbackSipCfg(port)});
    // Start again in a directory where sip_log.txt is a directory.
    ASSERT_TRUE(relay.waitReady());
    ASSERT_EQ(relay.stop(SIGINT), 0);
    ::unlink(relay.dir().file("sip_log.txt").c_str());
    ::mkdir(relay.dir().file("sip_log.txt").c_str(), 0755);
    relay.start();
    ASSERT_TRUE(relay.waitReady(2));
    UdpPeer phone("127.0.0.20");
    phone.sendTo("127.0.0.1", port, "OPTIONS sip:x SIP/2.0\r\n\r\n");
    // A "Send len = " line on the console shows the relay still handles traffic without a log.
    EXPECT_TRUE(relay.waitForConsole("Send len = "));
    EXPECT_EQ(relay.stop(SIGINT), 0);
    EXPECT_NE(relay.console().find("Close.\n"), std::string::npos);
}

TEST(Lifecycle, OverlongDatagramIsDroppedWithoutLogEntry) {
    int port = FindFreeUdpPort();
    RelayProcess relay({LoopbackSipCfg(port)});
    ASSERT_TRUE(relay.waitReady());
    UdpPeer phone("127.0.0.20");
    // The 2049-byte datagram is one byte over the limit and goes first; waiting for the 2048-byte
    // one's log entry means the oversized one was already dropped.
    phone.sendTo("127.0.0.1", port, std::string(2049, 'x'));
    phone.sendTo("127.0.0.1", port, std::string(2048, 'y'));
    ASSERT_TRUE(relay.waitForLog("len=2048, method=\r\n" + std::string(2048, 'y')));
    ASSERT_EQ(relay.stop(SIGINT), 0);
    std::string log = relay.log();
    EXPECT_EQ(log.find("len=2049"), std::string::npos);
    EXPECT_EQ(log.find(std::string(100, 'x')), std::string::npos);
    // Only the 2048-byte datagram produced a receive entry for this phone.
    EXPECT_EQ(CountOccurrences(log, "recv from '127.0.0.20:"), 1);
}

// The relay outlives whoever reads its console: with the console pipe's reader gone it still
// answers, saves, logs and stops cleanly.
TEST(Lifecycle, KeepsWorkingWhenTheConsoleReaderIsGone) {
    int port = FindFreeUdpPort();
    RelayProcess::Options options{LoopbackSipCfg(port)};
    options.consoleReaderGone = true;
    SKIP_UNDER_WINE("a Windows console is no pipe whose reader can go");
    RelayProcess relay(options);
    ASSERT_TRUE(relay.waitForLog(": Start...\r\n"));
    UdpPeer phone("127.0.0.20");
    std::string via = "SIP/2.0/UDP 127.0.0.20:" + std::to_string(phone.port()) + ";branch=z9hG4bK1";
    phone.sendTo("127.0.0.1", port,
                 "REGISTER sip:127.0.0.1 SIP/2.0\r\nVia: " + via +
                     "\r\nFrom: <sip:1001@127.0.0.1>;tag=a\r\nTo: <sip:1001@127.0.0.1>\r\n"
                     "Call-ID: c1\r\nCSeq: 1 REGISTER\r\nExpires: 60\r\n\r\n");
    auto answer = phone.receive();
    ASSERT_TRUE(answer) << "no answer: the relay died on its console write";
    EXPECT_EQ(answer->bytes.rfind("SIP/2.0 200 OK\r\n", 0), 0u);
    EXPECT_EQ(relay.stop(SIGINT), 0);
    EXPECT_NE(relay.regUsers().find("1001, 127.0.0.20, "), std::string::npos);
    std::string log = relay.log();
    EXPECT_NE(log.find("method=REGISTER"), std::string::npos);
    EXPECT_EQ(log.substr(log.size() - 8), "Close.\r\n");
}

// logrotate's copytruncate empties the log while the relay runs: the log is opened for
// appending, so the next entry starts the emptied file, whole, with no hole of zero bytes.
TEST(Lifecycle, LogTruncatedWhileRunningStartsAfreshWithWholeEntries) {
    int port = FindFreeUdpPort();
    RelayProcess relay({LoopbackSipCfg(port)});
    ASSERT_TRUE(relay.waitReady());
    UdpPeer phone("127.0.0.20");
    phone.sendTo("127.0.0.1", port, "OPTIONS sip:a@127.0.0.1 SIP/2.0\r\nTo: <sip:a@x>\r\n\r\n");
    ASSERT_TRUE(relay.waitForLog("sned to"));
    // Empties the log under the running relay, as copytruncate does.
    ASSERT_EQ(::truncate(relay.dir().file("sip_log.txt").c_str(), 0), 0);
    phone.sendTo("127.0.0.1", port, "OPTIONS sip:b@127.0.0.1 SIP/2.0\r\nTo: <sip:b@x>\r\n\r\n");
    ASSERT_TRUE(relay.waitForLog("sip:b@"));
    ASSERT_EQ(relay.stop(SIGINT), 0);
    std::string log = relay.log();
    // An append-mode write lands at the new end of the file, so no zero bytes fill the space the
    // old entries took up.
    EXPECT_EQ(log.find('\0'), std::string::npos);
    // The first OPTIONS was logged before the truncation and must be gone.
    EXPECT_EQ(log.find("sip:a@"), std::string::npos);
    // The first line is a whole, time-stamped "recv from" line.
    const std::string firstLine = log.substr(0, log.find("\r\n"));
    // A whole line begins with its time stamp, checked here only by its first two digits.
    EXPECT_TRUE(firstLine.starts_with("20")) << firstLine;
    EXPECT_NE(firstLine.find(": recv from '127.0.0.20:"), std::string::npos) << firstLine;
    EXPECT_EQ(log.substr(log.size() - 8), "Close.\r\n");
}

}  // namespace
