#include "net/udp_endpoint.hpp"

// What every host's socket layer shares: a send by name is a resolution and a send by number.
int SendData(SocketHandle sock, const std::string& address, int port, const char* data,
             int length) {
    Ipv4Address destination = 0;
    if (ResolveAddress(address, destination) != 0) return -2;
    return SendToAddress(sock, destination, port, data, length);
}
