#include "core/lifecycle.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "config/address_list.hpp"
#include "config/relay_settings.hpp"
#include "config/sip_cfg.hpp"
#include "core/access.hpp"
#include "core/datagram_turn.hpp"
#include "watch/console.hpp"
#include "watch/hep_copy.hpp"
#include "watch/metrics.hpp"
#include "core/receive_loop.hpp"
#include "core/routing.hpp"
#include "watch/traffic_log.hpp"
#include "core/working_values.hpp"
#include "net/udp_endpoint.hpp"
#include "platform/console.hpp"
#include "platform/console_events.hpp"
#include "platform/error_report.hpp"
#include "registry/reg_users.hpp"

std::atomic<bool> gRunning{true};
std::atomic<SocketHandle> gServerSocket{kNoSocket};

namespace {

const TagSipCfg* gConfigRecord = nullptr;  // the handler addresses the wake-up from it

// A private channel that ends the loop's wait when the wake-up datagram cannot reach the
// socket (the relay's first address is not local, or the send failed).
WakeChannel gWakeChannel;

std::mutex gLoopEndLock;
std::condition_variable gLoopEndSignal;
bool gLoopEnded = false;  // the loop has ended
bool gClosed = false;     // and "Close." is written

constexpr auto kWakeFallbackDelay = std::chrono::milliseconds(1000);

// Where the host ends the process as soon as the handler returns (the console window closed,
// the user logging off, the system shutting down), the handler waits this long at most for the
// relay to close its log.
constexpr auto kCloseWait = std::chrono::seconds(5);

bool endsProcessOnReturn(std::uint32_t eventType) {
    return eventType == kCtrlCloseEvent || eventType == kCtrlLogoffEvent ||
           eventType == kCtrlShutdownEvent;
}

const char* eventText(std::uint32_t eventType) {
    switch (eventType) {
        case kCtrlCEvent:
            return "Ctrl-C event\n\n";
        case kCtrlBreakEvent:
            return "Ctrl-Break event\n\n";
        case kCtrlCloseEvent:
            return "Ctrl-Close event\n\n";
        case kCtrlLogoffEvent:
            return "Ctrl-Logoff event\n\n";
        case kCtrlShutdownEvent:
            return "Ctrl-Shutdown event\n\n";
        default:
            return nullptr;
    }
}

void markLoopEnded() {
    std::lock_guard<std::mutex> guard(gLoopEndLock);
    gLoopEnded = true;
    gLoopEndSignal.notify_all();
}

void markClosed() {
    std::lock_guard<std::mutex> guard(gLoopEndLock);
    gClosed = true;
    gLoopEndSignal.notify_all();
}

// Runs on the event thread. The wake-up datagram normally ends the loop's wait; the private
// channel is used only if the loop has not ended a second later, so it never overtakes that
// datagram.
int onConsoleEvent(std::uint32_t eventType) {
    int handled = ConsoleCtrlHandler(eventType);
    if (handled == 0) return 0;
    std::unique_lock<std::mutex> guard(gLoopEndLock);
    if (!gLoopEndSignal.wait_for(guard, kWakeFallbackDelay, [] { return gLoopEnded; })) {
        gWakeChannel.Signal();
    }
    if (endsProcessOnReturn(eventType)) {
        gLoopEndSignal.wait_for(guard, kCloseWait, [] { return gClosed; });
    }
    return handled;
}

// The settings beyond the eight: an administrator who asked for a restriction gets none rather
// than a relay open to all, and no setting is half read.
int readSettings(const TagSipCfg& cfg) {
    // A file that is there but unreadable would run the relay with no restriction at all.
    if (!cfg.readProblem.empty()) {
        ReportWarning(cfg.fileName + ": cannot be read (" + cfg.readProblem +
                      "); the relay does not start");
        return 1;
    }
    std::string error;
    // A port the system picks in place of a mistyped one would leave every phone knocking at
    // the wrong door, with no word said.
    if (cfg.myPortGiven && !IsPortText(cfg.myPortText)) {
        ReportWarning(cfg.fileName + ": myPort = " + cfg.myPortText +
                      ": not a port from 1 to 65535; the relay does not start");
        return 1;
    }
    if (ReadAccessRules(cfg, gAccessRules, error) == 0 &&
        ReadRelaySettings(cfg, gRelaySettings, error) == 0) {
        return 0;
    }
    ReportWarning(cfg.fileName + ": " + error + "; the relay does not start");
    return 1;
}

// Loads the registration file, listing it on the console as the console mode asks. Starting with
// an empty table would replace the bindings of a file that is only unreadable (restored with the
// wrong owner, say) at the first REGISTER.
int loadRegistrations(TagRegUsers& users) {
    users.listOnLoad = !BriefConsole();
    users.Load();
    if (users.loadError == 0) return 0;
    ReportWarning(users.fileName + ": cannot be read (" + std::strerror(users.loadError) +
                  "); the relay does not start and leaves it as it is");
    return 1;
}

// The live HEP copy, when hepAddr is set. A collector at the relay's own socket or at a group
// address would feed the copies back into the relay (or to every host): the start stops.
int startHepCopy(const TagSipCfg& cfg, int boundPort) {
    const HepSettings& hep = gRelaySettings.hep;
    if (!hep.on) return 0;
    if (IsRefusedByLoopGuard(hep.address, hep.port)) {
        ReportWarning(cfg.fileName + ": hepAddr = " + hep.addressText + ", hepPort = " +
                      std::to_string(hep.port) +
                      ": the relay's own socket or a group address; the relay does not start");
        return 1;
    }
    for (Ipv4Address broadcast : BroadcastAddresses()) {
        if (broadcast != hep.address) continue;
        ReportWarning(cfg.fileName + ": hepAddr = " + hep.addressText +
                      ": a broadcast address, every host of its network would get the copies; "
                      "the relay does not start");
        return 1;
    }
    Ipv4Address relay = 0;
    if (ResolveAddress(gMyIp1, relay) != 0) relay = 0;
    return StartHepCopy(hep, relay, boundPort) == 0 ? 0 : 1;
}

// The relay runs on without a traffic log, as it goes on after a failed save, but says so.
void openTrafficLog() {
    int error = 0;
    if (LogOpen("sip_log.txt", &error)) return;
    ReportWarning("sip_log.txt: cannot be opened (" + ErrnoText(error) +
                  "); the relay runs without a traffic log");
}

}  // namespace

