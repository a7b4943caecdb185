#include "watch/hep_copy.hpp"

#include <chrono>
#include <cstdio>
#include <vector>

#include "config/relay_settings.hpp"
#include "watch/source_counts.hpp"
#include "watch/traffic_log.hpp"
#include "net/byte_order.hpp"
#include "platform/error_report.hpp"
#include "watch/metrics.hpp"

namespace {

// Chunk types of the HEP3 format, vendor 0 (the generic chunks).
enum HepChunk : std::uint16_t {
    kIpFamily = 0x01,
    kIpProtocol = 0x02,
    kSourceIpv4 = 0x03,
    kDestinationIpv4 = 0x04,
    kSourcePort = 0x07,
    kDestinationPort = 0x08,
    kSeconds = 0x09,
    kMicroseconds = 0x0a,
    kProtocolType = 0x0b,
    kAgentId = 0x0c,
    kPayload = 0x0f,
};

constexpr std::uint8_t kFamilyIpv4 = 2;
constexpr std::uint8_t kProtocolUdp = 17;
constexpr std::uint8_t kTypeSip = 1;
constexpr std::size_t kChunkHeader = 6;

void chunkHeader(std::string& out, HepChunk type, std::size_t dataLength) {
    AppendBig16(out, 0);  // vendor: generic
    AppendBig16(out, type);
    AppendBig16(out, static_cast<std::uint32_t>(kChunkHeader + dataLength));
}

void chunk8(std::string& out, HepChunk type, std::uint8_t value) {
    chunkHeader(out, type, 1);
    out.push_back(static_cast<char>(value));
}

void chunk16(std::string& out, HepChunk type, std::uint32_t value) {
    chunkHeader(out, type, 2);
    AppendBig16(out, value & 0xFFFF);
}

void chunk32(std::string& out, HepChunk type, std::uint32_t value) {
    chunkHeader(out, type, 4);
    AppendBig32(out, value);
}

// ---- The copy's socket and its losses.

struct HepCopy {
    bool on = false;
    SocketHandle sock = kNoSocket;
    Ipv4Address collector = 0;
    int collectorPort = 0;
    std::string collectorText;
    Ipv4Address relayAddress = 0;
    int relayPort = 0;
    std::uint32_t agentId = 0;
    // The copies of the burst under way, sent together at its end: each its header and the
    // datagram it copies. The texts are kept between bursts, so that their memory is reused.
    struct HeldCopy {
        std::string head;
        std::string ownBytes;    // the datagram's bytes, when they do not stay for the burst
        std::string_view bytes;  // the datagram's bytes, wherever they are
        std::size_t send;        // the burst's send it waits for, or kNoSend
    };
    static constexpr std::size_t kNoSend = static_cast<std::size_t>(-1);
    std::vector<HeldCopy> copies;
    std::vector<GatheredDatagram> datagrams;  // what SendCopies is given, rebuilt each burst
    std::size_t count = 0;
    long long lost = 0;  // since the last report
    ReportPacer reports{std::chrono::minutes(1)};
    // A collector the host cannot reach (no route yet, the network down) is tried again, at
    // most once a second, until it can be; the copies meanwhile are lost and counted.
    bool connected = false;
    int connectError = 0;
    std::chrono::steady_clock::time_point connectTriedAt{};
};
HepCopy gHep;

constexpr auto kConnectRetry = std::chrono::seconds(1);

// Connects the copy socket; says so when the collector becomes reachable or stops being so.
void connectToCollector() {
    gHep.connectTriedAt = std::chrono::steady_clock::now();
    const int error = ConnectCopySocket(gHep.sock, gHep.collector, gHep.collectorPort);
    if (error == 0) {
        if (gHep.connectError != 0) {
            const std::string line = "HEP: " + gHep.collectorText + " reached; copies go to it";
            LogLine(line);
            std::printf("%s\n", line.c_str());
        }
        gHep.connected = true;
        gHep.connectError = 0;
        return;
    }
    if (error != gHep.connectError) {
        ReportWarning("HEP: cannot reach " + gHep.collectorText + " (connect failed: " +
                      ErrnoText(error) + "); copies are lost until it can be reached");
    }
    gHep.connectError = error;
}

// Encodes the copy's header with the time of now; it leaves with the burst's other copies.
void holdCopy(HepPacket packet, CopiedBytes kept, std::size_t send = HepCopy::kNoSend) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
    packet.seconds = micros / 1000000;
    packet.microseconds = static_cast<int>(micros % 1000000);
    packet.agentId = gHep.agentId;
    if (gHep.count == gHep.copies.size()) gHep.copies.emplace_back();
    HepCopy::HeldCopy& copy = gHep.copies[gHep.count];
    if (!EncodeHep3Head(packet, copy.head)) {
        ++gHep.lost;
        ++gMetrics.hepCopiesLost;
        return;
    }
    if (kept == CopiedBytes::Transient) {
        copy.ownBytes.assign(packet.payload);
        copy.bytes = copy.ownBytes;
    } else {
        copy.bytes = packet.payload;
    }
    copy.send = send;
    ++gHep.count;
}

}  // namespace

