#include "net/udp_endpoint.hpp"

// winsock2.h must come before windows.h, which the others include.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>

#include <atomic>
#include <mutex>
#include <string_view>
#include <vector>

#include "net/win32/adapter_addresses.hpp"
#include "platform/error_report.hpp"

namespace {

std::atomic<bool> gSocketLayerStarted{false};
std::mutex gOpenSocketsLock;
std::vector<SOCKET> gOpenSockets;  // released by NetCleanup, as WSACleanup does

SOCKET socketOf(SocketHandle handle) {
    return static_cast<SOCKET>(handle);
}

sockaddr_in makeAddress(std::uint32_t hostOrderAddress, int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port & 0xFFFF));
    address.sin_addr.s_addr = htonl(hostOrderAddress);
    return address;
}

std::string socketErrorText(int error) {
    return ErrnoText(error);
}

// Resolves a host name as the relay always has: the name first, then once more through the
// official (canonical) name of the first answer. Both look-ups must succeed.
int resolveHostName(const std::string& name, in_addr& result) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* first = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &first) != 0 || first == nullptr) return -2;
    std::string official = first->ai_canonname != nullptr ? first->ai_canonname : name;
    freeaddrinfo(first);
    hints.ai_flags = 0;
    addrinfo* second = nullptr;
    if (getaddrinfo(official.c_str(), nullptr, &hints, &second) != 0 || second == nullptr) {
        return -2;
    }
    result = reinterpret_cast<sockaddr_in*>(second->ai_addr)->sin_addr;
    freeaddrinfo(second);
    return 0;
}

// Waits up to waitMs (-1: without end) until sock can be read: 1; the time passed: 0; the
// wake-up socket became readable and was drained: kWokenUp. A failed wait counts as readable:
// the receive that follows finds out.
int waitReadable(SOCKET sock, SOCKET wake, int waitMs) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(sock, &readable);
    if (wake != INVALID_SOCKET) FD_SET(wake, &readable);
    timeval timeout{waitMs / 1000, (waitMs % 1000) * 1000};
    int ready = ::select(0, &readable, nullptr, nullptr, waitMs < 0 ? nullptr : &timeout);
    if (ready == 0) return 0;
    if (ready < 0 || FD_ISSET(sock, &readable) || wake == INVALID_SOCKET) return 1;
    char drain[64];
    while (::recv(wake, drain, sizeof drain, 0) > 0) {
    }
    return kWokenUp;
}

void setNonBlocking(SOCKET sock) {
    u_long on = 1;
    ::ioctlsocket(sock, FIONBIO, &on);
}

#ifndef SIO_UDP_NETRESET
#define SIO_UDP_NETRESET _WSAIOW(IOC_VENDOR, 15)  // not in every SDK's headers
#endif

// Windows reports an ICMP port-unreachable from a phone that went away (WSAECONNRESET) and an
// ICMP time-exceeded from a routing loop out there (WSAENETRESET) as a failure of the next
// receive; a relay must not stumble over either.
void ignoreIcmpErrors(SOCKET sock) {
    for (DWORD control : {static_cast<DWORD>(SIO_UDP_CONNRESET),
                          static_cast<DWORD>(SIO_UDP_NETRESET)}) {
        BOOL report = FALSE;
        DWORD returned = 0;
        ::WSAIoctl(sock, control, &report, sizeof report, nullptr, 0, &returned, nullptr,
                   nullptr);
    }
}

// Without it another program of the same user could bind the relay's port on one address
// (SO_REUSEADDR) and read the datagrams meant for the relay.
void bindExclusively(SOCKET sock) {
    BOOL exclusive = TRUE;
    ::setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                 sizeof exclusive);
}

}  // namespace

int NetStartup() {
    WSADATA data{};
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return -1;
    gSocketLayerStarted = true;
    return 0;
}

void NetCleanup() {
    if (!gSocketLayerStarted) return;
    {
        std::lock_guard<std::mutex> guard(gOpenSocketsLock);
        for (SOCKET sock : gOpenSockets) ::closesocket(sock);
        gOpenSockets.clear();
    }
    ::WSACleanup();
    gSocketLayerStarted = false;
}

