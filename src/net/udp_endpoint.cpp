#include "net/udp_endpoint.hpp"

#include <charconv>

// What every host's socket layer shares.

// Written without the C library's locale machinery: it runs for every datagram received.
void FormatDottedAddress(Ipv4Address address, std::string& text) {
    text.clear();
    for (int shift = 24; shift >= 0; shift -= 8) {
        if (shift != 24) text.push_back('.');
        char digits[4];
        const unsigned part = (address >> shift) & 0xFF;
        text.append(digits, std::to_chars(digits, digits + sizeof digits, part).ptr);
    }
}

// A send by name is a resolution and a send by number.
int SendData(SocketHandle sock, const std::string& address, int port, const char* data,
             int length) {
    Ipv4Address destination = 0;
    if (ResolveAddress(address, destination) != 0) return -2;
    return SendToAddress(sock, destination, port, data, length);
}
