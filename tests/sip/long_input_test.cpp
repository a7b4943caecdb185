/*
 * Checks that the parser holds long lines and long datagrams whole, with no fixed-size work area
 * cutting them. It also follows a Via of nearly a whole datagram unchanged through GetHeader,
 * GetViaAddr and BuildResponse. Input past TagReqProc::kMaxLength is cut, and a negative length is
 * read as no bytes.
 */
#include <gtest/gtest.h>

#include <string>

#include "message_fixture.hpp"

namespace {

// Lines longer than any fixed work area are held whole.
struct LongCase {
    const char* name;
    std::string datagram;
    std::string firstLine;
    std::string method;
    Entries headers;
};

// The token makes the first line exactly 1500 characters: 7 for "INVITE " plus 1485 plus 8 for "
// SIP/2.0". The other two strings pass the 511-byte mark the case names refer to.
const std::string kLongToken(1485, 'a');
const std::string kLongName(600, 'N');
const std::string kLongLine(900, 'b');

// In the third row, the 900-byte line has no colon, so it completes no header and becomes the
// start of the next name. In the fourth row, everything after the empty line is body, however
// long, so the To inside it is never a header.
const LongCase kLongCases[] = {
    {"FirstLineOf1500Characters",
     "INVITE " + kLongToken + " SIP/2.0\r\nVia: a\r\n",
     "INVITE " + kLongToken + " SIP/2.0",
     "INVITE",
     {{"Via", "a"}}},
    {"HeaderNameOver511Bytes",
     "INVITE x SIP/2.0\r\n" + kLongName + ": v\r\n",
     "INVITE x SIP/2.0",
     "INVITE",
     {{kLongName, "v"}}},
    {"LineOver511BytesWithoutNamePrefixesNextName",
     "INVITE x SIP/2.0\r\nVia: a\r\n" + kLongLine + "\r\nKey: val\r\n\r\n",
     "INVITE x SIP/2.0",
     "INVITE",
     {{"Via", "a"}, {kLongLine + "Key", "val"}}},
    {"BodyOfMoreThanTheOldDatagramIsNoHeader",
     "INVITE x SIP/2.0\r\nVia: a\r\n\r\n" + kLongLine + "\r\nTo: <sip:1002@lan>\r\n" +
         std::string(3000, 'c'),
     "INVITE x SIP/2.0",
     "INVITE",
     {{"Via", "a"}}},
};

TEST(LongInputTest, LongLinesAreHeldWhole) {
    for (const LongCase& c : kLongCases) {
        SCOPED_TRACE(c.name);
        const TagReqProc message = ParseBytes(c.datagram);
        EXPECT_EQ(message.firstLine, c.firstLine);
        EXPECT_EQ(message.method, c.method);
        EXPECT_EQ(EntriesOf(message), c.headers);
    }
}

// A Via of about 2000 bytes goes whole through the header reads and into a response that is
// longer than a datagram.
TEST(LongInputTest, ValueOfNearlyWholeDatagramReachesResponse) {
    const std::string head = "REGISTER sip:10.0.0.1 SIP/2.0\r\nCSeq: 1 REGISTER\r\nVia: ";
    const std::string viaStart = "SIP/2.0/UDP 10.0.0.7:5080;branch=";
    // The count of 'z' bytes is 2048 minus the head, minus viaStart, minus the 2 bytes of the
    // closing "\r\n", so the datagram is exactly 2048 bytes.
    const std::string via = viaStart + std::string(2048 - head.size() - viaStart.size() - 2, 'z');
    const std::string datagram = head + via + "\r\n";
    ASSERT_EQ(datagram.size(), 2048u);
    ASSERT_GT(via.size(), 1950u);

    TagReqProc message = ParseBytes(datagram);
    std::string value;
    EXPECT_EQ(message.GetHeader("Via", value), 1);
    EXPECT_EQ(value, via);

    std::string address;
    int port = 0;
    CaptureOutput([&](std::string* out) { message.GetViaAddr(address, port, out); });
    EXPECT_EQ(address, "10.0.0.7");
    EXPECT_EQ(port, 5080);

    std::string response;
    const int length = message.BuildResponse("200", "OK", "", response);
    // 119 + 10 is the 129 bytes of fixed text in the expected response below, so the length grows
    // byte for byte with the Via.
    EXPECT_EQ(length, static_cast<int>(119 + via.size() + 10));
    EXPECT_GT(length, 2048);
    EXPECT_EQ(response, "SIP/2.0 200 OK\r\nVia: " + via +
                            "\r\nFrom: \r\nTo: ;tag=qarvimet\r\nMax-Forwards: 70\r\nContact: \r\n"
                            "Call-ID: \r\nCSeq: 1 REGISTER\r\nContent-Length: 0\r\n\r\n");
}

// Bytes past the largest UDP datagram are not read: the Via line whose line end falls beyond is
// never stored.
TEST(LongInputTest, InputLongerThanDatagramIsCut) {
    constexpr std::size_t kMax = TagReqProc::kMaxLength;
    const std::string start = "INVITE x SIP/2.0\r\nTo: t\r\nX-Pad: ";
    // The pad places the "\r\n" that ends X-Pad 8 bytes before kMax. The assert then shows
    // "\r\nVia: a\r\n" straddling the cut: Via's line end falls past kMax, so only To and X-Pad
    // are stored.
    const std::string pad(kMax - 8 - start.size(), 'p');
    const std::string datagram = start + pad + "\r\nVia: a\r\nFrom: f\r\n" + std::string(900, 'q');
    ASSERT_EQ(datagram.substr(kMax - 8, 10), "\r\nVia: a\r\n");

    const TagReqProc message = ParseBytes(datagram);
    EXPECT_EQ(message.rawLength, static_cast<int>(kMax));
    EXPECT_EQ(message.rawData, datagram.substr(0, kMax));
    EXPECT_EQ(EntriesOf(message), (Entries{{"To", "t"}, {"X-Pad", pad}}));
}

TEST(LongInputTest, NegativeLengthCountsAsZero) {
    const char bytes[] = "INVITE x SIP/2.0\r\nVia: a\r\n";
    // The pointer is valid but the length is -1, so every field, including rawData, must stay
    // empty.
    const TagReqProc message(bytes, -1);
    EXPECT_EQ(message.rawLength, 0);
    EXPECT_EQ(message.rawData, "");
    EXPECT_EQ(message.firstLine, "");
    EXPECT_EQ(message.method, "");
    EXPECT_TRUE(message.headers.empty());
}

}  // namespace
