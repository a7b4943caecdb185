#include "support/relay_process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/udp_peer.hpp"

namespace {

using Clock = std::chrono::steady_clock;

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

void redirect(const std::string& path, int targetFd) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
        ::dup2(fd, targetFd);
        ::close(fd);
    }
}

std::vector<std::string> directoryEntries(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return names;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return names;
}

std::string readWholeFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The processor time every thread of the process has used, or -1 when one of them is not
// asleep: the main thread in its receive wait, the event thread in sigwait. A thread still
// writing its start-up lines is running or in the disk.
long long timeIfAllThreadsAsleep(pid_t pid) {
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::vector<std::string> ids = directoryEntries(tasks);
    if (ids.empty()) return -1;
    long long ticks = 0;
    for (const std::string& id : ids) {
        std::string stat = readWholeFile(tasks + "/" + id + "/stat");
        std::size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'S') {
            return -1;
        }
        // After the state: ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime
        // stime.
        std::istringstream fields(stat.substr(close + 3));
        std::string skip;
        long long utime = 0, stime = 0;
        for (int i = 0; i < 10; ++i) fields >> skip;
        fields >> utime >> stime;
        ticks += utime + stime;
    }
    return ticks;
}

// The binary copied into dir with modes that any user may read and run.
std::string copyReachableBinary(const TempDir& dir) {
    namespace fs = std::filesystem;
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    const std::string copy = dir.file("siprelay");
    fs::copy_file(SIPRELAY_BINARY, copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    return copy;
}

}  // namespace

RelayProcess::RelayProcess(Options options) : options_(std::move(options)) {
    if (options_.prepareDir) options_.prepareDir(dir_.path());
    if (!options_.sipCfg.empty()) dir_.write("SipCfg.ini", options_.sipCfg);
    if (options_.regUsers) dir_.write("RegUsers.txt", *options_.regUsers);
    start();
}

RelayProcess::~RelayProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

void RelayProcess::start() {
    const int port = MyPortOf(options_.sipCfg);
    if (starts_++ == 0 || port <= 0) return launch();
    // A restart after a kill: the port must be free first. Under wine the server keeps a killed
    // program's socket a while after the system has freed it, so a start that finds the port
    // taken is tried again, as a service manager's restart would be, for a minute at most (a
    // start that loads a large table under wine takes seconds before it binds).
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    waitUntil([port] { return UdpPortFree("0.0.0.0", port); }, std::chrono::seconds(10));
    for (;;) {
        const int refusals = CountOccurrences(console(), "OpenUdp(");
        launch();
        const int servers = CountOccurrences(console(), "Server(");
        bool refused = false;
        waitUntil(
            [&] {
                if (CountOccurrences(console(), "Server(") > servers) return true;
                int status = 0;
                if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
                pid_ = -1;
                refused = CountOccurrences(console(), "OpenUdp(") > refusals;
                return true;
            },
            std::chrono::seconds(60));
        if (!refused || Clock::now() > deadline) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

void RelayProcess::launch() {
    if (pid_ > 0) throw std::logic_error("relay already running");
    // A checkout in a private folder (mode 700) is out of the unprivileged user's reach.
    const std::string binary = options_.unprivileged && ::getuid() == 0 && !UnderWine()
                                   ? copyReachableBinary(binaryDir_)
                                   : std::string(SIPRELAY_BINARY);
    int consolePipe[2] = {-1, -1};
    if (options_.consoleReaderGone && ::pipe(consolePipe) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // Closed before the child starts, so that its first console write finds no reader.
    if (consolePipe[0] >= 0) ::close(consolePipe[0]);
    pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        const std::string& folder =
            options_.startFolder.empty() ? dir_.path() : options_.startFolder;
        if (::chdir(folder.c_str()) != 0) ::_exit(127);
        redirect(outputDir_.file("console.txt"), STDOUT_FILENO);
        if (consolePipe[1] >= 0) ::dup2(consolePipe[1], STDOUT_FILENO);
        redirect(outputDir_.file("stderr.txt"), STDERR_FILENO);
        int devNull = ::open("/dev/null", O_RDONLY);
        if (devNull >= 0) ::dup2(devNull, STDIN_FILENO);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);  // as a shell starts a program, whatever this process ignores
        // As a service runs, without root's power to read every file.
        if (options_.unprivileged && ::getuid() == 0) {
            constexpr uid_t kNobody = 65534;
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
                ::_exit(126);
            }
        }
        if (options_.ignoreStopSignals) {
            ::signal(SIGINT, SIG_IGN);
            ::signal(SIGQUIT, SIG_IGN);
        }
        std::vector<std::string> command;
        if (UnderWine()) {
            // No message box may wait for a click: without a display it returns at once.
            ::unsetenv("DISPLAY");
            const char* exe = std::getenv("SIPRELAY_EXE");
            command = {std::getenv("SIPRELAY_LAUNCHER"), exe != nullptr ? exe : "siprelay.exe"};
        } else {
            command = {binary};
        }
        for (const std::string& arg : options_.args) {
            command.push_back(arg == "{dir}" ? HostPath(dir_.path()) : arg);
        }
        std::vector<char*> argv;
        for (std::string& word : command) argv.push_back(word.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    if (consolePipe[1] >= 0) ::close(consolePipe[1]);
    pid_ = child;
}

namespace {

// A Windows program writes its console and stderr with CR LF line ends; they read as LF.
std::string foldedForWine(std::string text) {
    if (!UnderWine()) return text;
    std::string folded;
    folded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        folded.push_back(text[i]);
    }
    return folded;
}

}  // namespace

std::string RelayProcess::console() const {
    return foldedForWine(outputDir_.read("console.txt"));
}

std::string RelayProcess::errors() const {
    return foldedForWine(outputDir_.read("stderr.txt"));
}

std::string HostPath(const std::string& path) {
    // wine shows the Linux file system as drive Z:.
    return UnderWine() ? "Z:" + path : path;
}

bool UnderWine() {
    const char* launcher = std::getenv("SIPRELAY_LAUNCHER");
    return launcher != nullptr && *launcher != '\0';
}

bool RelayProcess::waitForConsole(std::string_view text, std::chrono::milliseconds timeout) const {
    return waitForConsoleCount(text, 1, timeout);
}

bool RelayProcess::waitForConsoleCount(std::string_view text, int count,
                                       std::chrono::milliseconds timeout) const {
    return waitUntil([&] { return CountOccurrences(console(), text) >= count; }, timeout);
}

bool RelayProcess::waitReady(int starts, std::chrono::milliseconds timeout) const {
    if (!waitForConsoleCount("Server(", starts, timeout)) return false;
    if (dir_.exists("sip_log.txt") && !std::filesystem::is_directory(dir_.file("sip_log.txt"))) {
        bool logged = waitUntil(
            [&] { return CountOccurrences(log(), ": Start...\r\n") >= starts; }, timeout);
        if (!logged) return false;
    }
    return waitIdle(timeout);
}

bool RelayProcess::waitIdle(std::chrono::milliseconds timeout) const {
    // A thread that waits for another process (wine's server) looks asleep while the work goes
    // on: asleep with the same processor time for five looks, 50 ms apart, counts as idle.
    constexpr int kQuietLooks = 5;
    long long lastTicks = -1;
    int quiet = 0;
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline && pid_ > 0) {
        const long long ticks = timeIfAllThreadsAsleep(pid_);
        quiet = ticks >= 0 && ticks == lastTicks ? quiet + 1 : 0;
        if (quiet >= kQuietLooks) return true;
        lastTicks = ticks;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

int RelayProcess::boundUdpPort() const {
    if (pid_ <= 0) return -1;
    // The socket's inode from the process's descriptors, then its local port from the table of
    // UDP sockets: "sl local_address rem_address st ... inode".
    std::string fds = "/proc/" + std::to_string(pid_) + "/fd";
    std::vector<std::string> inodes;
    for (const std::string& fd : directoryEntries(fds)) {
        std::string target = std::filesystem::read_symlink(fds + "/" + fd).string();
        if (target.rfind("socket:[", 0) == 0) inodes.push_back(target.substr(8, target.size() - 9));
    }
    std::istringstream table(readWholeFile("/proc/" + std::to_string(pid_) + "/net/udp"));
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode;
        for (const std::string& own : inodes) {
            if (own == inode) return std::stoi(local.substr(local.find(':') + 1), nullptr, 16);
        }
    }
    return -1;
}

std::string RelayProcess::regUsers() const {
    const std::string file = regUsersFile();
    const std::string changes = journal();
    const std::size_t whole = changes.rfind('\n');
    if (whole == std::string::npos) return file;
    // Each line is a whole binding keyed by its first field; a journal line ending in an expiry
    // of 0 removes it. A journal line cut short (no line end) counts for nothing.
    std::map<std::string, std::string> table;
    auto apply = [&table](std::string_view text, bool removals) {
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string_view::npos) break;
            std::string line(text.substr(start, end + 1 - start));
            start = end + 1;
            const std::string name = line.substr(0, line.find(','));
            if (removals && line.ends_with(", 0\r\n")) {
                table.erase(name);
            } else {
                table[name] = line;
            }
        }
    };
    apply(file, false);
    apply(std::string_view(changes).substr(0, whole + 1), true);
    std::string merged;
    for (const auto& entry : table) merged += entry.second;
    return merged;
}

