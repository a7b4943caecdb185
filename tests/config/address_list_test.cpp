/*
 * Tests AddressList on tables of cases, each with a fresh list. Lists that parse with 0 must
 * contain their inside addresses and none of their outside ones. Lists with a bad item must return
 * -1, name that item in bad, and stay empty. The cases also check which texts HasLeadingZeroPart
 * flags as holding a part a send would read as octal.
 */
#include "config/address_list.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds an address as the number Contains takes, with a as its top byte. For example, ip(10, 20,
// 0, 5) is 0x0A140005.
constexpr std::uint32_t ip(int a, int b, int c, int d) {
    return (static_cast<std::uint32_t>(a) << 24) | (static_cast<std::uint32_t>(b) << 16) |
           (static_cast<std::uint32_t>(c) << 8) | static_cast<std::uint32_t>(d);
}

TEST(AddressList, MatchesAddressesAndNetworksAtTheirEdges) {
    struct {
        const char* name;
        const char* list;
        std::vector<std::uint32_t> inside;
        std::vector<std::uint32_t> outside;
    } cases[] = {
        {"SingleAddressIsASlash32", "10.20.0.5", {ip(10, 20, 0, 5)}, {ip(10, 20, 0, 4), ip(10, 20, 0, 6)}},
        {"Slash32", "10.20.0.5/32", {ip(10, 20, 0, 5)}, {ip(10, 20, 0, 6)}},
        {"Slash31HoldsTwo", "192.168.1.4/31", {ip(192, 168, 1, 4), ip(192, 168, 1, 5)},
         {ip(192, 168, 1, 3), ip(192, 168, 1, 6)}},
        {"Slash24", "192.168.1.0/24", {ip(192, 168, 1, 0), ip(192, 168, 1, 255)},
         {ip(192, 168, 0, 255), ip(192, 168, 2, 0)}},
        {"HostBitsSetNameTheirNetwork", "192.168.1.77/24", {ip(192, 168, 1, 1)}, {ip(192, 168, 2, 1)}},
        {"Slash0IsEveryone", "0.0.0.0/0", {ip(0, 0, 0, 0), ip(255, 255, 255, 255)}, {}},
        {"CommasAndBlanksSeparate", " 192.168.1.0/24 ,10.20.0.5\t127.0.0.1,, ",
         {ip(192, 168, 1, 9), ip(10, 20, 0, 5), ip(127, 0, 0, 1)}, {ip(127, 0, 0, 2)}},
        {"EmptyListHoldsNothing", "", {}, {ip(127, 0, 0, 1)}},
    };
    for (const auto& c : cases) {
        AddressList list;
        std::string bad;
        ASSERT_EQ(list.Parse(c.list, bad), 0) << c.name << ": " << bad;
        for (std::uint32_t a : c.inside) EXPECT_TRUE(list.Contains(a)) << c.name << " " << a;
        for (std::uint32_t a : c.outside) EXPECT_FALSE(list.Contains(a)) << c.name << " " << a;
    }
}

TEST(AddressList, RefusesWhatIsNoAddressOrNetworkAndNamesIt) {
    struct {
        const char* list;
        const char* badItem;
    } cases[] = {
        {"192.168.1.0/33", "192.168.1.0/33"}, {"10.0.0.1, 256.1.1.1", "256.1.1.1"},
        {"lan", "lan"},                       {"10.0.0.1/", "10.0.0.1/"},
        {"10.0.0/24", "10.0.0/24"},           {"10.0.0.1.2", "10.0.0.1.2"},
        {"10.0.0.1/-1", "10.0.0.1/-1"},       {"localhost", "localhost"},
        {"0x7f000001", "0x7f000001"},         {"10.0.0.1/8x", "10.0.0.1/8x"},
        {"10.0.0.1;10.0.0.2", "10.0.0.1;10.0.0.2"},
        {"10.20.0.010", "10.20.0.010"},       {"192.168.01.0/24", "192.168.01.0/24"},
    };
    for (const auto& c : cases) {
        AddressList list;
        std::string bad;
        EXPECT_EQ(list.Parse(c.list, bad), -1) << c.list;
        EXPECT_EQ(bad, c.badItem) << c.list;
        EXPECT_TRUE(list.empty()) << c.list;
    }
}

// inet_addr reads a number with a leading zero as octal: such text must not be an address to the
// lists while a send reads it as another.
TEST(AddressList, FindsNumbersThatASendReadsAsOctal) {
    // The short form "127.01" counts as octal, while empty text, host names and a hex number do
    // not.
    struct {
        const char* text;
        bool octal;
    } cases[] = {
        {"10.20.0.010", true}, {"010.0.0.1", true},  {"10.0.00.1", true},
        {"127.01", true},      {"10.20.0.10", false}, {"0.0.0.0", false},
        {"10.0.0.100", false}, {"", false},           {"sip0.example.net", false},
        {"0x7f000001", false},
    };
    for (const auto& c : cases) EXPECT_EQ(HasLeadingZeroPart(c.text), c.octal) << c.text;
}

}  // namespace
