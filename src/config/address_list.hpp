#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A list of IPv4 addresses and networks as SipCfg.ini's access keys give it: items in CIDR form
// ("192.168.1.0/24") or single addresses ("10.20.0.5", a /32), separated by commas or blanks.
// Addresses are numbers in host byte order (127.0.0.1 is 0x7F000001).
class AddressList {
  public:
    struct Network {
        std::uint32_t address = 0;  // with the host bits cleared
        std::uint32_t mask = 0;
    };

    // Reads text into the list: 0, or -1 with the first item that is no address or network in
    // badItem (the list is then empty). An empty text gives an empty list.
    int Parse(std::string_view text, std::string& badItem);

    void Add(std::uint32_t address) { networks.push_back({address, 0xFFFFFFFFu}); }
    bool Contains(std::uint32_t address) const;
    bool empty() const { return networks.empty(); }

    std::vector<Network> networks;
};

// Reads a strict dotted quad ("192.168.1.20": four decimal numbers 0 to 255 without leading
// zeros, nothing else). True with the address; false for anything else, host names, shortened
// forms and "010" included.
bool ReadDottedQuad(std::string_view text, std::uint32_t& address);

// True for text of digits and dots (as inet_addr reads an address) in which a number has a
// leading zero, such as "10.20.0.010": a send reads that number as octal.
bool HasLeadingZeroPart(std::string_view text);