bool EncodeHep3Head(const HepPacket& packet, std::string& out) {
    out.clear();
    if (packet.payload.size() > kLargestHepPayload) return false;
    out.append("HEP3");
    AppendBig16(out, 0);  // the total length, filled in below
    chunk8(out, kIpFamily, kFamilyIpv4);
    chunk8(out, kIpProtocol, kProtocolUdp);
    chunk32(out, kSourceIpv4, packet.srcAddress);
    chunk32(out, kDestinationIpv4, packet.dstAddress);
    chunk16(out, kSourcePort, static_cast<std::uint32_t>(packet.srcPort));
    chunk16(out, kDestinationPort, static_cast<std::uint32_t>(packet.dstPort));
    chunk32(out, kSeconds, static_cast<std::uint32_t>(packet.seconds));
    chunk32(out, kMicroseconds, static_cast<std::uint32_t>(packet.microseconds));
    chunk8(out, kProtocolType, kTypeSip);
    // 32 bits, as the format says; some senders write 16 and collectors misread them.
    chunk32(out, kAgentId, packet.agentId);
    chunkHeader(out, kPayload, packet.payload.size());
    const std::size_t total = out.size() + packet.payload.size();
    out[4] = static_cast<char>((total >> 8) & 0xFF);
    out[5] = static_cast<char>(total & 0xFF);
    return true;
}

bool EncodeHep3(const HepPacket& packet, std::string& out) {
    if (!EncodeHep3Head(packet, out)) return false;
    out.append(packet.payload);
    return true;
}

int StartHepCopy(const HepSettings& settings, Ipv4Address relayAddress, int relayPort) {
    gHep.on = false;
    if (!settings.on) return 0;
    if (OpenCopySocket(gHep.sock) != 0) return -1;
    gHep.collector = settings.address;
    gHep.collectorPort = settings.port;
    gHep.collectorText = settings.addressText + ":" + std::to_string(settings.port);
    gHep.relayAddress = relayAddress;
    gHep.relayPort = relayPort;
    gHep.agentId = settings.agentId;
    gHep.on = true;
    gHep.connected = false;
    gHep.connectError = 0;
    connectToCollector();
    return 0;
}

void CopyReceived(const ReceivedDatagram& datagram) {
    if (!gHep.on) return;
    holdCopy({datagram.srcPeer.address, datagram.srcPeer.port, gHep.relayAddress, gHep.relayPort, 0,
              0, 0, datagram.bytes()},
             CopiedBytes::KeptForTheBurst);
}

void CopySent(Ipv4Address address, int port, std::string_view bytes, CopiedBytes kept) {
    if (!gHep.on) return;
    holdCopy({gHep.relayAddress, gHep.relayPort, address, port & 0xFFFF, 0, 0, 0, bytes}, kept);
}

void CopyPendingSend(Ipv4Address address, int port, std::string_view bytes, CopiedBytes kept,
                     std::size_t send) {
    if (!gHep.on) return;
    holdCopy({gHep.relayAddress, gHep.relayPort, address, port & 0xFFFF, 0, 0, 0, bytes}, kept,
             send);
}

void SendHeldCopies(std::span<const int> results) {
    if (!gHep.on) return;
    if (!gHep.connected && std::chrono::steady_clock::now() - gHep.connectTriedAt >= kConnectRetry) {
        connectToCollector();
    }
    // A copy of a datagram whose send failed shows nothing that went out: it is dropped.
    gHep.datagrams.clear();
    for (std::size_t i = 0; i < gHep.count; ++i) {
        const HepCopy::HeldCopy& copy = gHep.copies[i];
        const bool sent = copy.send == HepCopy::kNoSend ||
                          (copy.send < results.size() && results[copy.send] >= 0);
        if (sent) gHep.datagrams.push_back({copy.head, copy.bytes});
    }
    const std::size_t copies = gHep.datagrams.size();
    if (!gHep.connected) {
        gHep.lost += static_cast<long long>(copies);
        gMetrics.hepCopiesLost += copies;
    } else if (copies > 0) {
        const int sent = SendCopies(gHep.sock, gHep.datagrams);
        gHep.lost += static_cast<long long>(copies) - sent;
        gMetrics.hepCopies += static_cast<std::uint64_t>(sent);
        gMetrics.hepCopiesLost += copies - static_cast<std::size_t>(sent);
    }
    // A copy of a huge datagram keeps no memory once it has left.
    constexpr std::size_t kKeptCopyBytes = 16 * 1024;
    for (std::size_t i = 0; i < gHep.count; ++i) {
        if (gHep.copies[i].ownBytes.capacity() > kKeptCopyBytes) {
            std::string().swap(gHep.copies[i].ownBytes);
        }
        gHep.copies[i].bytes = {};
    }
    gHep.count = 0;
    ReportLostCopies(false);
}

void ReportLostCopies(bool atStop) {
    const auto now = ReportPacer::Clock::now();
    if (gHep.lost == 0 || (!atStop && !gHep.reports.Due(now))) return;
    const std::string line = "HEP: " + std::to_string(gHep.lost) + " copies to " +
                             gHep.collectorText +
                             " lost (the collector is gone or slow, or a datagram was too long)";
    LogLine(line);
    std::printf("%s\n", line.c_str());
    gHep.lost = 0;
    gHep.reports.Reported(now);
}
