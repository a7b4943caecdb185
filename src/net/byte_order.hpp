#pragma once

#include <cstdint>
#include <string>

// Numbers as the wire carries them, in network byte order (big-endian), appended to out: the
// headers of packets the relay's tools write (HEP copies, pcap captures).

inline void AppendBig16(std::string& out, std::uint32_t value) {
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
    out.push_back(static_cast<char>(value & 0xFF));
}

inline void AppendBig32(std::string& out, std::uint32_t value) {
    AppendBig16(out, value >> 16);
    AppendBig16(out, value & 0xFFFF);
}
