#include "sip/header_table.hpp"

#include <gtest/gtest.h>

#include <string>

#include "sip/req_proc.hpp"

namespace {

std::string namesOf(const HeaderTable& table) {
    std::string names;
    for (const auto& [name, value] : table) names.append(name).append("|");
    return names;
}

TEST(HeaderTable, KeepsOneEntryPerNameInUnsignedByteOrder) {
    HeaderTable table;
    for (const char* name : {"Via", "To", "\xC3\xA9t\xC3\xA9", "CSeq", "Call-ID", "via", "", "C"}) {
        table.store(name, "1");
    }
    table.store("Via", "2");  // a later line replaces the value
    EXPECT_EQ(namesOf(table), "|C|CSeq|Call-ID|To|Via|via|\xC3\xA9t\xC3\xA9|");
    ASSERT_NE(table.find("Via"), nullptr);
    EXPECT_EQ(*table.find("Via"), "2");
    EXPECT_EQ(table.find("VIA"), nullptr);
    EXPECT_EQ(table.size(), 8u);
}

// Below and above the size at which the table starts keeping its order as names come: names in
// falling order, each stored twice, give one entry per name with its later value, walked in name
// order.
TEST(HeaderTable, ManyNamesKeepOneEntryEachInNameOrder) {
    for (int count : {5, 32, 33, 300}) {
        SCOPED_TRACE(count);
        HeaderTable table;
        for (int round = 0; round < 2; ++round) {
            for (int i = count - 1; i >= 0; --i) {
                table.store("H" + std::to_string(1000 + i), std::to_string(round));
            }
        }
        ASSERT_EQ(table.size(), static_cast<std::size_t>(count));
        std::string expected;
        for (int i = 0; i < count; ++i) expected += "H" + std::to_string(1000 + i) + "|";
        EXPECT_EQ(namesOf(table), expected);
        for (const auto& [name, value] : table) EXPECT_EQ(value, "1") << name;
        ASSERT_NE(table.find("H1000"), nullptr);
        EXPECT_EQ(table.find("H999"), nullptr);
    }
}

TEST(HeaderTable, SubscriptAddsAnEmptyEntryPlainLookupAddsNothing) {
    HeaderTable table;
    table.store("To", "t");
    EXPECT_EQ(table.find("Contact"), nullptr);
    EXPECT_EQ(table.size(), 1u);
    EXPECT_EQ(table["Contact"], "");
    EXPECT_EQ(namesOf(table), "Contact|To|");
    EXPECT_EQ(table["To"], "t");
}

// A datagram with hundreds of headers must not leave its entries held by the message that the
// receive loop reads every datagram into.
TEST(HeaderTable, MemoryHeldAfterAManyHeaderMessageIsBounded) {
    std::string many = "INVITE x SIP/2.0\r\n";
    for (int i = 0; i < 200; ++i) many += "H" + std::to_string(i) + ": v\r\n";
    const std::string ordinary = "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 10.0.0.7\r\nTo: a\r\n\r\n";
    TagReqProc kept(many.data(), static_cast<int>(many.size()));
    EXPECT_EQ(kept.headers.size(), 200u);
    kept.rawData = ordinary;
    kept.rawLength = static_cast<int>(ordinary.size());
    kept.Parse();
    EXPECT_EQ(kept.headers.size(), 2u);
    EXPECT_LE(kept.headers.held(), HeaderTable::kSpareEntries);
}

}  // namespace
