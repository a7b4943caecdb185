// The registration storm after a power cut, against a started siprelay on the loopback.
//
// N phones register within S seconds, each once, spread evenly; a phone that gets no answer
// sends its REGISTER again with RFC 3261's timing for requests other than INVITE (Timer E: after
// 0.5 s, then doubling up to 4 s) and gives up 32 s after its first send (Timer F). The phones
// share a few sockets on 127.0.5.x, each socket holding many users, as several accounts behind
// one phone do. The relay writes RegUsers.txt in a fresh directory on the local disk.
//
// Reports answered and failed phones, retransmissions, the latency from a phone's first send to
// its answer (p50, p99, max), when the last answer came, RegUsers.txt's lines after SIGINT, the
// bytes the relay wrote to its console, and the bytes it wrote to the disk during the storm
// (write_bytes of /proc/PID/io, read before the stop). With --table N, RegUsers.txt holds N
// bindings of other users before the start.
//
// Usage: storm_bench --relay PATH [--phones N] [--seconds S] [--sockets K] [--work DIR]
//                    [--load-cpu N] [--relay-cpu N] [--table N]
//                    [--sipcfg-extra "key = value\n..."]
#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <queue>
#include <string>
#include <system_error>
#include <vector>

#include "bench_support.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

constexpr int kRelayPort = 5070;
constexpr auto kTimerT1 = std::chrono::milliseconds(500);
constexpr auto kTimerT2 = std::chrono::seconds(4);
constexpr auto kTimerF = std::chrono::seconds(32);

struct Options {
    std::string relay;
    int phones = 10000;
    double seconds = 10;
    int sockets = 64;
    std::string work = "/tmp";
    int loadCpu = 0;
    int relayCpu = 1;
    std::string sipCfgExtra;
    int table = 0;
};

struct Phone {
    std::string request;
    int socket = 0;
    Clock::time_point firstSend{};
    Clock::duration interval = kTimerT1;
    bool started = false;
    bool answered = false;
    bool failed = false;
    double latencyMs = 0;
};

// A send that is due: the phone's first or a retransmission.
struct Due {
    Clock::time_point at;
    int phone;
    bool operator>(const Due& other) const { return at > other.at; }
};

std::string userOf(int phone) {
    char name[16];
    std::snprintf(name, sizeof name, "p%05d", phone);
    return name;
}

std::string registerOf(int phone, const std::string& ip, int port) {
    const std::string user = userOf(phone);
    return "REGISTER sip:127.0.0.1:5070 SIP/2.0\r\n"
           "Via: SIP/2.0/UDP " + ip + ":" + std::to_string(port) + ";branch=z9hG4bK-storm-" +
           user + ";rport\r\n"
           "Max-Forwards: 70\r\n"
           "Contact: <sip:" + user + "@" + ip + ":" + std::to_string(port) + ">\r\n"
           "To: <sip:" + user + "@127.0.0.1>\r\n"
           "From: <sip:" + user + "@127.0.0.1>;tag=s" + user + "\r\n"
           "Call-ID: storm-" + user + "@" + ip + "\r\n"
           "CSeq: 1 REGISTER\r\n"
           "Expires: 3600\r\n"
           "User-Agent: DeskPhone 2.4\r\n"
           "Content-Length: 0\r\n\r\n";
}

// The phone a 200 OK answers, from the user in its To line; -1 for anything else.
int answeredPhone(std::string_view answer) {
    if (!answer.starts_with("SIP/2.0 200 OK\r\n")) return -1;
    const std::size_t at = answer.find("\r\nTo: <sip:p");
    if (at == std::string_view::npos) return -1;
    int phone = 0;
    std::size_t i = at + 12;
    for (; i < answer.size() && answer[i] >= '0' && answer[i] <= '9'; ++i) {
        phone = phone * 10 + (answer[i] - '0');
    }
    return i < answer.size() && answer[i] == '@' ? phone : -1;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t at = std::min(values.size() - 1,
                                    static_cast<std::size_t>(p * static_cast<double>(values.size())));
    return values[at];
}

long countLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    long lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
}

long long fileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

int parseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        const std::string v = argv[i + 1];
        if (a == "--relay") o.relay = v;
        else if (a == "--phones") o.phones = std::max(1, std::atoi(v.c_str()));
        else if (a == "--seconds") o.seconds = std::max(0.0, std::atof(v.c_str()));
        else if (a == "--sockets") o.sockets = std::clamp(std::atoi(v.c_str()), 1, 250);
        else if (a == "--work") o.work = v;
        else if (a == "--load-cpu") o.loadCpu = std::atoi(v.c_str());
        else if (a == "--relay-cpu") o.relayCpu = std::atoi(v.c_str());
        else if (a == "--sipcfg-extra") o.sipCfgExtra = v;
        else if (a == "--table") o.table = std::max(0, std::atoi(v.c_str()));
        else {
            std::fprintf(stderr, "storm_bench: unknown option %s\n", a.c_str());
            return -1;
        }
    }
    if (o.relay.empty() || argc % 2 == 0) {
        std::fprintf(stderr, "usage: storm_bench --relay PATH [--phones N] [--seconds S] [...]\n");
        return -1;
    }
    return 0;
}

struct Storm {
    std::vector<Phone> phones;
    std::vector<int> sockets;
    std::priority_queue<Due, std::vector<Due>, std::greater<Due>> due;
    long retransmissions = 0;
    int settled = 0;  // answered or failed
    Clock::time_point lastAnswer{};
};

void sendDue(Storm& storm, Clock::time_point now) {
    const sockaddr_in relay = addressOf("127.0.0.1", kRelayPort);
    while (!storm.due.empty() && storm.due.top().at <= now) {
        const int index = storm.due.top().phone;
        storm.due.pop();
        Phone& phone = storm.phones[static_cast<std::size_t>(index)];
        if (phone.answered || phone.failed) continue;
        if (phone.started && now - phone.firstSend >= kTimerF) {
            phone.failed = true;
            ++storm.settled;
            continue;
        }
        ::sendto(storm.sockets[static_cast<std::size_t>(phone.socket)], phone.request.data(),
                 phone.request.size(), 0, reinterpret_cast<const sockaddr*>(&relay), sizeof relay);
        if (phone.started) {
            ++storm.retransmissions;
            phone.interval = std::min<Clock::duration>(phone.interval * 2, kTimerT2);
        } else {
            phone.started = true;
            phone.firstSend = now;
        }
        const auto next = std::min(now + phone.interval, phone.firstSend + kTimerF);
        storm.due.push({next, index});
    }
}

