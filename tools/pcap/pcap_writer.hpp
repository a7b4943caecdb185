#pragma once

#include <cstdio>

#include "traffic_log_reader.hpp"

// A classic pcap file (a 24-byte file header, then a 16-byte record header per packet) of raw
// IPv4 packets (link type 101), each an IPv4 header, a UDP header and the datagram. Written by
// hand: the format is small and fixed, and it keeps the tool free of libraries.
class PcapWriter {
  public:
    explicit PcapWriter(std::FILE* out) : out_(out) {}

    // Writes the file header; false when the write fails.
    bool Begin();
    // Writes one packet; false when the write fails.
    bool Write(const LogPacket& packet);

  private:
    std::FILE* out_;
    std::uint16_t nextId_ = 1;
};
