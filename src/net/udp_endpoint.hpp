#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The relay's one UDP socket: start-up and clean-up of the socket layer, opening the socket on
// every local address, receiving one datagram with its sender, and sending one datagram to a
// dotted address or a host name. Everything blocks; failures come back as result codes. The
// types below are the socket layer's own, so that no caller needs the host's socket headers.

// A socket as the host names it (a descriptor on POSIX hosts, a SOCKET on Windows).
using SocketHandle = std::intptr_t;
constexpr SocketHandle kNoSocket = -1;

// An IPv4 address as a number in host byte order (127.0.0.1 is 0x7F000001).
using Ipv4Address = std::uint32_t;

// A sender's address and port exactly as the receive gave them; an answer goes back to it.
struct PeerAddress {
    Ipv4Address address = 0;
    int port = 0;
};

// A private channel that ends a receive's wait from another thread when no datagram will come
// (the stop's wake-up datagram could not be sent to the relay's own socket).
class WakeChannel {
  public:
    WakeChannel() = default;
    ~WakeChannel();
    WakeChannel(const WakeChannel&) = delete;
    WakeChannel& operator=(const WakeChannel&) = delete;

    // 0 when the channel is open, -1 when it cannot be made (the waits then end only by datagram).
    int Open();
    // Ends the current or the next wait of ReceiveData. Safe from any thread.
    void Signal();

    // The end a wait watches, kNoSocket while the channel is closed.
    SocketHandle waitHandle() const { return readEnd_; }

  private:
    void close();

    SocketHandle readEnd_ = kNoSocket;
    SocketHandle writeEnd_ = kNoSocket;
};

// 0 when the socket layer is started or was started already; -1 when it cannot start.
int NetStartup();

// Releases every socket that InitTcp opened; does nothing before a successful NetStartup.
void NetCleanup();

// Opens a UDP socket bound to port (its low 16 bits) on every local address.
// 0 and the socket in sock; -3 when it cannot be created, -4 when it cannot be bound. Both
// failures are reported to the user before the result is returned.
int InitTcp(int port, SocketHandle& sock);

// The largest UDP payload over IPv4: 65535 less the IPv4 and UDP headers.
constexpr int kLargestUdpPayload = 65507;

// One received datagram and its sender, in a buffer sized once for the largest datagram taken
// and reused for every receive, so that a larger limit costs nothing per datagram.
class ReceivedDatagram {
  public:
    // The buffer's bytes are left as they are until a receive writes them: a batch of large
    // buffers costs memory only as far as datagrams fill it.
    explicit ReceivedDatagram(int capacity)
        : buffer_(std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(capacity))),
          capacity_(capacity) {}

    std::string_view bytes() const { return {buffer_.get(), static_cast<std::size_t>(length)}; }
    char* data() { return buffer_.get(); }
    int capacity() const { return capacity_; }

    // The bytes received; for a datagram longer than the capacity (kDatagramTooLong), its real
    // length where the host tells it, else 0.
    int length = 0;
    std::string srcAddress;  // the sender as dotted-quad text
    int srcPort = 0;
    PeerAddress srcPeer;  // the sender exactly as the receive gave it

  private:
    std::unique_ptr<char[]> buffer_;
    int capacity_ = 0;
};

// ReceiveData's results besides a length.
constexpr int kWokenUp = -100;  // the wait was ended through the wake-up channel
// A datagram longer than the buffer, which was discarded; its sender is filled in. Unlike -1 it
// says nothing about the socket, which works.
constexpr int kDatagramTooLong = -101;
constexpr int kNothingWaiting = -102;  // no datagram came within the wait

// How long ReceiveData waits for a datagram when none is queued, in milliseconds.
constexpr int kNoWait = 0;
constexpr int kWaitForever = -1;

// Receives one datagram of at most datagram.capacity() bytes, waiting up to waitMs for it when
// none is queued. Returns its length (above 0) with the sender filled in; 0 for an empty
// datagram; kDatagramTooLong; kNothingWaiting; kWokenUp when wake (null for none) is signalled
// during the wait; -1 when the receive itself failed. A queued datagram always goes first.
int ReceiveData(SocketHandle sock, ReceivedDatagram& datagram, int waitMs,
                WakeChannel* wake = nullptr);

// The most datagrams one ReceiveBatch takes: a burst's worth.
constexpr int kReceiveBatch = 64;