bool RelayProcess::waitForRegUsers(std::string_view text, bool holds,
                                   std::chrono::milliseconds timeout) const {
    return waitUntil([&] { return (regUsers().find(text) != std::string::npos) == holds; },
                     timeout);
}

bool RelayProcess::waitForLog(std::string_view text, std::chrono::milliseconds timeout) const {
    return waitUntil([&] { return log().find(text) != std::string::npos; }, timeout);
}

int RelayProcess::stop(int signal, std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return -1;
    ::kill(pid_, signal);
    return waitForExit(timeout);
}

int RelayProcess::waitForExit(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return -1;
    int status = 0;
    bool ended = waitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, timeout);
    if (!ended) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return -1;
    }
    pid_ = -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

std::string LoopbackSipCfg(int myPort, const std::string& msIp1, int msPort,
                           const std::string& proxyIp, int proxyPort, const std::string& msIp2) {
    return "myIp1 = 127.0.0.1\nmyIp2 = 127.0.0.2\nmyPort = " + std::to_string(myPort) +
           "\nmsIp1 = " + msIp1 + "\nmsIp2 = " + msIp2 + "\nmsPort = " + std::to_string(msPort) +
           "\noutProxyAddr = " + proxyIp + "\noutProxyPort = " + std::to_string(proxyPort) + "\n";
}

int MyPortOf(std::string_view sipCfg) {
    std::istringstream lines{std::string(sipCfg)};
    std::string line;
    int port = 0;
    while (std::getline(lines, line)) {
        if (line.rfind("myPort", 0) != 0) continue;
        std::size_t equals = line.find('=');
        if (equals != std::string::npos) port = std::atoi(line.c_str() + equals + 1);
    }
    return port;
}

int CountOccurrences(std::string_view haystack, std::string_view needle) {
    if (needle.empty()) return 0;
    int count = 0;
    for (std::size_t pos = haystack.find(needle); pos != std::string_view::npos;
         pos = haystack.find(needle, pos + needle.size())) {
        ++count;
    }
    return count;
}
