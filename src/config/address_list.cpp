/*
 * Reads lists of IPv4 addresses and networks into address and mask pairs and tests addresses
 * against them. Parse splits the text on commas, spaces and tabs and hands each item to
 * readNetwork, which reads an optional prefix with readSmallNumber and the address with
 * ReadDottedQuad. The stored address has its host bits already cleared, so Contains needs only one
 * AND and one compare per network. HasLeadingZeroPart is a separate check for digit-and-dot text
 * that inet_addr would read with an octal part.
 */
#include "config/address_list.hpp"

namespace {

constexpr std::string_view kSeparators = ", \t";

// A decimal number of at most three digits (so no overflow) up to limit; false otherwise.
bool readSmallNumber(std::string_view text, std::uint32_t limit, std::uint32_t& value) {
    if (text.empty() || text.size() > 3) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return value <= limit;
}

std::uint32_t maskOfPrefix(std::uint32_t prefix) {
    // A shift by 32 is undefined in C++, so a /0 prefix is given mask 0 (it matches every
    // address); /24 gives 0xFFFFFF00.
    return prefix == 0 ? 0 : 0xFFFFFFFFu << (32 - prefix);
}

// One item: an address with an optional "/prefix". Host bits set below the prefix
// ("192.168.1.7/24") are cleared: the item names the network that holds the address.
bool readNetwork(std::string_view item, AddressList::Network& network) {
    std::size_t slash = item.find('/');
    std::uint32_t prefix = 32;
    // Without a slash, prefix stays 32; later, substr(0, npos) takes the whole item as the
    // address.
    if (slash != std::string_view::npos && !readSmallNumber(item.substr(slash + 1), 32, prefix)) {
        return false;
    }
    std::uint32_t address = 0;
    if (!ReadDottedQuad(item.substr(0, slash), address)) return false;
    network.mask = maskOfPrefix(prefix);
    network.address = address & network.mask;
    return true;
}

}  // namespace

bool ReadDottedQuad(std::string_view text, std::uint32_t& address) {
    std::uint32_t result = 0;
    for (int part = 0; part < 4; ++part) {
        // The fourth part runs to the end of the text, so "1.2.3.4.5" fails: its last part "4.5"
        // holds a dot, which readSmallNumber refuses.
        std::size_t dot = part < 3 ? text.find('.') : text.size();
        if (dot == std::string_view::npos) return false;
        std::uint32_t value = 0;
        const std::string_view number = text.substr(0, dot);
        // "010" is 10 here but 8 to a send (inet_addr): such an address is refused.
        if (number.size() > 1 && number[0] == '0') return false;
        if (!readSmallNumber(number, 255, value)) return false;
        result = (result << 8) | value;
        text = part < 3 ? text.substr(dot + 1) : std::string_view();
    }
    address = result;
    return true;
}

int AddressList::Parse(std::string_view text, std::string& badItem) {
    networks.clear();
    while (!text.empty()) {
        std::size_t start = text.find_first_not_of(kSeparators);
        if (start == std::string_view::npos) break;
        text = text.substr(start);
        std::size_t end = text.find_first_of(kSeparators);
        std::string_view item = text.substr(0, end);
        // When no separator follows, the item was the last one and the loop ends on the empty
        // text.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end);
        Network network;
        if (!readNetwork(item, network)) {
            badItem.assign(item);
            // Clearing on failure means no partial list ever survives a bad item.
            networks.clear();
            return -1;
        }
        networks.push_back(network);
    }
    return 0;
}

bool AddressList::Contains(std::uint32_t address) const {
    for (const Network& network : networks) {
        if ((address & network.mask) == network.address) return true;
    }
    return false;
}

bool HasLeadingZeroPart(std::string_view text) {
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string_view::npos) {
        return false;
    }
    for (std::size_t at = 0; at < text.size(); ++at) {
        const bool startsNumber = at == 0 || text[at - 1] == '.';
        const bool hasMoreDigits = at + 1 < text.size() && text[at + 1] != '.';
        if (startsNumber && text[at] == '0' && hasMoreDigits) return true;
    }
    return false;
}
