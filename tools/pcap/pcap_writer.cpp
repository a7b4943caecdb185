#include "pcap_writer.hpp"

#include <string>

#include "net/byte_order.hpp"

namespace {

constexpr std::uint32_t kLinkTypeRawIpv4 = 101;
constexpr std::size_t kIpHeader = 20;
constexpr std::size_t kUdpHeader = 8;

// pcap's headers are in the writer's byte order (the magic number tells readers which); the
// packet's own headers are in network byte order.
void putLittle32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
void putLittle16(std::string& out, std::uint16_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>(value >> 8));
}

std::uint16_t ipChecksum(const std::string& header) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < header.size(); i += 2) {
        sum += (static_cast<std::uint8_t>(header[i]) << 8) | static_cast<std::uint8_t>(header[i + 1]);
    }
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

}  // namespace

bool PcapWriter::Begin() {
    std::string header;
    putLittle32(header, 0xA1B2C3D4);  // microsecond time stamps
    putLittle16(header, 2);
    putLittle16(header, 4);
    putLittle32(header, 0);       // time zone: the stamps are as the log gives them
    putLittle32(header, 0);       // accuracy
    putLittle32(header, 65535);   // snapshot length
    putLittle32(header, kLinkTypeRawIpv4);
    return std::fwrite(header.data(), 1, header.size(), out_) == header.size();
}

bool PcapWriter::Write(const LogPacket& packet) {
    const std::size_t udpLength = kUdpHeader + packet.payload.size();
    const std::size_t ipLength = kIpHeader + udpLength;
    std::string ip;
    ip.push_back(0x45);  // IPv4, a 20-byte header
    ip.push_back(0);
    AppendBig16(ip, static_cast<std::uint32_t>(ipLength));
    AppendBig16(ip, nextId_++);
    AppendBig16(ip, 0);   // no fragments
    ip.push_back(64);  // time to live
    ip.push_back(17);  // UDP
    AppendBig16(ip, 0);   // checksum, filled in below
    AppendBig32(ip, packet.srcIp);
    AppendBig32(ip, packet.dstIp);
    const std::uint16_t checksum = ipChecksum(ip);
    ip[10] = static_cast<char>(checksum >> 8);
    ip[11] = static_cast<char>(checksum & 0xFF);
    AppendBig16(ip, static_cast<std::uint32_t>(packet.srcPort) & 0xFFFF);
    AppendBig16(ip, static_cast<std::uint32_t>(packet.dstPort) & 0xFFFF);
    AppendBig16(ip, static_cast<std::uint32_t>(udpLength));
    AppendBig16(ip, 0);  // no UDP checksum
    ip.append(packet.payload);

    std::string record;
    putLittle32(record, static_cast<std::uint32_t>(packet.seconds));
    putLittle32(record, static_cast<std::uint32_t>(packet.microseconds));
    putLittle32(record, static_cast<std::uint32_t>(ip.size()));
    putLittle32(record, static_cast<std::uint32_t>(ip.size()));
    record.append(ip);
    return std::fwrite(record.data(), 1, record.size(), out_) == record.size();
}
