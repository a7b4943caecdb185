#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "net/udp_endpoint.hpp"

struct HepSettings;

// A live copy of the relay's SIP traffic for a capture collector (Homer, sngrep -L), in HEP
// version 3 over UDP: one packet for every SIP datagram received and logged, one for every
// datagram sent (forwards and the relay's own answers). The copies leave from a socket of their
// own that never blocks, together at the end of each burst, so a collector that is slow or gone
// costs nothing but the lost copies.

// ---- Deciding: the bytes of a copy.

// One datagram as a copy carries it: who sent it to whom, when, and its bytes unchanged.
struct HepPacket {
    Ipv4Address srcAddress = 0;
    int srcPort = 0;
    Ipv4Address dstAddress = 0;
    int dstPort = 0;
    std::int64_t seconds = 0;  // the time of receipt or send, since the epoch
    int microseconds = 0;
    std::uint32_t agentId = 0;
    std::string_view payload;
};

// The largest SIP datagram a copy can carry: a HEP3 packet's length is 16 bits, and it must fit
// one UDP datagram over IPv4.
constexpr std::size_t kLargestHepPayload = kLargestUdpPayload - 93 - 6;

// Writes the HEP3 packet's header into out: everything EncodeHep3 writes before the datagram,
// its total length counting the datagram. False, with out empty, when the payload is too long.
bool EncodeHep3Head(const HepPacket& packet, std::string& out);

// Writes the HEP3 packet into out: "HEP3", the total length (16 bits, big-endian), then chunks of
// vendor 0, type and length (16 bits each, the length counting the 6-byte chunk header) and
// data: IP family (IPv4), IP protocol (UDP), source and destination address and port, the time
// in seconds and microseconds, protocol type (SIP), the capture agent id (32 bits) and the
// datagram. False, with out empty, when the payload is longer than kLargestHepPayload.
bool EncodeHep3(const HepPacket& packet, std::string& out);

// ---- Doing.

// Opens the copy's socket when the settings turn the copy on. The relay's side of every copy is
// relayAddress and relayPort. 0, or -1 when the socket cannot be opened (reported).
int StartHepCopy(const HepSettings& settings, Ipv4Address relayAddress, int relayPort);

// How long the bytes given to a copy stay as they are: until the burst's copies have left (a
// datagram of the burst's receive, an answer the burst holds), so that the copy refers to them
// instead of copying them, or only during the call.
enum class CopiedBytes { KeptForTheBurst, Transient };

// Copies a datagram the relay received and logs with a method. The copy is made now, with the
// time of now, and leaves with the burst's other copies; it refers to the datagram's bytes, which
// the burst keeps.
void CopyReceived(const ReceivedDatagram& datagram);

// Copies a datagram the relay sent to address and port, as CopyReceived does.
void CopySent(Ipv4Address address, int port, std::string_view bytes, CopiedBytes kept);

// Copies a datagram that leaves with the burst's end as its send `send`: the copy leaves only
// when that send succeeded.
void CopyPendingSend(Ipv4Address address, int port, std::string_view bytes, CopiedBytes kept,
                     std::size_t send);

// Sends the copies of the burst, together; called at the end of each burst with the results of
// its sends (results[i] for send i, below 0 when it failed).
void SendHeldCopies(std::span<const int> results = {});

// Reports the copies lost since the last report, on the console and in the traffic log; at most
// once a minute unless atStop.
void ReportLostCopies(bool atStop);