void receiveAnswers(Storm& storm, std::vector<pollfd>& fds, int timeoutMs) {
    if (::poll(fds.data(), fds.size(), timeoutMs) <= 0) return;
    std::array<char, 4096> buffer{};
    for (const pollfd& p : fds) {
        if ((p.revents & POLLIN) == 0) continue;
        for (;;) {
            ssize_t n = ::recv(p.fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n <= 0) break;
            const auto now = Clock::now();
            const int index = answeredPhone(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
            if (index < 0 || index >= static_cast<int>(storm.phones.size())) continue;
            Phone& phone = storm.phones[static_cast<std::size_t>(index)];
            if (phone.answered || phone.failed) continue;
            phone.answered = true;
            phone.latencyMs = Millis(now - phone.firstSend).count();
            ++storm.settled;
            storm.lastAnswer = now;
        }
    }
}

// Bindings of users other than the storm's, as RegUsers.txt holds them.
std::string tableOf(int bindings) {
    std::string table;
    table.reserve(static_cast<std::size_t>(bindings) * 80);
    for (int i = 0; i < bindings; ++i) {
        const std::string user = "t" + std::to_string(1000000 + i);
        table += user + ", 127.0.6.1, 5062, 127.0.6.1, 5062, <sip:" + user + "@127.0.0.1>, 3600\r\n";
    }
    return table;
}

// A line of /proc/PID/status in kB ("VmHWM:" is the most memory it has held), or -1.
long long statusKb(pid_t pid, const std::string& key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string word;
    while (status >> word) {
        long long value = -1;
        if (word == key && status >> value) return value;
    }
    return -1;
}

// The bytes the process has caused to be written to the disk so far, or -1.
long long writeBytes(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    long long value = -1;
    while (io >> key >> value) {
        if (key == "write_bytes:") return value;
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (parseOptions(argc, argv, o) != 0) return 2;
    o.relay = std::filesystem::absolute(o.relay).string();
    ::signal(SIGPIPE, SIG_IGN);
    pinTo(o.loadCpu);

    std::string pattern = o.work + "/siprelay-storm-XXXXXX";
    std::vector<char> dirName(pattern.begin(), pattern.end());
    dirName.push_back('\0');
    if (::mkdtemp(dirName.data()) == nullptr) {
        std::perror("mkdtemp()");
        return 1;
    }
    const std::string dir = dirName.data();
    writeFile(dir + "/SipCfg.ini", "myIp1 = 127.0.0.1\r\nmyPort = 5070\r\nmsIp1 = 127.0.0.30\r\n"
                                   "msPort = 5080\r\n" + o.sipCfgExtra);
    if (o.table > 0) writeFile(dir + "/RegUsers.txt", tableOf(o.table));

    Storm storm;
    for (int s = 0; s < o.sockets; ++s) {
        const std::string ip = "127.0.5." + std::to_string(s + 1);
        int sock = boundSocket(ip.c_str(), 0);
        if (sock < 0) return 1;
        storm.sockets.push_back(sock);
    }
    std::vector<pollfd> fds;
    for (int sock : storm.sockets) fds.push_back({sock, POLLIN, 0});

    const auto launched = Clock::now();
    pid_t pid = startIn(dir, {o.relay}, o.relayCpu);
    if (!waitForMarker(dir + "/console.txt", "Server(", pid, std::chrono::seconds(120))) {
        std::fprintf(stderr, "storm_bench: the relay did not start (see %s)\n", dir.c_str());
        return 1;
    }

    const double loadSeconds = std::chrono::duration<double>(Clock::now() - launched).count();
    storm.phones.resize(static_cast<std::size_t>(o.phones));
    const auto start = Clock::now() + std::chrono::milliseconds(100);
    const auto spread = std::chrono::duration<double>(o.seconds);
    for (int i = 0; i < o.phones; ++i) {
        Phone& phone = storm.phones[static_cast<std::size_t>(i)];
        phone.socket = i % o.sockets;
        sockaddr_in self{};
        socklen_t length = sizeof self;
        ::getsockname(storm.sockets[static_cast<std::size_t>(phone.socket)],
                      reinterpret_cast<sockaddr*>(&self), &length);
        char ip[INET_ADDRSTRLEN] = "";
        ::inet_ntop(AF_INET, &self.sin_addr, ip, sizeof ip);
        phone.request = registerOf(i, ip, ntohs(self.sin_port));
        const auto offset = std::chrono::duration_cast<Clock::duration>(spread * i / o.phones);
        storm.due.push({start + offset, i});
    }

    const long long writtenAtStart = writeBytes(pid);
    while (storm.settled < o.phones) {
        const auto now = Clock::now();
        sendDue(storm, now);
        int timeoutMs = 50;
        if (!storm.due.empty()) {
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(storm.due.top().at - now);
            timeoutMs = static_cast<int>(std::clamp<long long>(wait.count(), 0, 50));
        }
        receiveAnswers(storm, fds, timeoutMs);
    }

    const long long writtenInStorm = writeBytes(pid) - writtenAtStart;
    const long long peakKb = statusKb(pid, "VmHWM:");
    const int status = stopProcess(pid, SIGINT, std::chrono::seconds(60));
    const long fileLines = countLines(dir + "/RegUsers.txt");
    const long long consoleBytes = fileSize(dir + "/console.txt");

    std::vector<double> latencies;
    int answered = 0;
    int failed = 0;
    for (const Phone& phone : storm.phones) {
        if (phone.answered) {
            ++answered;
            latencies.push_back(phone.latencyMs);
        }
        failed += phone.failed ? 1 : 0;
    }
    std::printf("| storm (phones, over) | table before | answered | failed | retransmissions | "
                "p50 | p99 | max | all answered after | RegUsers.txt lines | console written | "
                "disk writes in the storm |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    std::printf("| %d over %.0f s | %d | %d | %d | %ld | %.1f ms | %.1f ms | %.1f ms | %.2f s | %ld | "
                "%.1f MB | %.2f MB |\n",
                o.phones, o.seconds, o.table, answered, failed, storm.retransmissions,
                percentile(latencies, 0.50), percentile(latencies, 0.99),
                percentile(latencies, 1.0), std::chrono::duration<double>(storm.lastAnswer - start).count(),
                fileLines, static_cast<double>(consoleBytes) / 1e6,
                static_cast<double>(writtenInStorm) / 1e6);
    std::printf("start with the table: %.2f s; most memory held: %.1f MB\n", loadSeconds,
                static_cast<double>(peakKb) / 1024);
    const bool stoppedCleanly = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!stoppedCleanly) std::fprintf(stderr, "storm_bench: the relay did not stop cleanly\n");
    std::error_code ignored;
    if (stoppedCleanly) std::filesystem::remove_all(dir, ignored);
    for (int sock : storm.sockets) ::close(sock);
    return stoppedCleanly && failed == 0 ? 0 : 1;
}
