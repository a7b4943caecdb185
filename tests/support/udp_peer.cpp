#include "support/udp_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

sockaddr_in loopbackAddress(const std::string& address, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) {
        throw std::runtime_error("not an IPv4 address: " + address);
    }
    // Test traffic never leaves the machine.
    if ((ntohl(a.sin_addr.s_addr) >> 24) != 127) {
        throw std::runtime_error("test peers use 127.0.0.0/8 only: " + address);
    }
    return a;
}

}  // namespace

UdpPeer::UdpPeer(const std::string& address, int port) : address_(address) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket() failed");
    // A 4 MiB receive buffer is asked for so that bursts wait in the kernel instead of being
    // dropped. The setsockopt result is not checked.
    int size = 4 * 1024 * 1024;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in a = loopbackAddress(address, port);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd_);
        throw std::runtime_error("bind() failed for " + address + ":" + std::to_string(port));
    }
    // Reads back the bound address so that port_ holds the port the system picked when port was 0.
    socklen_t length = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(a.sin_port);
}

UdpPeer::~UdpPeer() {
    if (fd_ >= 0) ::close(fd_);
}

int UdpPeer::sendTo(const std::string& address, int port, std::string_view bytes) const {
    sockaddr_in a = loopbackAddress(address, port);
    ssize_t n =
        ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return static_cast<int>(n);
}

std::optional<UdpPeer::Datagram> UdpPeer::receive(std::chrono::milliseconds timeout) const {
    pollfd p{fd_, POLLIN, 0};
    // poll gives 0 on timeout and -1 on error, and both come out as no datagram.
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    // 65536 bytes exceed any IPv4 UDP payload, so one recvfrom takes the whole datagram, and the
    // string is then cut to its real length.
    std::string buffer(65536, '\0');
    sockaddr_in from{};
    socklen_t length = sizeof from;
    ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from),
                           &length);
    if (n < 0) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(n));
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    return Datagram{std::move(buffer), text, ntohs(from.sin_port)};
}

int FindFreeUdpPort() {
    // The probe socket closes on return, so another socket may take the port before the caller
    // binds it.
    UdpPeer probe("127.0.0.1", 0);
    return probe.port();
}

bool UdpPortFree(const std::string& address, int port) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return bound;
}

namespace {

// The bytes queued for receipt at port, summed over its sockets; -1 when the table cannot be
// read. A line of /proc/net/udp: "sl local_address rem_address st tx_queue:rx_queue ...", the
// addresses and queues in hex.
long queuedAt(int port) {
    std::ifstream table("/proc/net/udp");
    if (!table) return -1;
    std::string line;
    std::getline(table, line);  // the heading
    long queued = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        if (!(fields >> slot >> local >> remote >> state >> queues)) continue;
        const std::size_t colon = local.find(':');
        const std::size_t queueColon = queues.find(':');
        if (colon == std::string::npos || queueColon == std::string::npos) continue;
        // The port is the hex after the colon of local_address: a field ending in ":13C4" is port
        // 0x13C4 = 5060. Sockets on every address bound to that port are summed.
        if (std::stol(local.substr(colon + 1), nullptr, 16) != port) continue;
        queued += std::stol(queues.substr(queueColon + 1), nullptr, 16);
    }
    return queued;
}

}  // namespace

bool WaitUdpQueueDrained(int port, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        const long queued = queuedAt(port);
        // -1 (unreadable table) returns false at once and 0 returns true. A positive count sleeps
        // 1 ms and reads again until the deadline passes.
        if (queued <= 0) return queued == 0;
        if (std::chrono::steady_clock::now() >= end) return false;
        ::usleep(1000);
    }
}