// The datagrams one receive takes, each in a buffer of its own, so that all of them stay as
// received until the next receive: a burst reads them, and its copies and answers refer to them.
class ReceivedBatch {
  public:
    // count buffers of capacity bytes each.
    ReceivedBatch(int capacity, int count = kReceiveBatch) {
        datagrams_.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) datagrams_.emplace_back(capacity);
        results_.assign(static_cast<std::size_t>(count), 0);
    }

    int size() const { return static_cast<int>(datagrams_.size()); }
    ReceivedDatagram& at(int i) { return datagrams_[static_cast<std::size_t>(i)]; }
    // The i-th datagram's result, as ReceiveData gives one: its length (above 0), 0 for an
    // empty datagram, or kDatagramTooLong.
    int result(int i) const { return results_[static_cast<std::size_t>(i)]; }
    void setResult(int i, int result) { results_[static_cast<std::size_t>(i)] = result; }

  private:
    std::vector<ReceivedDatagram> datagrams_;
    std::vector<int> results_;
};

// Receives up to batch.size() datagrams with as few system calls as the host allows (one
// recvmmsg on Linux, one receive per datagram elsewhere), waiting up to waitMs for the first
// when none is queued and never for more. Returns how many were taken (each with its result in
// the batch), or as ReceiveData: kNothingWaiting, kWokenUp, -1 when the receive failed.
int ReceiveBatch(SocketHandle sock, ReceivedBatch& batch, int waitMs, WakeChannel* wake = nullptr);

// The address as dotted-quad text ("192.168.1.20"), as the relay shows and logs senders.
void FormatDottedAddress(Ipv4Address address, std::string& text);

// Reads a destination as SendData does: inet_addr's dotted forms (also shortened, octal and hex
// ones such as "127.1" or "0x7f000001"), else a host-name look-up. 0 with the address, or -2
// when the name cannot be resolved.
int ResolveAddress(const std::string& address, Ipv4Address& result);

// Sends length bytes to a numeric address and port (its low 16 bits): bytes sent or -1.
int SendToAddress(SocketHandle sock, Ipv4Address address, int port, const char* data, int length);

// Sends length bytes to a peer exactly as a receive gave it: bytes sent or -1.
inline int SendToPeer(SocketHandle sock, const PeerAddress& peer, const char* data, int length) {
    return SendToAddress(sock, peer.address, peer.port, data, length);
}

// One datagram of a batch sent on the relay's socket: where to, and its bytes.
struct OutgoingDatagram {
    PeerAddress to;
    std::string_view bytes;
};

// Sends the datagrams in order with as few system calls as the host allows (sendmmsg on Linux,
// one send per datagram elsewhere). Each datagram's result goes to results[i] as SendToAddress
// gives it: the bytes sent, or -1 when its send failed; a failed one does not stop the rest.
void SendBatch(SocketHandle sock, std::span<const OutgoingDatagram> datagrams,
               std::span<int> results);

// Sends length bytes to address (dotted quad or host name) and port (its low 16 bits).
// The number of bytes sent; -1 when the send fails; -2 when the name cannot be resolved.
int SendData(SocketHandle sock, const std::string& address, int port, const char* data,
             int length);

// Opens a UDP socket for sending copies of the traffic: bound to no port of the relay's, and
// never blocking, so that a slow or missing receiver costs only the copies it does not take.
// 0 and the socket in sock, or -3 when it cannot be created (reported to the user).
int OpenCopySocket(SocketHandle& sock);

// Connects a copy socket to its receiver, so that where the host reports a receiver that is gone
// (ICMP port unreachable), a later send fails and the loss can be counted. 0, or the host's error
// code when the receiver cannot be reached now (no route to it, the network down).
int ConnectCopySocket(SocketHandle sock, Ipv4Address address, int port);

// One datagram for a copy socket in two parts, sent as one datagram without being put together
// first: the copy's own header and the bytes it copies.
struct GatheredDatagram {
    std::string_view head;
    std::string_view body;
};

// Sends the datagrams on a copy socket to its receiver, in order, with as few system calls as
// the host allows, never waiting. Where the host can (UDP segmentation on Linux), datagrams of
// the same length that follow each other go down the network stack as one and are cut into
// those datagrams at its end: the receiver gets each datagram as it would have without. Returns
// how many were sent; the rest are lost.
int SendCopies(SocketHandle sock, std::span<const GatheredDatagram> datagrams);

// The port the socket is bound to (the one the system picked, for port 0), or -1.
int BoundPort(SocketHandle sock);

// Every IPv4 address of this host's network interfaces; empty when they cannot be read.
std::vector<Ipv4Address> LocalAddresses();

// The broadcast address of every IPv4 network this host's interfaces are on.
std::vector<Ipv4Address> BroadcastAddresses();