int InitTcp(int port, SocketHandle& sock) {
    SOCKET created = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (created == INVALID_SOCKET) {
        int error = ::WSAGetLastError();
        ReportError("InitTcp: socket()...", "Error #" + std::to_string(error) +
                                                " occurred while creating socket!! (" +
                                                socketErrorText(error) + ")");
        return -3;
    }
    {
        std::lock_guard<std::mutex> guard(gOpenSocketsLock);
        gOpenSockets.push_back(created);
    }
    bindExclusively(created);
    sockaddr_in bindAddress = makeAddress(INADDR_ANY, port);
    if (::bind(created, reinterpret_cast<sockaddr*>(&bindAddress), sizeof bindAddress) != 0) {
        int error = ::WSAGetLastError();
        ReportError("Server: bind()...", "Error #" + std::to_string(error) +
                                             " occurred while bind socket! port=[" +
                                             std::to_string(port) + "] (" +
                                             socketErrorText(error) + ")");
        return -4;
    }
    setNonBlocking(created);
    ignoreIcmpErrors(created);
    sock = static_cast<SocketHandle>(created);
    return 0;
}

int OpenCopySocket(SocketHandle& sock) {
    SOCKET created = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (created == INVALID_SOCKET) {
        int error = ::WSAGetLastError();
        ReportError("OpenCopySocket: socket()...",
                    "Error #" + std::to_string(error) + " occurred while creating socket!! (" +
                        socketErrorText(error) + ")");
        return -3;
    }
    {
        std::lock_guard<std::mutex> guard(gOpenSocketsLock);
        gOpenSockets.push_back(created);
    }
    setNonBlocking(created);
    sock = static_cast<SocketHandle>(created);
    return 0;
}

int ConnectCopySocket(SocketHandle sock, Ipv4Address address, int port) {
    sockaddr_in receiver = makeAddress(address, port);
    if (::connect(socketOf(sock), reinterpret_cast<sockaddr*>(&receiver), sizeof receiver) == 0) {
        return 0;
    }
    const int error = ::WSAGetLastError();
    return error != 0 ? error : WSAENETUNREACH;
}

int SendCopies(SocketHandle sock, std::span<const GatheredDatagram> datagrams) {
    // One send per datagram, its two parts gathered by the send itself.
    int sent = 0;
    for (const GatheredDatagram& datagram : datagrams) {
        WSABUF parts[2] = {
            {static_cast<ULONG>(datagram.head.size()), const_cast<char*>(datagram.head.data())},
            {static_cast<ULONG>(datagram.body.size()), const_cast<char*>(datagram.body.data())}};
        DWORD bytes = 0;
        if (::WSASend(socketOf(sock), parts, 2, &bytes, 0, nullptr, nullptr) == 0 &&
            bytes == datagram.head.size() + datagram.body.size()) {
            ++sent;
        }
    }
    return sent;
}

void SendBatch(SocketHandle sock, std::span<const OutgoingDatagram> datagrams,
               std::span<int> results) {
    for (std::size_t i = 0; i < datagrams.size(); ++i) {
        const OutgoingDatagram& datagram = datagrams[i];
        results[i] = SendToAddress(sock, datagram.to.address, datagram.to.port,
                                   datagram.bytes.data(), static_cast<int>(datagram.bytes.size()));
    }
}

int ReceiveData(SocketHandle sock, ReceivedDatagram& datagram, int waitMs, WakeChannel* wake) {
    const SOCKET wakeSocket =
        wake != nullptr && wake->waitHandle() != kNoSocket ? socketOf(wake->waitHandle())
                                                           : INVALID_SOCKET;
    sockaddr_in from{};
    int received = 0;
    for (;;) {
        int addressLength = sizeof from;
        // The socket does not block: under load a datagram is nearly always queued, and the
        // wait below then costs nothing. The buffer's size decides what is too long.
        received = ::recvfrom(socketOf(sock), datagram.data(), datagram.capacity(), 0,
                              reinterpret_cast<sockaddr*>(&from), &addressLength);
        if (received != SOCKET_ERROR) break;
        const int error = ::WSAGetLastError();
        // A datagram longer than the buffer is cut and reported; the rest of it is discarded.
        // Its sender is known, its real length is not.
        if (error == WSAEMSGSIZE) {
            datagram.srcPeer.address = ntohl(from.sin_addr.s_addr);
            datagram.srcPeer.port = ntohs(from.sin_port);
            FormatDottedAddress(datagram.srcPeer.address, datagram.srcAddress);
            datagram.srcPort = datagram.srcPeer.port;
            datagram.length = 0;
            return kDatagramTooLong;
        }
        // An ICMP error reported late (should the socket option above be missing): the socket
        // works, and the next datagram may already be waiting.
        if (error == WSAECONNRESET || error == WSAENETRESET) continue;
        if (error != WSAEWOULDBLOCK) return -1;
        if (waitMs == kNoWait) return kNothingWaiting;
        const int waited = waitReadable(socketOf(sock), wakeSocket, waitMs);
        if (waited == kWokenUp) return kWokenUp;
        if (waited == 0) return kNothingWaiting;
    }
    if (received <= 0) return received;
    datagram.srcPeer.address = ntohl(from.sin_addr.s_addr);
    datagram.srcPeer.port = ntohs(from.sin_port);
    FormatDottedAddress(datagram.srcPeer.address, datagram.srcAddress);
    datagram.srcPort = datagram.srcPeer.port;
    datagram.length = received;
    return received;
}

