#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.hpp"

// The built siprelay binary running in a fresh temporary directory. With SIPRELAY_LAUNCHER set
// (to "wine") the binary is SIPRELAY_EXE, started through the launcher: the same tests then
// drive the Windows build. its SipCfg.ini (and
// RegUsers.txt, when given) are written first; its console goes to console.txt and its error
// reports to stderr.txt in a directory of their own, so that they are written even when the
// relay's disk is full. The process is killed if a test leaves it running.
class RelayProcess {
  public:
    struct Options {
        std::string sipCfg;                   // content of SipCfg.ini; none when empty
        std::optional<std::string> regUsers;  // content of RegUsers.txt
        bool ignoreStopSignals = false;       // start with SIGINT and SIGQUIT ignored, as a shell's
                                              // background job does
        // Called with the directory before its files are written, e.g. to mount a small file
        // system there.
        std::function<void(const std::string& dir)> prepareDir;
        bool consoleReaderGone = false;  // the console is a pipe whose reader is closed
        bool unprivileged = false;  // when run as root, the relay runs as the user nobody, from a
                                // copy of the binary that nobody can reach
        std::vector<std::string> args;  // the command line after the program's name; "{dir}"
                                        // stands for the relay's directory
        std::string startFolder;        // where the relay is started; its directory when empty
    };

    explicit RelayProcess(Options options);
    ~RelayProcess();
    RelayProcess(const RelayProcess&) = delete;
    RelayProcess& operator=(const RelayProcess&) = delete;

    // Starts the binary (again, after a stop) in the same directory. A start after an earlier run
    // first waits until SipCfg.ini's myPort can be bound again, and is tried again while the
    // port is still taken (for a minute at most): a killed process's socket can outlive it for
    // a moment (under wine), as a service manager's restart would find.
    void start();

    // Writes SipCfg.ini anew with text, for the next start.
    void rewriteSipCfg(const std::string& text) {
        options_.sipCfg = text;
        dir_.write("SipCfg.ini", text);
    }

    // Waits until the console holds text; false on time-out or when the process ended.
    bool waitForConsole(std::string_view text,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const;
    // Waits until the console holds text count times.
    bool waitForConsoleCount(
        std::string_view text, int count,
        std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const;
    // Waits until the relay started for the starts-th time sits in its receive wait: its
    // "Server(" line printed, its "Start..." line logged (when it has a log) and every thread
    // asleep. A signal sent earlier could clear the running flag before the loop's first test,
    // and the wake-up datagram would then never be read.
    // The deadline is long: a start under wine on a loaded machine can take seconds, and a
    // relay that is ready ends the wait at once.
    bool waitReady(int starts = 1,
                   std::chrono::milliseconds timeout = std::chrono::milliseconds(20000)) const;

    // Waits until every thread of the relay has slept, without using the processor, for several
    // looks in a row. Only for a test that must signal the relay while it waits: a signal sent
    // while a datagram is still being handled ends the loop before the stop's wake-up is read, as
    // a console event during a turn does. It proves nothing about what the relay did: a test
    // waits for that (an answer, a file's content, a log line) with a deadline.
    bool waitIdle(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const;

    // The UDP port the running relay is bound to (as the system picked it for port 0), or -1.
    int boundUdpPort() const;

    // Waits until RegUsers.txt holds text (holds), or does not hold it (!holds).
    bool waitForRegUsers(std::string_view text, bool holds = true,
                         std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const;

    // Waits until sip_log.txt holds text.
    bool waitForLog(std::string_view text,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const;

    // Sends signal and waits for the exit; returns the exit code, or -1 when it did not end
    // within timeout (it is then killed).
    int stop(int signal, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

    // Waits for the process to end by itself; its exit code, or -1 on time-out.
    int waitForExit(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // The console and stderr as the relay wrote them; a Windows program's CR LF line ends read
    // as LF.
    std::string console() const;
    std::string errors() const;
    std::string log() const { return dir_.read("sip_log.txt"); }
    // The registration table as a start would load it, written as RegUsers.txt writes it:
    // RegUsers.txt's bytes as they are while the journal beside it is empty, else its lines with
    // the journal's applied. regUsersFile() is the file alone.
    std::string regUsers() const;
    std::string regUsersFile() const { return dir_.read("RegUsers.txt"); }
    std::string journal() const { return dir_.read("RegUsers.journal"); }
    const TempDir& dir() const { return dir_; }

  private:
    void launch();

    Options options_;
    TempDir dir_;
    TempDir outputDir_;
    TempDir binaryDir_;  // the copy of the binary an unprivileged run starts
    pid_t pid_ = -1;
    int starts_ = 0;
};

// True when the tests drive the Windows build under wine.
bool UnderWine();

// A path as the relay's host names it: itself on Linux, on drive Z: under wine.
std::string HostPath(const std::string& path);

// Skips the current test when it drives the Windows build, saying why (wine cannot deliver the
// event, say, or the test needs a Linux-only facility).
#define SKIP_UNDER_WINE(reason) \
    if (UnderWine()) GTEST_SKIP() << "not under wine: " << (reason)

// A loopback SipCfg.ini: the relay on 127.0.0.1 (and 127.0.0.2) at myPort, the upstream server
// at msIp1:msPort (msIp2 empty unless given) and the outbound proxy at proxyIp:proxyPort.
std::string LoopbackSipCfg(int myPort, const std::string& msIp1 = "127.0.0.30", int msPort = 5080,
                           const std::string& proxyIp = "127.0.0.40", int proxyPort = 5090,
                           const std::string& msIp2 = "");

// The value of myPort in a SipCfg.ini text, or 0 when it names none.
int MyPortOf(std::string_view sipCfg);

// Number of times needle occurs in haystack.
int CountOccurrences(std::string_view haystack, std::string_view needle);