int CheckConfiguration(const TagSipCfg& cfg) {
    CopyWorkingValues(cfg);
    if (readSettings(cfg) != 0) return 1;
    NetStartup();
    for (const std::string& warning : StartupWarnings(cfg, cfg.myPort)) ReportWarning(warning);
    NetCleanup();
    std::printf("%s: the relay would start with it\n", cfg.fileName.c_str());
    std::fflush(stdout);
    return 0;
}

int ConsoleCtrlHandler(std::uint32_t eventType) {
    // An event that is not ours leaves the flag alone, so it can neither stop the relay nor
    // cancel a stop already under way.
    const char* text = eventText(eventType);
    if (text == nullptr) return 0;
    gRunning = false;
    std::fputs(text, stdout);
    std::fflush(stdout);
    if (gConfigRecord != nullptr) {
        static const char kWakeUp[] = {'q', 'u', 'i', 't'};
        SendData(gServerSocket, gConfigRecord->myIp1, gConfigRecord->myPort, kWakeUp,
                 sizeof kWakeUp);
    }
    return 1;
}

int RunServer(const TagSipCfg& cfg, TagRegUsers& users, bool takeConsoleEvents,
              void (*listening)()) {
    gConfigRecord = &cfg;
    if (takeConsoleEvents) SetConsoleCtrlHandler(onConsoleEvent);
    CopyWorkingValues(cfg);
    if (readSettings(cfg) != 0 || loadRegistrations(users) != 0) return 1;
    users.logLine = LogLine;
    users.exitPauseMs = 500;
    NetStartup();
    gWakeChannel.Open();  // a socket pair on some hosts: after the socket layer has started
    SocketHandle sock = kNoSocket;
    if (InitTcp(gMyPort, sock) < 0) {
        std::printf("OpenUdp(%d) error!\n", gMyPort);
        std::fflush(stdout);
        NetCleanup();
        return 1;
    }
    gServerSocket = sock;
    SetOwnSocket(sock);
    if (startHepCopy(cfg, BoundPort(sock)) != 0) {
        NetCleanup();
        return 1;
    }
    for (const std::string& warning : StartupWarnings(cfg, BoundPort(sock))) ReportWarning(warning);
    StartMetrics(gRelaySettings.metricsFile, gRelaySettings.metricsSeconds);
    openTrafficLog();
    std::printf("Server(%s:%d) ...\n", gMyIp1.c_str(), gMyPort);
    std::fflush(stdout);
    LogLine("Start...");
    LogFlush();  // so that a new run shows in the log at once
    if (listening != nullptr) listening();

    ReceiveLoop(sock, &gWakeChannel, users);
    markLoopEnded();
    // A clean stop leaves RegUsers.txt whole and current, and the journal empty.
    if (users.JournalPending()) users.Save();
    WriteMetricsIfDue(LifetimeMilliseconds(), users.Count(), true);
    ReportRefusedSources();
    ReportDroppedDatagrams();
    ReportDatagramsWithoutMethod();
    ReportLostCopies(true);

    LogLine("Close.");
    LogClose();
    NetCleanup();
    std::printf("Close.\n");
    std::fflush(stdout);
    markClosed();
    return 0;
}

