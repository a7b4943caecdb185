// The registration file as an administrator keeps it: restored with the wrong owner, a folder in
// its place, kept elsewhere and linked. Each against the running binary.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "support/relay_process.hpp"
#include "support/sip_requests.hpp"
#include "support/udp_peer.hpp"

namespace {

const std::string kBindings =
    "1001, 127.0.0.20, 5060, 127.0.0.20, 5060, <sip:1001@127.0.0.1>, 3600\r\n"
    "1002, 127.0.0.21, 5060, 127.0.0.21, 5060, <sip:1002@127.0.0.1>, 3600\r\n";

// Restored from a backup as root's, while the relay runs as a user of its own: starting with an
// empty table would lose every binding at the first REGISTER.
TEST(RegistrationFile, ThatCannotBeReadStopsTheStartAndStaysAsItIs) {
    SKIP_UNDER_WINE("wine runs as one user and cannot drop to another");
    int port = FindFreeUdpPort();
    RelayProcess::Options options{LoopbackSipCfg(port)};
    options.unprivileged = true;
    // Root's own file, or one no one may read when the test runs without root.
    options.prepareDir = [](const std::string& dir) {
        ::chmod(dir.c_str(), 0777);
        WriteWholeFile(dir + "/RegUsers.txt", kBindings);
        ::chmod((dir + "/RegUsers.txt").c_str(), ::getuid() == 0 ? 0600 : 0000);
    };
    RelayProcess relay(options);
    EXPECT_EQ(relay.waitForExit(), 1);
    EXPECT_NE(relay.errors().find("RegUsers.txt: cannot be read (Permission denied); the relay "
                                  "does not start"),
              std::string::npos)
        << relay.errors();
    EXPECT_EQ(CountOccurrences(relay.errors(), "\n"), 1) << relay.errors();
    EXPECT_FALSE(relay.dir().exists("sip_log.txt"));
    ::chmod(relay.dir().file("RegUsers.txt").c_str(), 0600);
    EXPECT_EQ(relay.regUsers(), kBindings);
}

// A SipCfg.ini that is there but cannot be read would run an open relay on a random port: the
// start stops, naming the file and the reason. Only a file that is not there is missing.
TEST(ConfigurationFile, ThatCannotBeReadStopsTheStart) {
    struct Case {
        const char* name;
        std::function<void(const std::string& dir)> prepare;
        const char* reason;
        bool unprivileged;
    };
    const std::string cfg = LoopbackSipCfg(FindFreeUdpPort()) + "allowFrom = 127.0.0.20\n";
    const Case cases[] = {
        {"OwnedByRootAlone",
         [&](const std::string& dir) {
             ::chmod(dir.c_str(), 0777);
             WriteWholeFile(dir + "/SipCfg.ini", cfg);
             ::chmod((dir + "/SipCfg.ini").c_str(), ::getuid() == 0 ? 0600 : 0000);
         },
         "Permission denied", true},
        {"FolderInItsPlace",
         [](const std::string& dir) { ::mkdir((dir + "/SipCfg.ini").c_str(), 0755); },
         "a folder, not a file", false},
        {"LinkToNothing",
         [](const std::string& dir) {
             [[maybe_unused]] int linked = ::symlink("/nonexistent/SipCfg.ini",
                                                     (dir + "/SipCfg.ini").c_str());
         },
         "a link to a file that is not there", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.unprivileged && UnderWine()) continue;  // wine runs as one user
        if (std::string(c.name) == "LinkToNothing" && UnderWine()) continue;
        RelayProcess::Options options;
        options.unprivileged = c.unprivileged;
        options.prepareDir = c.prepare;
        RelayProcess relay(options);
        EXPECT_EQ(relay.waitForExit(), 1);
        EXPECT_NE(relay.errors().find(std::string("SipCfg.ini: cannot be read (") + c.reason +
                                      "); the relay does not start"),
                  std::string::npos)
            << relay.errors();
        EXPECT_EQ(relay.console().find("Server("), std::string::npos);
        EXPECT_FALSE(relay.dir().exists("sip_log.txt"));
    }
}

// A traffic log that cannot be opened leaves the relay running, and says so at start.
TEST(TrafficLogFile, ThatCannotBeOpenedIsSaidAtStart) {
    int port = FindFreeUdpPort();
    RelayProcess::Options options{LoopbackSipCfg(port)};
    options.prepareDir = [](const std::string& dir) {
        ::mkdir((dir + "/sip_log.txt").c_str(), 0755);
    };
    RelayProcess relay(options);
    ASSERT_TRUE(relay.waitReady()) << relay.errors();
    EXPECT_NE(relay.errors().find("sip_log.txt: cannot be opened ("), std::string::npos)
        << relay.errors();
    EXPECT_NE(relay.errors().find("); the relay runs without a traffic log\n"), std::string::npos);
    UdpPeer phone("127.0.0.20");
    phone.sendTo("127.0.0.1", port, RegisterRequest(phone, "1001"));
    EXPECT_TRUE(phone.receive());
    EXPECT_EQ(relay.stop(SIGINT), 0);
}

// A folder where the file belongs holds no bindings: the relay starts, and every save fails and
// is reported once per streak.
TEST(RegistrationFile, FolderInItsPlaceStartsEmptyAndReportsTheFailedSaveOnce) {
    int port = FindFreeUdpPort();
    RelayProcess::Options options{LoopbackSipCfg(port)};
    options.prepareDir = [](const std::string& dir) {
        ::mkdir((dir + "/RegUsers.txt").c_str(), 0755);
    };
    RelayProcess relay(options);
    ASSERT_TRUE(relay.waitReady()) << relay.errors();
    UdpPeer phone("127.0.0.20");
    for (const char* user : {"1001", "1002"}) {
        phone.sendTo("127.0.0.1", port, RegisterRequest(phone, user));
        auto answer = phone.receive();
        ASSERT_TRUE(answer) << user;
        EXPECT_TRUE(answer->bytes.starts_with("SIP/2.0 200 OK\r\n"));
    }
    ASSERT_EQ(relay.stop(SIGINT), 0);
    EXPECT_EQ(CountOccurrences(relay.errors(), "RegUsers.txt: save failed"), 1) << relay.errors();
}

// Kept elsewhere and linked into the working folder: the save replaces the link's target, and
// the link stays a link.
TEST(RegistrationFile, LinkedFileIsSavedAtItsTargetAndStaysLinked) {
    SKIP_UNDER_WINE("a POSIX link is a file of its own to Windows programs");
    TempDir elsewhere;
    elsewhere.write("RegUsers.txt", kBindings);
    const std::string target = elsewhere.file("RegUsers.txt");
    int port = FindFreeUdpPort();
    RelayProcess::Options options{LoopbackSipCfg(port)};
    options.prepareDir = [&target](const std::string& dir) {
        ASSERT_EQ(::symlink(target.c_str(), (dir + "/RegUsers.txt").c_str()), 0);
    };
    RelayProcess relay(options);
    ASSERT_TRUE(relay.waitReady()) << relay.errors();
    EXPECT_NE(relay.console().find("read()...\n1001, 127.0.0.20, "), std::string::npos);
    UdpPeer phone("127.0.0.22");
    phone.sendTo("127.0.0.1", port, RegisterRequest(phone, "1003"));
    ASSERT_TRUE(phone.receive());
    ASSERT_EQ(relay.stop(SIGINT), 0);

    struct stat link {};
    ASSERT_EQ(::lstat(relay.dir().file("RegUsers.txt").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    const std::string saved = elsewhere.read("RegUsers.txt");
    EXPECT_EQ(saved.substr(0, kBindings.size()), kBindings);
    EXPECT_NE(saved.find("1003, 127.0.0.22, "), std::string::npos) << saved;
    EXPECT_FALSE(elsewhere.exists("RegUsers.txt.tmp"));
    EXPECT_FALSE(relay.dir().exists("RegUsers.txt.tmp"));
}

}  // namespace