// Windows has no receive of many datagrams in one call that a plain socket offers (the
// registered I/O extension needs a socket, buffers and queues of its own): one receive per
// datagram, the first waiting, the rest only taking what is queued.
int ReceiveBatch(SocketHandle sock, ReceivedBatch& batch, int waitMs, WakeChannel* wake) {
    int taken = 0;
    while (taken < batch.size()) {
        const int result = ReceiveData(sock, batch.at(taken), taken == 0 ? waitMs : kNoWait, wake);
        if (result < 0 && result != kDatagramTooLong) return taken > 0 ? taken : result;
        batch.setResult(taken++, result);
    }
    return taken;
}

int ResolveAddress(const std::string& address, Ipv4Address& result) {
    // An empty name would resolve to this host here; it names no destination.
    if (address.empty()) return -2;
    in_addr destination{};
    // inet_addr's all-ones failure value is also 255.255.255.255, which is therefore taken as a
    // host name, as it always has been.
    unsigned long dotted = ::inet_addr(address.c_str());
    if (dotted != INADDR_NONE) {
        destination.s_addr = dotted;
    } else if (resolveHostName(address, destination) != 0) {
        return -2;
    }
    result = ntohl(destination.s_addr);
    return 0;
}

int SendToAddress(SocketHandle sock, Ipv4Address address, int port, const char* data,
                  int length) {
    if (length < 0) return -1;
    sockaddr_in destination = makeAddress(address, port);
    int sent = ::sendto(socketOf(sock), data, length, 0,
                        reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
    return sent == SOCKET_ERROR ? -1 : sent;
}

int BoundPort(SocketHandle sock) {
    sockaddr_in self{};
    int length = sizeof self;
    if (::getsockname(socketOf(sock), reinterpret_cast<sockaddr*>(&self), &length) != 0) {
        return -1;
    }
    return ntohs(self.sin_port);
}

std::vector<Ipv4Address> LocalAddresses() {
    // Every adapter's, also those the host's name does not resolve to.
    return AdapterIpv4Addresses();
}

std::vector<Ipv4Address> BroadcastAddresses() {
    return AdapterIpv4Broadcasts();
}

// A pipe cannot be waited for together with a socket here: the channel is a pair of loopback
// UDP sockets, the writing one connected to the reading one.
WakeChannel::~WakeChannel() {
    close();
}

int WakeChannel::Open() {
    close();
    SOCKET reader = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    SOCKET writer = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in loopback = makeAddress(INADDR_LOOPBACK, 0);
    int length = sizeof loopback;
    bool ok = reader != INVALID_SOCKET && writer != INVALID_SOCKET &&
              ::bind(reader, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback) == 0 &&
              ::getsockname(reader, reinterpret_cast<sockaddr*>(&loopback), &length) == 0 &&
              ::connect(writer, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback) == 0;
    if (reader != INVALID_SOCKET) readEnd_ = static_cast<SocketHandle>(reader);
    if (writer != INVALID_SOCKET) writeEnd_ = static_cast<SocketHandle>(writer);
    if (!ok) {
        close();
        return -1;
    }
    setNonBlocking(reader);
    return 0;
}

void WakeChannel::Signal() {
    if (writeEnd_ == kNoSocket) return;
    const char wakeByte = 1;
    ::send(socketOf(writeEnd_), &wakeByte, 1, 0);
}

void WakeChannel::close() {
    if (readEnd_ != kNoSocket) ::closesocket(socketOf(readEnd_));
    if (writeEnd_ != kNoSocket) ::closesocket(socketOf(writeEnd_));
    readEnd_ = writeEnd_ = kNoSocket;
}
