#include "net/win32/adapter_addresses.hpp"

// winsock2.h must come before windows.h, which iphlpapi.h includes.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

namespace {

// Calls visit with each IPv4 unicast address of each adapter, in host byte order, and its on-link
// prefix length.
template <typename Visit>
void forEachUnicast(Visit visit) {
    std::vector<unsigned char> buffer;
    ULONG size = 16 * 1024;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    // The list can grow between the call that sizes it and the call that reads it.
    for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        result = ::GetAdaptersAddresses(
            AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
            nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (result != NO_ERROR) return;
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
         adapter = adapter->Next) {
        for (auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr;
             unicast = unicast->Next) {
            const sockaddr* address = unicast->Address.lpSockaddr;
            if (address == nullptr || address->sa_family != AF_INET) continue;
            const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(address);
            visit(static_cast<std::uint32_t>(ntohl(ipv4->sin_addr.s_addr)),
                  static_cast<unsigned>(unicast->OnLinkPrefixLength));
        }
    }
}

}  // namespace

std::vector<std::uint32_t> AdapterIpv4Addresses() {
    std::vector<std::uint32_t> addresses;
    forEachUnicast([&](std::uint32_t address, unsigned) { addresses.push_back(address); });
    return addresses;
}

std::vector<std::uint32_t> AdapterIpv4Broadcasts() {
    std::vector<std::uint32_t> addresses;
    forEachUnicast([&](std::uint32_t address, unsigned prefix) {
        // A /31 or /32 network has no broadcast address.
        if (prefix >= 31) return;
        const std::uint32_t hostBits = prefix == 0 ? 0xFFFFFFFFu : (0xFFFFFFFFu >> prefix);
        addresses.push_back(address | hostBits);
    });
    return addresses;
}
