/*
 * Table-driven tests of TagReqProc's header reads: GetHeader, GetViaAddr and GetToName, plus the
 * free function ReadContactExpires. Each case wraps its own header lines in a REGISTER and parses
 * it through ParseBytes. It then checks the return code, the out values and, where the method
 * prints, the console line captured by CaptureOutput. Out values start as "left over", so the
 * cases also show that a miss overwrites them with empty text.
 */
#include <gtest/gtest.h>

#include <string>

#include "message_fixture.hpp"

namespace {

// A REGISTER whose header lines are the case's own.
std::string RegisterWith(const std::string& headerLines) {
    // The Call-ID line and the empty line after the case's lines close the header section. An
    // empty headerLines gives a message whose only header is Call-ID.
    return "REGISTER sip:10.0.0.1 SIP/2.0\r\n" + headerLines + "Call-ID: c1\r\n\r\n";
}

struct HeaderCase {
    const char* name;
    const char* headerLines;
    const char* asked;
    const char* value;
    int result;
};

// Each row gives the name asked for, the expected value and the return code: 1 when found, 0 when
// not. Lookup ignores case and any blanks or tabs before the colon, and maps compact letters to
// full names (m to Contact, L to Content-Length, t to To). When two spellings of one name appear,
// the later line wins. Names that differ by a letter never match.
const HeaderCase kHeaderCases[] = {
    {"PresentGivesWholeValue", "Expires: 3600\r\n", "Expires", "3600", 1},
    {"ValueKeepsExtraBlanks", "Expires:  60 \r\n", "Expires", " 60 ", 1},
    {"AbsentGivesEmptyText", "", "Expires", "", 0},
    {"LowerCaseNameIsTheSameName", "expires: 60\r\n", "Expires", "60", 1},
    {"UpperCaseNameIsTheSameName", "EXPIRES: 60\r\n", "Expires", "60", 1},
    {"BlankBeforeTheColonIsNoPartOfTheName", "Expires : 60\r\n", "Expires", "60", 1},
    {"CompactFormIsTheFullName", "m: <sip:a@lan>\r\n", "Contact", "<sip:a@lan>", 1},
    {"CompactFormInUpperCase", "L: 0\r\n", "content-length", "0", 1},
    {"LaterSpellingReplacesEarlier", "To: a\r\nt: b\r\n", "To", "b", 1},
    {"SimilarNameIsAnotherName", "Expiress: 60\r\n", "Expires", "", 0},
    {"ShorterNameIsAnotherName", "Expire: 60\r\n", "Expires", "", 0},
    {"TabsAndBlanksBeforeTheColon", "Expires\t : 60\r\n", "Expires", "60", 1},
    {"OneLetterThatIsNoCompactForm", "a: 60\r\n", "Expires", "", 0},
};

TEST(GetHeaderTest, LookupByNameInAnySpelling) {
    for (const HeaderCase& c : kHeaderCases) {
        SCOPED_TRACE(c.name);
        const TagReqProc message = ParseBytes(RegisterWith(c.headerLines));
        const std::size_t entriesBefore = message.headers.size();
        std::string value = "left over";
        // The value is everything after the colon's single blank, so "Expires:  60 " gives " 60 "
        // with its extra blanks kept.
        EXPECT_EQ(message.GetHeader(c.asked, value), c.result);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(message.headers.size(), entriesBefore);  // the lookup inserts nothing
    }
}

struct ViaCase {
    const char* name;
    const char* headerLines;
    const char* address;
    int port;
    int result;
};

const ViaCase kViaCases[] = {
    {"PortEndsAddressAtColon", "Via: SIP/2.0/UDP 10.0.0.7:5080;branch=x1\r\n", "10.0.0.7", 5080, 1},
    {"ViaWithoutPortStopsAtSemicolon", "Via: SIP/2.0/UDP 10.0.0.7;branch=x1;rport\r\n", "10.0.0.7",
     5060, 1},
    {"ViaWithoutPortOrParametersTakesRest", "Via: SIP/2.0/UDP 10.0.0.7\r\n", "10.0.0.7", 5060, 1},
    {"ViaWithoutPortDropsTrailingBlanksAndTabs", "Via: SIP/2.0/UDP 10.0.0.7 \t;branch=x1\r\n",
     "10.0.0.7", 5060, 1},
    {"ColonInParameterIsNoPort", "Via: SIP/2.0/UDP 10.0.0.7;branch=a:b\r\n", "10.0.0.7", 5060, 1},
    {"ColonInLaterViaOfListIsNoPort", "Via: SIP/2.0/UDP 10.0.0.7, SIP/2.0/UDP 10.0.0.9:5080\r\n",
     "10.0.0.7", 5060, 1},
    {"ListTakesFirstAddressAndPort",
     "Via: SIP/2.0/UDP 10.0.0.7:5060, SIP/2.0/UDP 10.0.0.9:5080\r\n", "10.0.0.7", 5060, 1},
    {"NoBlankGivesEmptyAddress", "Via: SIP/2.0/UDP\r\n", "", 5060, 1},
    {"PortWithoutDigitsGivesZero", "Via: SIP/2.0/UDP 10.0.0.7:abc\r\n", "10.0.0.7", 0, 1},
    {"SecondBlankStaysInAddress", "Via: SIP/2.0/UDP  10.0.0.7:5060\r\n", " 10.0.0.7", 5060, 1},
    {"ColonBeforeBlankGivesPortAndLeavesHostWhole", "Via: SIP/2.0/UDP:5070 10.0.0.7\r\n",
     "10.0.0.7", 5070, 1},
    {"ColonBeforeBlankStillStopsAtSemicolon", "Via: SIP/2.0/UDP:5070 10.0.0.7;branch=x1\r\n",
     "10.0.0.7", 5070, 1},
    // A response goes back along its Via list from the top: the proxy's Via above the caller's.
    {"TopViaLineCounts",
     "Via: SIP/2.0/UDP 10.0.0.9:5090\r\nVia: SIP/2.0/UDP 10.0.0.7:5080;branch=x1\r\n", "10.0.0.9",
     5090, 1},
    {"TopViaOfCommaListAboveAnotherLine",
     "Via: SIP/2.0/UDP 10.0.0.9:5090;branch=p, SIP/2.0/UDP 10.0.0.8\r\n"
     "Via: SIP/2.0/UDP 10.0.0.7:5080\r\n",
     "10.0.0.9", 5090, 1},
    {"ViaLineWithoutValueIsPassedOver",
     "Via: \r\nVia: SIP/2.0/UDP 10.0.0.7:5080\r\nVia: SIP/2.0/UDP 10.0.0.9:5090\r\n",
     "10.0.0.7", 5080, 1},
    {"BlankFirstValueOfALineIsPassedOver", "Via:  , SIP/2.0/UDP 10.0.0.7:5080\r\n", "10.0.0.7",
     5080, 1},
    {"PercentSignInAddressIsText", "Via: SIP/2.0/UDP 10.0.%d.7:5080\r\n", "10.0.%d.7", 5080, 1},
    {"NoViaEntry", "", "", 5060, 0},
    {"LowerCaseVia", "via: SIP/2.0/UDP 10.0.0.7:5080\r\n", "10.0.0.7", 5080, 1},
    {"CompactVia", "v: SIP/2.0/UDP 10.0.0.7:5080\r\n", "10.0.0.7", 5080, 1},
    {"CompactViaBelowFullVia", "Via: SIP/2.0/UDP 10.0.0.7:5080\r\nv: SIP/2.0/UDP 10.0.0.9\r\n",
     "10.0.0.7", 5080, 1},
};

TEST(GetViaAddrTest, AddressPortAndConsoleLine) {
    for (const ViaCase& c : kViaCases) {
        SCOPED_TRACE(c.name);
        const TagReqProc message = ParseBytes(RegisterWith(c.headerLines));
        std::string address = "left over";
        int port = -1;
        int result = -1;
        // The console text goes to the out string. The expected line is built from the row itself,
        // so even a miss prints "ViaIp: , ViaPort: 5060".
        const std::string printed = CaptureOutput(
            [&](std::string* out) { result = message.GetViaAddr(address, port, out); });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(address, c.address);
        EXPECT_EQ(port, c.port);
        EXPECT_EQ(printed, "ViaIp: " + std::string(c.address) +
                               ", ViaPort: " + std::to_string(c.port) + "\n");
    }
}

// Checks the exact console text for one common Via with a port and a branch parameter.
TEST(GetViaAddrTest, ConsoleLineOfUsualVia) {
    const TagReqProc message =
        ParseBytes(RegisterWith("Via: SIP/2.0/UDP 10.0.0.7:5080;branch=x1\r\n"));
    std::string address;
    int port = 0;
    EXPECT_EQ(CaptureOutput([&](std::string* out) { message.GetViaAddr(address, port, out); }),
              "ViaIp: 10.0.0.7, ViaPort: 5080\n");
}

struct ToCase {
    const char* name;
    const char* headerLines;
    const char* userName;
    const char* toValue;
    int result;
};

const ToCase kToCases[] = {
    {"UserPartWithDisplayNameAndTag", "To: \"Bob\" <sip:1001@10.0.0.1>;tag=b2\r\n", "1001",
     "\"Bob\" <sip:1001@10.0.0.1>;tag=b2", 1},
    {"UserPartWithoutDisplayName", "To: <sip:1002@10.0.0.1>\r\n", "1002", "<sip:1002@10.0.0.1>", 1},
    {"NoColonGivesWholeValue", "To: 1001\r\n", "1001", "1001", 1},
    {"NoUserPartKeepsColonAndRest", "To: <sip:10.0.0.1>\r\n", ":10.0.0.1>", "<sip:10.0.0.1>", 1},
    {"AtSignRightAfterColonGivesEmptyUser", "To: <sip:@10.0.0.1>\r\n", "", "<sip:@10.0.0.1>", 1},
    {"ColonInDisplayNameStartsUserThere", "To: \"a:b\" <sip:1001@10.0.0.1>\r\n", "b\" <sip:1001",
     "\"a:b\" <sip:1001@10.0.0.1>", 1},
    {"PercentSignInValueIsText", "To: <sip:%s%n@10.0.0.1>\r\n", "%s%n", "<sip:%s%n@10.0.0.1>", 1},
    {"NoToEntry", "", "", "", 0},
    {"LowerCaseTo", "to: <sip:1001@10.0.0.1>\r\n", "1001", "<sip:1001@10.0.0.1>", 1},
    {"CompactTo", "t: <sip:1001@10.0.0.1>\r\n", "1001", "<sip:1001@10.0.0.1>", 1},
};

TEST(GetToNameTest, UserNameValueAndConsoleLine) {
    for (const ToCase& c : kToCases) {
        SCOPED_TRACE(c.name);
        const TagReqProc message = ParseBytes(RegisterWith(c.headerLines));
        std::string userName = "left over";
        std::string toValue = "left over";
        int result = -1;
        const std::string printed = CaptureOutput(
            [&](std::string* out) { result = message.GetToName(userName, toValue, out); });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(userName, c.userName);
        EXPECT_EQ(toValue, c.toValue);
        // The line is printed on a miss too, with both fields empty: "ToName: , ToAcc: \n".
        EXPECT_EQ(printed, "ToName: " + std::string(c.userName) + ", ToAcc: " + c.toValue + "\n");
    }
}

// Only the expires parameter placed after the first Contact's URI counts. A parameter inside the
// angle brackets belongs to the URI, and a later Contact is never read. Text inside a quoted
// display name is skipped, and a backslash hides the byte after it. The value must start with a
// digit, and reading stops at the first non-digit, so "60abc" gives 60. "-5", "abc", an empty
// value and "*" all count as not found.
TEST(ReadContactExpires, TakesTheParameterOfTheFirstContactAfterItsUri) {
    struct {
        const char* name;
        const char* contact;
        int found;
        int expires;
    } cases[] = {
        {"AfterAngleBrackets", "<sip:1005-0x5618@127.0.0.24:5070>;expires=60", 1, 60},
        {"AmongOtherParameters", "<sip:a@lan>;+sip.instance=\"<urn:x>\";expires=90;q=1", 1, 90},
        {"NameInAnyCase", "<sip:a@lan>;Expires=30", 1, 30},
        {"BlanksAroundTheEqualsSign", "<sip:a@lan> ; expires = 45", 1, 45},
        {"ZeroRemoves", "<sip:a@lan>;expires=0", 1, 0},
        {"DisplayNameBefore", "\"Anna; expires=9\" <sip:a@lan>;expires=70", 1, 70},
        {"BareUri", "sip:a@lan;expires=80", 1, 80},
        {"UriParameterIsNotTheContacts", "<sip:a@lan;expires=5>", 0, -7},
        {"OnlyTheFirstContact", "<sip:a@lan>, <sip:b@lan>;expires=20", 0, -7},
        {"OtherParameterWithTheSamePrefix", "<sip:a@lan>;expiresx=20", 0, -7},
        {"NoParameters", "<sip:a@lan>", 0, -7},
        {"Empty", "", 0, -7},
        {"Star", "*", 0, -7},
        // A value that does not begin with a digit states no expiry: never a removal.
        {"EmptyValueIsNoParameter", "<sip:u@x>;expires=", 0, -7},
        {"WordIsNoParameter", "<sip:u@x>;expires=abc", 0, -7},
        {"SignIsNoParameter", "<sip:u@x>;expires=-5", 0, -7},
        {"DigitsThenTextReadTheDigits", "<sip:u@x>;expires=60abc", 1, 60},
        // A backslash in a quoted display name escapes exactly the byte after it.
        {"EscapedBackslashEndsTheDisplayName", "\"a\\\\\" <sip:u@x>;expires=0", 1, 0},
        {"EscapedQuoteStaysInTheDisplayName", "\"a\\\" <x>;expires=9\" <sip:u@x>;expires=30", 1,
         30},
    };
    for (const auto& c : cases) {
        // -7 is a value no row expects on success, so each miss shows that expires is left
        // untouched when 0 is returned.
        int expires = -7;
        EXPECT_EQ(ReadContactExpires(c.contact, expires), c.found) << c.name;
        EXPECT_EQ(expires, c.expires) << c.name;
    }
}

}  // namespace
