/*
 * Starts a program as a child in a directory of its own, with stdin on /dev/null, its output in
 * files and its CPU pinned, then watches its console file for a marker, reads its CPU time and
 * peak memory from /proc, and stops it with a signal, escalating to SIGKILL. It also builds IPv4
 * addresses and bound UDP sockets. waitForMarker and stopProcess both reap the child through
 * waitpid; once waitForMarker has reaped it, pid is -1 and must not be stopped.
 */
#include "bench_support.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

bool writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The stream's state reports failure to open as well as failure to write.
    return static_cast<bool>(out);
}

void pinTo(int cpu) {
    if (cpu < 0) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (::sched_setaffinity(0, sizeof set, &set) != 0) std::perror("sched_setaffinity()");
}

pid_t startIn(const std::string& dir, const std::vector<std::string>& argv, int cpu) {
    pid_t pid = ::fork();
    // The parent gets the child's pid, or -1 when fork fails; only the child goes on.
    if (pid != 0) return pid;
    // Exit code 126 marks a failed set-up and 127 a failed exec, so the parent's wait status tells
    // them apart; _exit skips flushing stdio buffers copied from the parent.
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open("console.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // The affinity set here belongs to the child alone and carries across exec.
    pinTo(cpu);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
}

bool waitForMarker(const std::string& file, std::string_view marker, pid_t& pid,
                   std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    std::string tail;
    long offset = 0;
    while (Clock::now() < end) {
        if (std::FILE* f = std::fopen(file.c_str(), "rb")) {
            // Each pass reads only bytes past offset, and tail keeps the last marker.size() bytes,
            // so a marker split between reads is still found: with "ready", "rea" kept from one
            // read joins "dy" from the next.
            std::fseek(f, offset, SEEK_SET);
            char chunk[65536];
            std::size_t n = 0;
            while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
                tail.append(chunk, n);
                offset += static_cast<long>(n);
                if (tail.find(marker) != std::string::npos) {
                    std::fclose(f);
                    return true;
                }
                if (tail.size() > marker.size()) tail.erase(0, tail.size() - marker.size());
            }
            std::fclose(f);
        }
        int status = 0;
        // An ended child is reaped here, so the wait stops early instead of running out the
        // timeout.
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;  // reaped: nothing left to stop
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

long long cpuNanoseconds(pid_t pid) {
    std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
    long long ns = 0;
    // The first field of schedstat is time spent on the CPU in nanoseconds; an unreadable file
    // gives 0.
    schedstat >> ns;
    return ns;
}

long peakRssKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string word;
    while (status >> word) {
        // VmHWM is the peak resident set in kB; a missing line gives 0.
        if (word == "VmHWM:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
    }
    return 0;
}

int stopProcess(pid_t pid, int sig, std::chrono::milliseconds timeout) {
    ::kill(pid, sig);
    const auto end = Clock::now() + timeout;
    int status = 0;
    while (Clock::now() < end) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::fprintf(stderr, "process %d did not stop; killed\n", static_cast<int>(pid));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return status;
}

sockaddr_in addressOf(const char* ip, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

int boundSocket(const char* ip, int port) {
    // SOCK_CLOEXEC keeps these sockets out of children started by startIn.
    int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return -1;
    // The kernel may cap the requested buffer, and the setsockopt result goes unchecked.
    int size = 4 * 1024 * 1024;
    ::setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in a = addressOf(ip, port);
    if (::bind(sock, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        std::fprintf(stderr, "load_bench: bind(%s:%d) failed: %s\n", ip, port,
                     std::strerror(errno));
        ::close(sock);
        return -1;
    }
    return sock;
}

