// Running the relay day to day: the command line, the warnings at start and the brief console.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "core/lifecycle.hpp"
#include "core/start_options.hpp"
#include "config/sip_cfg.hpp"
#include "support/relay_process.hpp"
#include "support/sip_requests.hpp"
#include "support/udp_peer.hpp"

namespace {

// ParseStartOptions turns the arguments after the program name into an action, a folder and a
// problem text. --help wins over everything and leaves dir empty, and --dir needs a non-empty next
// word. --service combines with --dir in either order. --install-service followed by more words
// makes a BadOption naming the service option, and any other word, dashed or not, is an unknown
// option.
TEST(StartOptions, TableOfCommandLines) {
    struct {
        const char* name;
        std::vector<std::string> args;
        StartAction action;
        std::string dir;
        std::string problem;
    } cases[] = {
        {"NoArgumentsRunsHere", {}, StartAction::Run, "", ""},
        {"DirRunsThere", {"--dir", "/srv/relay"}, StartAction::Run, "/srv/relay", ""},
        {"Version", {"--version"}, StartAction::ShowVersion, "", ""},
        {"Help", {"--help"}, StartAction::ShowHelp, "", ""},
        {"HelpWinsOverADir", {"--dir", "x", "--help"}, StartAction::ShowHelp, "", ""},
        {"DirWithoutFolder", {"--dir"}, StartAction::BadOption, "", "option --dir needs a folder"},
        {"DirWithEmptyFolder", {"--dir", ""}, StartAction::BadOption, "",
         "option --dir needs a folder"},
        {"UnknownOption", {"-v"}, StartAction::BadOption, "", "unknown option '-v'"},
        {"StrayWord", {"start"}, StartAction::BadOption, "", "unknown option 'start'"},
        {"Service", {"--service", "--dir", "C:\\siprelay"}, StartAction::RunAsService,
         "C:\\siprelay", ""},
        {"ServiceAfterTheDir", {"--dir", "D:\\relay", "--service"}, StartAction::RunAsService,
         "D:\\relay", ""},
        {"InstallService", {"--install-service"}, StartAction::InstallService, "", ""},
        {"UninstallService", {"--uninstall-service"}, StartAction::UninstallService, "", ""},
        {"InstallServiceTakesNoDir", {"--install-service", "--dir", "x"}, StartAction::BadOption,
         "", "unknown option '--install-service'"},
    };
    // dir and problem are compared even for actions that do not use them, so a parse must leave
    // them empty unless the row expects text.
    for (const auto& c : cases) {
        const StartOptions options = ParseStartOptions(c.args);
        EXPECT_EQ(options.action, c.action) << c.name;
        EXPECT_EQ(options.dir, c.dir) << c.name;
        EXPECT_EQ(options.problem, c.problem) << c.name;
    }
}

// --version, --help and a wrong option start nothing: no socket, no file in the folder.
TEST(StartOptions, AnswersWithoutStartingARelay) {
    // Each row runs the real program with only these arguments and checks its exit code and how
    // each stream begins: 0 for --version and --help, and 2 for a wrong option, with the problem
    // and the usage line on stderr.
    struct {
        std::vector<std::string> args;
        int exitCode;
        std::string console;  // the start of what it prints on stdout
        std::string errors;   // the start of what it prints on stderr
    } cases[] = {
        {{"--version"}, 0, "siprelay " + VersionText().substr(9) + "\n", ""},
        {{"--help"}, 0, "usage: siprelay [--dir DIR]\n", ""},
        {{"--bogus"}, 2, "", "siprelay: unknown option '--bogus'\nusage: siprelay [--dir DIR]\n"},
        {{"--dir"}, 2, "", "siprelay: option --dir needs a folder\nusage: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        RelayProcess::Options options;
        options.args = c.args;
        RelayProcess relay(options);
        EXPECT_EQ(relay.waitForExit(), c.exitCode);
        // Comparing only a prefix lets a row name the first line without the rest of the help or
        // usage text.
        EXPECT_EQ(relay.console().substr(0, c.console.size()), c.console);
        EXPECT_EQ(relay.errors().substr(0, c.errors.size()), c.errors);
        // An empty prefix matches any text, so an empty expectation is checked as a wholly empty
        // stream.
        if (c.console.empty()) {
            EXPECT_EQ(relay.console(), "");
        }
        if (c.errors.empty()) {
            EXPECT_EQ(relay.errors(), "");
        }
        // Neither the log nor the registration file may appear in the relay's folder.
        EXPECT_FALSE(relay.dir().exists("sip_log.txt"));
        EXPECT_FALSE(relay.dir().exists("RegUsers.txt"));
    }
    // The --version row expects "siprelay " + VersionText().substr(9); "siprelay " is 9 characters
    // and VersionText begins with it, as checked here, so that is VersionText() itself followed by
    // a newline.
    EXPECT_EQ(VersionText().rfind("siprelay ", 0), 0u);
}

// siprelay --check reads SipCfg.ini as a start would: the texts of a start on stderr, exit 1 when
// the relay would not start, 0 (and a line saying so) when it would; nothing bound or written.
TEST(CheckOption, SaysWhatAStartWouldSay) {
    // LoopbackSipCfg gives a configuration that starts. Each bad row appends one line to it, and
    // the rows show that the appended myPort is the value judged.
    const int port = FindFreeUdpPort();
    const std::string good = LoopbackSipCfg(port);
    struct {
        const char* name;
        std::string cfg;
        int exitCode;
        std::string errors;  // a line stderr holds; empty: stderr is empty
    } cases[] = {
        {"Good", good, 0, ""},
        {"MyPortNoNumber", good + "myPort = abc\n", 1,
         "SipCfg.ini: myPort = abc: not a port from 1 to 65535; the relay does not start\n"},
        {"MyPortBeyondTheRange", good + "myPort = 99999\n", 1,
         "SipCfg.ini: myPort = 99999: not a port from 1 to 65535"},
        {"MyPortHex", good + "myPort = 0x50\n", 1, "SipCfg.ini: myPort = 0x50: not a port"},
        {"MyPortZero", good + "myPort = 0\n", 1, "SipCfg.ini: myPort = 0: not a port"},
        {"MyPortWithATail", good + "myPort = 15061;x\n", 0, ""},
        {"MalformedKey", good + "maxUsers = many\n", 1, "SipCfg.ini: maxUsers = many"},
        {"UnresolvableAddressStillStarts", good + "msIp1 = 127.0.0.300\n", 0,
         "SipCfg.ini: msIp1 = 127.0.0.300: neither a dotted IPv4 address nor a name that "
         "resolves now\n"},
        {"CommentInAValue", good + "myIp1 = 127.0.0.1 # me\n", 0,
         "SipCfg.ini: myIp1 = 127.0.0.1 # me: neither a dotted IPv4 address"},
        {"NoMyPort", "myIp1 = 127.0.0.1\nmsIp1 = 127.0.0.30\noutProxyAddr = 127.0.0.40\n", 0,
         "SipCfg.ini: no myPort; the relay runs on port 0, which the system picked\n"},
        // Without the mark skipped, "myPort" would be another key and the file would have none.
        {"ByteOrderMark",
         "\xEF\xBB\xBFmyPort = abc\nmyIp1 = 127.0.0.1\nmsIp1 = 127.0.0.30\noutProxyAddr = 127.0.0.40\n",
         1, "SipCfg.ini: myPort = abc"},
    };
    // Rows with exit 0 can still warn: about an address that does not resolve, about a trailing "#
    // me" read as part of the value, and about a missing myPort. "myPort = 15061;x" passes with
    // stderr empty.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Started from an empty folder, the relay reads the configuration in the folder that its
        // --dir argument names.
        TempDir elsewhere;
        RelayProcess::Options options{c.cfg};
        options.args = {"--check", "--dir", "{dir}"};
        options.startFolder = elsewhere.path();
        RelayProcess relay(options);
        // stderr goes with a failing exit code, so the message shows what the relay said.
        EXPECT_EQ(relay.waitForExit(), c.exitCode) << relay.errors();
        if (c.errors.empty()) {
            EXPECT_EQ(relay.errors(), "");
        } else {
            EXPECT_NE(relay.errors().find(c.errors), std::string::npos) << relay.errors();
        }
        // "Server(" begins the line a started relay prints with its address and port, as the later
        // tests read it, so its absence means no start took place.
        EXPECT_EQ(relay.console().find("Server("), std::string::npos);
        if (c.exitCode == 0) {
            EXPECT_EQ(relay.console(), "SipCfg.ini: the relay would start with it\n");
        }
        EXPECT_FALSE(relay.dir().exists("sip_log.txt"));
        EXPECT_FALSE(relay.dir().exists("RegUsers.txt"));
    }
}

// A start stops where --check says the relay would not start; a byte order mark before the
// first key (Notepad's UTF-8) hides nothing.
TEST(CheckOption, StartAgreesAndTheByteOrderMarkIsSkipped) {
    // myPort = 99999 appended to a good configuration stops a real start with exit 1 and the same
    // text that --check gives, with no Server( line.
    RelayProcess bad({LoopbackSipCfg(FindFreeUdpPort()) + "myPort = 99999\n"});
    EXPECT_EQ(bad.waitForExit(), 1);
    EXPECT_NE(bad.errors().find("SipCfg.ini: myPort = 99999: not a port from 1 to 65535; the relay "
                                "does not start\n"),
              std::string::npos)
        << bad.errors();
    EXPECT_EQ(bad.console().find("Server("), std::string::npos);

    const int port = FindFreeUdpPort();
    RelayProcess bom({"\xEF\xBB\xBF" + LoopbackSipCfg(port),
                      std::string("\xEF\xBB\xBF" "1001, 127.0.0.21, 5062, 127.0.0.21, 5062, "
                                  "<sip:1001@127.0.0.1>, 3600\r\n")});
    ASSERT_TRUE(bom.waitReady()) << bom.errors();
    EXPECT_NE(bom.console().find("Server(127.0.0.1:" + std::to_string(port) + ")"),
              std::string::npos)
        << bom.console();
    UdpPeer phone("127.0.0.21", 5062);
    UdpPeer caller("127.0.0.20");
    caller.sendTo("127.0.0.1", port, InviteRequest("1001", caller));
    EXPECT_TRUE(phone.receive());
}

// Started from another folder, the relay reads and writes its files in the --dir folder.
TEST(StartOptions, DirRunsTheRelayInThatFolder) {
    // elsewhere is the folder the process starts in; the checks at the end require the log and the
    // registration file in the relay's folder and neither in elsewhere.
    TempDir elsewhere;
    int port = FindFreeUdpPort();
    RelayProcess::Options options{LoopbackSipCfg(port)};
    options.args = {"--dir", "{dir}"};
    options.startFolder = elsewhere.path();
    RelayProcess relay(options);
    ASSERT_TRUE(relay.waitReady()) << relay.errors();
    EXPECT_NE(relay.console().find("Server(127.0.0.1:" + std::to_string(port) + ")"),
              std::string::npos);
    UdpPeer phone("127.0.0.20");
    // A REGISTER whose Via names the phone's own address and port; waiting for its answer means
    // the relay handled it before the stop.
    phone.sendTo("127.0.0.1", port,
                 "REGISTER sip:127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.20:" +
                     std::to_string(phone.port()) +
                     "\r\nTo: <sip:1001@127.0.0.1>\r\nCall-ID: d\r\nCSeq: 1 REGISTER\r\n\r\n");
    ASSERT_TRUE(phone.receive());
    // The registration file and the log are read only after a stop by SIGINT, which must exit 0.
    ASSERT_EQ(relay.stop(SIGINT), 0);
    EXPECT_NE(relay.regUsers().find("1001, 127.0.0.20, "), std::string::npos);
    EXPECT_NE(relay.log().find("method=REGISTER"), std::string::npos);
    EXPECT_FALSE(elsewhere.exists("sip_log.txt"));
    EXPECT_FALSE(elsewhere.exists("RegUsers.txt"));
}

// The service options are Windows's; elsewhere they say where the service comes from.
TEST(StartOptions, ServiceOptionsOnLinuxPointToTheSystemdService) {
    // Under wine the options are real, so this check is skipped there. Here each option on its own
    // exits 2, points to Windows and writes no log.
    SKIP_UNDER_WINE("they are real under wine; tests/platform/windows_service.sh runs them");
    for (const char* option : {"--install-service", "--uninstall-service", "--service"}) {
        RelayProcess::Options options;
        options.args = {option};
        RelayProcess relay(options);
        EXPECT_EQ(relay.waitForExit(), 2) << option;
        EXPECT_NE(relay.errors().find("the service options are for Windows"), std::string::npos);
        EXPECT_FALSE(relay.dir().exists("sip_log.txt"));
    }
}

// A --dir that cannot be entered exits 1 with a message naming the folder, and nothing, not even a
// Server( line, reaches stdout.
TEST(StartOptions, DirThatCannotBeEnteredStopsTheStart) {
    RelayProcess::Options options;
    options.args = {"--dir", "/no/such/folder"};
    RelayProcess relay(options);
    EXPECT_EQ(relay.waitForExit(), 1);
    EXPECT_NE(relay.errors().find("siprelay: --dir /no/such/folder: "), std::string::npos)
        << relay.errors();
    EXPECT_EQ(relay.console(), "");
}

// StartupWarnings is called directly on a parsed TagSipCfg, with 41234 as the port the system
// picked, and that number appears in the NoMyPort warning. Each expected text is a prefix of the
// warning in the same position and the counts must match, so Complete expects none and NoFile
// exactly two.
TEST(StartupWarnings, NameWhatTheConfigurationLacks) {
    struct {
        const char* name;
        const char* sipCfg;  // null: no file
        std::vector<std::string> warnings;
    } cases[] = {
        {"NoFile", nullptr,
         {"SipCfg.ini: not found in ", "SipCfg.ini: msIp1 is empty: requests for users not "
                                       "registered here are dropped (Send len = -2.)"}},
        {"NoUpstreamServer", "myIp1 = 127.0.0.1\nmyPort = 5060\noutProxyAddr = 127.0.0.40\n",
         {"SipCfg.ini: msIp1 is empty: requests for users not registered here are dropped"}},
        {"NoOutboundProxy", "myIp1 = 127.0.0.1\nmyPort = 5060\nmsIp1 = 127.0.0.30\n",
         {"SipCfg.ini: outProxyAddr is empty: the upstream server's requests for users not "
          "registered here are dropped (Send len = -2.)"}},
        {"NoMyPort", "myIp1 = 127.0.0.1\nmsIp1 = 127.0.0.30\noutProxyAddr = 127.0.0.40\n",
         {"SipCfg.ini: no myPort; the relay runs on port 41234, which the system picked"}},
        {"AddressThatIsNoAddress",
         "myIp1 = 127.0.0.1\nmyPort = 5060\nmsIp1 = 127.0.0.300\noutProxyAddr = 127.0.0.40\n",
         {"SipCfg.ini: msIp1 = 127.0.0.300: neither a dotted IPv4 address nor a name that "
          "resolves now"}},
        {"Complete",
         "myIp1 = 127.0.0.1\nmyPort = 5060\nmsIp1 = 127.0.0.30\noutProxyAddr = 127.0.0.40\n", {}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        if (c.sipCfg != nullptr) dir.write("SipCfg.ini", c.sipCfg);
        TagSipCfg cfg(dir.file("SipCfg.ini"));
        // With the bare name set here, the warnings begin with "SipCfg.ini:" as the expected texts
        // do.
        cfg.fileName = "SipCfg.ini";
        const std::vector<std::string> warnings = StartupWarnings(cfg, 41234);
        ASSERT_EQ(warnings.size(), c.warnings.size()) << c.name;
        for (std::size_t i = 0; i < warnings.size(); ++i) {
            // rfind starting at 0 can match only at position 0, so this is a prefix test.
            EXPECT_EQ(warnings[i].rfind(c.warnings[i], 0), 0u) << c.name << ": " << warnings[i];
        }
    }
}

TEST(StartupWarnings, AreOnStderrAndACompleteConfigurationHasNone) {
    {
        // A relay with no configuration file still starts, on a port the system picks; that port
        // is read back to build the expected warning.
        RelayProcess relay(RelayProcess::Options{});
        ASSERT_TRUE(relay.waitReady());
        const int port = relay.boundUdpPort();
        EXPECT_EQ(relay.stop(SIGINT), 0);
        const std::string errors = relay.errors();
        EXPECT_NE(errors.find("SipCfg.ini: not found in "), std::string::npos) << errors;
        // The port warning is checked only when a bound port could be read.
        if (port > 0) {
            EXPECT_NE(errors.find("; the relay runs with no addresses on port " +
                                  std::to_string(port) + ", which the system picked\n"),
                      std::string::npos)
                << errors;
        }
        EXPECT_NE(errors.find("SipCfg.ini: msIp1 is empty"), std::string::npos);
    }
    // A complete loopback configuration must leave stderr entirely empty, through the stop as
    // well.
    RelayProcess relay({LoopbackSipCfg(FindFreeUdpPort())});
    ASSERT_TRUE(relay.waitReady());
    EXPECT_EQ(relay.stop(SIGINT), 0);
    EXPECT_EQ(relay.errors(), "");
}

// The same traffic against a relay with the full console and one with the brief console.
class BriefConsole : public testing::Test {
  protected:
    // Ten REGISTERs, ten INVITEs to those users, a keep-alive; the log without its time stamps
    // and the relay's port.
    std::string run(const std::string& consoleLine, std::string& console) {
        // Each run gets a new relay port, which is replaced by PORT below. The fixture's three
        // peers keep their ports across both runs, so the two logs can be compared as text.
        const int port = FindFreeUdpPort();
        RelayProcess relay({LoopbackSipCfg(port, "127.0.0.30", upstream_.port()) + consoleLine});
        EXPECT_TRUE(relay.waitReady()) << relay.errors();
        // Users 100 to 109 register from callee_, and each answer is awaited before the next
        // REGISTER.
        for (int i = 0; i < 10; ++i) {
            callee_.sendTo("127.0.0.1", port, RegisterRequest(callee_, "10" + std::to_string(i)));
            EXPECT_TRUE(callee_.receive());
        }
        // Each INVITE from caller_ must reach callee_, which holds every binding.
        for (int i = 0; i < 10; ++i) {
            caller_.sendTo("127.0.0.1", port, InviteRequest("10" + std::to_string(i), caller_));
            EXPECT_TRUE(callee_.receive());
        }
        // The keep-alive goes last and its log line is awaited, so all the traffic before it is in
        // the log when the stop comes.
        caller_.sendTo("127.0.0.1", port, "\r\n\r\n");
        EXPECT_TRUE(relay.waitForLog("len=4, method=\r\n\r\n\r\n"));
        EXPECT_EQ(relay.stop(SIGINT), 0);
        console = relay.console();
        // Date, time with fraction, colon and blank: the time stamps differ between runs and are
        // removed.
        const std::regex stamp("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d+: ");
        std::string log = std::regex_replace(relay.log(), stamp, "");
        log = std::regex_replace(log, std::regex(":" + std::to_string(port) + "'"), ":PORT'");
        // Whether the stop's wake-up is read depends on whether the signal came while the relay
        // waited or while it was finishing the keep-alive's turn: it is no part of the comparison.
        const std::string wakeUp = "recv from '127.0.0.1:PORT', len=4, method=\r\nquit";
        const std::size_t at = log.find(wakeUp);
        if (at != std::string::npos) log.erase(at, wakeUp.size());
        return log;
    }

    UdpPeer caller_{"127.0.0.20"};
    UdpPeer callee_{"127.0.0.21"};
    UdpPeer upstream_{"127.0.0.30"};
};

// Both runs get the same traffic; once stamps and port are removed, the brief console must leave
// the traffic log exactly as the full console does.
TEST_F(BriefConsole, OneLinePerDatagramAndTheSameTrafficLog) {
    std::string full;
    std::string brief;
    const std::string fullLog = run("console = full\n", full);
    // "Brief" with a capital letter is accepted, while "terse" in the last test stops the start.
    const std::string briefLog = run("console = Brief\n", brief);
    EXPECT_EQ(briefLog, fullLog);

    const std::string callee = "127.0.0.21:" + std::to_string(callee_.port());
    const std::string caller = "127.0.0.20:" + std::to_string(caller_.port());
    for (int i = 0; i < 10; ++i) {
        const std::string user = "10" + std::to_string(i);
        // A brief line names the method, the user and the sender, then either the answer given or
        // where the datagram was sent.
        EXPECT_NE(brief.find("REGISTER " + user + " from " + callee + " answered 200 OK\n"),
                  std::string::npos)
            << brief;
        EXPECT_NE(brief.find("INVITE " + user + " from " + caller + " sent to " + callee + "\n"),
                  std::string::npos)
            << brief;
    }
    EXPECT_NE(brief.find("1 datagrams without a SIP method (keep-alives, junk) from 1 sources; "
                         "busiest: '" + caller + "' 1\n"),
              std::string::npos)
        << brief;
    // The start, the stop's event and wake-up, and one line per datagram.
    EXPECT_LE(CountOccurrences(brief, "\n"), 20 + 1 + 6);
    // None of the full console's detail lines may appear in brief mode, while the full console
    // prints over 200 lines for the same traffic.
    EXPECT_EQ(brief.find("firstLine:"), std::string::npos);
    EXPECT_EQ(brief.find("ViaIp:"), std::string::npos);
    EXPECT_EQ(brief.find("Send len"), std::string::npos);
    EXPECT_GT(CountOccurrences(full, "\n"), 200);
}

// What an administrator reads in the journal: keep-alives summed up, not a line each; answers
// named by the request they answer; a REGISTER that removes a binding saying so; the stop's own
// wake-up saying nothing.
TEST(BriefConsoleLines, KeepAlivesSummedUpAndAnswersNamed) {
    // The callee registers 1002 for 600 seconds and later with 0. Between the two, its answers to
    // INVITE and BYE carry the caller's Via, must reach the caller and are named by their CSeq
    // method.
    UdpPeer caller("127.0.0.20");
    UdpPeer callee("127.0.0.21");
    const int port = FindFreeUdpPort();
    RelayProcess relay({LoopbackSipCfg(port) + "console = brief\n"});
    ASSERT_TRUE(relay.waitReady()) << relay.errors();
    for (int i = 0; i < 50; ++i) caller.sendTo("127.0.0.1", port, "\r\n\r\n");
    callee.sendTo("127.0.0.1", port, RegisterRequest(callee, "1002", 600));
    ASSERT_TRUE(callee.receive());
    // The Via names the caller's address and port, so these responses are routed back to the
    // caller by Via.
    const std::string via = "Via: SIP/2.0/UDP 127.0.0.20:" + std::to_string(caller.port()) +
                            ";branch=z9hG4bK-b\r\n";
    caller.sendTo("127.0.0.1", port, InviteRequest("1002", caller));
    ASSERT_TRUE(callee.receive());
    for (const char* cseq : {"1 INVITE", "2 BYE"}) {
        callee.sendTo("127.0.0.1", port,
                      "SIP/2.0 200 OK\r\n" + via + "To: <sip:1002@127.0.0.1>;tag=t\r\nCSeq: " +
                          cseq + "\r\n\r\n");
        ASSERT_TRUE(caller.receive());
    }
    callee.sendTo("127.0.0.1", port, RegisterRequest(callee, "1002", 0));
    ASSERT_TRUE(callee.receive());
    ASSERT_EQ(relay.stop(SIGINT), 0);
    const std::string console = relay.console();
    const std::string from = " from 127.0.0.21:" + std::to_string(callee.port());
    EXPECT_NE(console.find("200 OK (INVITE)" + from + " sent to 127.0.0.20:"), std::string::npos)
        << console;
    EXPECT_NE(console.find("200 OK (BYE)" + from + " sent to 127.0.0.20:"), std::string::npos);
    EXPECT_NE(console.find("REGISTER 1002" + from + " answered 200 OK, binding removed\n"),
              std::string::npos);
    // The first keep-alive's line at once, the other 49 in one line at the stop.
    EXPECT_EQ(CountOccurrences(console, "without a SIP method"), 2) << console;
    EXPECT_NE(console.find("49 datagrams without a SIP method"), std::string::npos);
    // In the other test's log the stop's wake-up comes from the relay's own address and port, so
    // that address and port must not appear here.
    EXPECT_EQ(console.find("'127.0.0.1:" + std::to_string(port) + "'"), std::string::npos)
        << "the stop's wake-up says nothing";
}

// An unknown console value stops the start with exit 1, naming the value and the two accepted
// words.
TEST(BriefConsoleSetting, MalformedValueStopsTheStart) {
    RelayProcess relay({LoopbackSipCfg(FindFreeUdpPort()) + "console = terse\n"});
    EXPECT_EQ(relay.waitForExit(), 1);
    EXPECT_NE(relay.errors().find("SipCfg.ini: console = terse: neither full nor brief; the "
                                  "relay does not start"),
              std::string::npos)
        << relay.errors();
}

}  // namespace