int RunRelay(bool asService, void (*listening)()) {
    if (asService) {
        DiscardConsoleOutput();
    } else {
        PrepareConsole();
    }
    // The console gets a buffer as large as the traffic log's: the relay writes it out once per
    // burst of datagrams, not in pieces of a few kilobytes.
    static char consoleBuffer[64 * 1024];
    std::setvbuf(stdout, consoleBuffer, _IOFBF, sizeof consoleBuffer);

    // The two global objects, built in this order: the configuration record reads SipCfg.ini,
    // then the registration table, which loads RegUsers.txt once the settings are read. Both
    // live until the process ends.
    static TagSipCfg gSipCfg;
    static TagRegUsers gRegUsers("RegUsers.txt", false);
    return RunServer(gSipCfg, gRegUsers, !asService, listening);
}

void StopRelay(bool shutdown) {
    onConsoleEvent(shutdown ? kCtrlShutdownEvent : kCtrlCEvent);
}

std::vector<std::string> StartupWarnings(const TagSipCfg& cfg, int boundPort) {
    std::vector<std::string> warnings;
    const std::string file = cfg.fileName + ": ";
    if (!cfg.found) {
        std::error_code ignored;
        warnings.push_back(file + "not found in " + std::filesystem::current_path(ignored).string() +
                           "; the relay runs with no addresses on port " +
                           std::to_string(boundPort) + ", which the system picked");
    }
    if (cfg.found && !cfg.myPortGiven) {
        warnings.push_back(file + "no myPort; the relay runs on port " + std::to_string(boundPort) +
                           ", which the system picked");
    }
    // A value that is neither an address nor a name that resolves makes every send to it fail
    // (Send len = -2.); a name may resolve later, so the relay starts all the same.
    const std::pair<const char*, const std::string*> addresses[] = {
        {"myIp1", &cfg.myIp1},   {"myIp2", &cfg.myIp2},
        {"msIp1", &cfg.msIp1},   {"msIp2", &cfg.msIp2},
        {"outProxyAddr", &cfg.outProxyAddr}, {"hepAddr", &cfg.hepAddr}};
    for (const auto& [key, value] : addresses) {
        Ipv4Address resolved = 0;
        if (value->empty() || ReadDottedQuad(*value, resolved)) continue;
        // No name holds a blank: "127.0.0.1 # me" is a comment SipCfg.ini does not know ('//'
        // starts one), whatever one host's address reader makes of it.
        const bool blank = value->find_first_of(" \t") != std::string::npos;
        if (!blank && ResolveAddress(*value, resolved) == 0) continue;
        warnings.push_back(file + key + " = " + *value +
                           ": neither a dotted IPv4 address nor a name that resolves now");
    }
    if (cfg.msIp1.empty()) {
        warnings.push_back(file + "msIp1 is empty: requests for users not registered here are "
                                  "dropped (Send len = -2.)");
    } else if (cfg.outProxyAddr.empty()) {
        warnings.push_back(file + "outProxyAddr is empty: the upstream server's requests for "
                                  "users not registered here are dropped (Send len = -2.)");
    }
    return warnings;
}
