#pragma once

#include <cstdint>
#include <vector>

// Every IPv4 unicast address of every network adapter of this host, as numbers in host byte
// order; empty when they cannot be read. Kept apart from the socket layer's header: the adapter
// headers of Windows name a type of their own Ipv4Address.
std::vector<std::uint32_t> AdapterIpv4Addresses();

// The broadcast address of every network an adapter's IPv4 unicast address is on (its on-link
// prefix); empty when they cannot be read.
std::vector<std::uint32_t> AdapterIpv4Broadcasts();
