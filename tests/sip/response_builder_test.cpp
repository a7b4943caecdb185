/*
 * Checks, byte for byte, the SIP answer that TagReqProc builds from a parsed request. One
 * table-driven test parses each case's request, answers it with a status code, reason and extra
 * lines, and compares both the text and the returned length. Two more tests check that building
 * leaves the parsed header table as it was, and that the short form keeps less of the request.
 * ParseBytes, EntriesOf and Entries come from the message fixture.
 */
#include <gtest/gtest.h>

#include <string>

#include "message_fixture.hpp"

namespace {

struct ResponseCase {
    const char* name;
    const char* request;
    const char* statusCode;
    const char* reason;
    // Lines copied as given between CSeq and Content-Length, each ending in CR LF; empty for none.
    const char* extraHeaders;
    const char* response;
    // The expected return of BuildResponse, equal to the byte count of response; for
    // MissingHeadersGiveEmptyLines, 16 for the status line plus 101 for the nine header lines plus
    // 2 for the closing CR LF gives 119.
    int length;
};

// Every expected answer keeps one order: status line, each Via line as received, From, To with the
// tag qarvimet added after any tag it had, Max-Forwards: 70, Contact, Call-ID, CSeq, the extra
// lines, Content-Length: 0, then the blank line. Compact and lowercase names come out under their
// full names.
const ResponseCase kResponseCases[] = {
    {"EchoesTheSixHeaders",
     "REGISTER sip:10.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.7:5060;branch=x1\r\n"
     "From: 1001;tag=a1\r\nTo: 1001\r\nContact: sip:1001\r\nCall-ID: c1\r\n"
     "CSeq: 1 REGISTER\r\nExpires: 3600\r\n\r\n",
     "200", "OK", "",
     "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 10.0.0.7:5060;branch=x1\r\nFrom: 1001;tag=a1\r\n"
     "To: 1001;tag=qarvimet\r\nMax-Forwards: 70\r\nContact: sip:1001\r\nCall-ID: c1\r\n"
     "CSeq: 1 REGISTER\r\nContent-Length: 0\r\n\r\n",
     189},
    {"MissingHeadersGiveEmptyLines", "REGISTER sip:10.0.0.1 SIP/2.0\r\n\r\n", "200", "OK", "",
     "SIP/2.0 200 OK\r\nVia: \r\nFrom: \r\nTo: ;tag=qarvimet\r\nMax-Forwards: 70\r\n"
     "Contact: \r\nCall-ID: \r\nCSeq: \r\nContent-Length: 0\r\n\r\n",
     119},
    {"ToWithTagGetsSecondTag", "REGISTER sip:10.0.0.1 SIP/2.0\r\nTo: 1001;tag=b2\r\n\r\n", "200",
     "OK", "",
     "SIP/2.0 200 OK\r\nVia: \r\nFrom: \r\nTo: 1001;tag=b2;tag=qarvimet\r\nMax-Forwards: 70\r\n"
     "Contact: \r\nCall-ID: \r\nCSeq: \r\nContent-Length: 0\r\n\r\n",
     130},
    // A proxy that relayed the request finds its own Via on top of the answer.
    {"EveryViaLineIsEchoedInOrder",
     "SUBSCRIBE sip:10.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.9:5090\r\n"
     "Via: SIP/2.0/UDP 10.0.0.7:5060, SIP/2.0/UDP 10.0.0.6\r\n\r\n",
     "200", "OK", "",
     "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 10.0.0.9:5090\r\n"
     "Via: SIP/2.0/UDP 10.0.0.7:5060, SIP/2.0/UDP 10.0.0.6\r\nFrom: \r\nTo: ;tag=qarvimet\r\n"
     "Max-Forwards: 70\r\nContact: \r\nCall-ID: \r\nCSeq: \r\nContent-Length: 0\r\n\r\n",
     198},
    // The RFC 4475 "dblreq" shape: a REGISTER, then an INVITE in its body. The answer carries
    // the REGISTER's own headers.
    {"SecondRequestAfterTheEmptyLineIsBody",
     "REGISTER sip:10.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.7:5060;branch=r\r\n"
     "Call-ID: reg\r\nCSeq: 1 REGISTER\r\nContent-Length: 0\r\n\r\n"
     "INVITE sip:1@10.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.8:5060;branch=i\r\n"
     "Call-ID: inv\r\nCSeq: 8 INVITE\r\nContent-Length: 0\r\n\r\n",
     "200", "OK", "",
     "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 10.0.0.7:5060;branch=r\r\nFrom: \r\n"
     "To: ;tag=qarvimet\r\nMax-Forwards: 70\r\nContact: \r\nCall-ID: reg\r\n"
     "CSeq: 1 REGISTER\r\nContent-Length: 0\r\n\r\n",
     166},
    {"CompactAndOddCaseHeadersEchoUnderTheirFullNames",
     "REGISTER sip:10.0.0.1 SIP/2.0\r\nv: SIP/2.0/UDP 10.0.0.7\r\nf: 1001\r\nt: 1001\r\n"
     "m: sip:1001\r\nI: c1\r\ncseq: 1 REGISTER\r\n\r\n",
     "200", "OK", "",
     "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 10.0.0.7\r\nFrom: 1001\r\nTo: 1001;tag=qarvimet\r\n"
     "Max-Forwards: 70\r\nContact: sip:1001\r\nCall-ID: c1\r\nCSeq: 1 REGISTER\r\n"
     "Content-Length: 0\r\n\r\n",
     167},
    {"LeadingBlanksOfValuesAreKept", "REGISTER sip:10.0.0.1 SIP/2.0\r\nCall-ID:   c1\r\n\r\n",
     "200", "OK", "",
     "SIP/2.0 200 OK\r\nVia: \r\nFrom: \r\nTo: ;tag=qarvimet\r\nMax-Forwards: 70\r\n"
     "Contact: \r\nCall-ID:   c1\r\nCSeq: \r\nContent-Length: 0\r\n\r\n",
     123},
    {"ReasonAndExtraLinesAreWrittenAsGiven",
     "REGISTER sip:10.0.0.1 SIP/2.0\r\nCall-ID: c1\r\nCSeq: 2 REGISTER\r\n\r\n", "486", "Busy Here",
     "Expires: 0\r\nX-Note: 100%\r\n",
     "SIP/2.0 486 Busy Here\r\nVia: \r\nFrom: \r\nTo: ;tag=qarvimet\r\nMax-Forwards: 70\r\n"
     "Contact: \r\nCall-ID: c1\r\nCSeq: 2 REGISTER\r\nExpires: 0\r\nX-Note: 100%\r\n"
     "Content-Length: 0\r\n\r\n",
     164},
};

TEST(BuildResponseTest, ExactBytes) {
    for (const ResponseCase& c : kResponseCases) {
        // All cases run inside one test, so the trace names the case that failed.
        SCOPED_TRACE(c.name);
        TagReqProc message = ParseBytes(c.request);
        // Starts non-empty so that a result which appended to out instead of replacing it fails
        // the comparison.
        std::string out = "left over";
        EXPECT_EQ(message.BuildResponse(c.statusCode, c.reason, c.extraHeaders, out), c.length);
        EXPECT_EQ(out, c.response);
    }
}

// The answer reads the request's headers without adding any: a header the request lacked is
// echoed empty and the message's table stays as parsed.
TEST(BuildResponseTest, MissingHeadersAreEchoedEmptyAndNotAdded) {
    TagReqProc message = ParseBytes("REGISTER sip:10.0.0.1 SIP/2.0\r\nCall-ID: c1\r\n\r\n");
    std::string out;
    message.BuildResponse("200", "OK", "", out);
    EXPECT_EQ(out, "SIP/2.0 200 OK\r\nVia: \r\nFrom: \r\nTo: ;tag=qarvimet\r\nMax-Forwards: 70\r\n"
                   "Contact: \r\nCall-ID: c1\r\nCSeq: \r\nContent-Length: 0\r\n\r\n");
    // Only the Call-ID entry the request carried remains, so echoing the absent headers inserted
    // nothing into the table.
    EXPECT_EQ(EntriesOf(message), (Entries{{"Call-ID", "c1"}}));
}

// An answer too large to send whole carries the top Via only, no Contact.
TEST(BuildResponseTest, ShortResponseCarriesTheTopViaOnly) {
    TagReqProc message = ParseBytes(
        "REGISTER sip:10.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.7, SIP/2.0/UDP 10.0.0.8\r\n"
        "Via: SIP/2.0/UDP 10.0.0.9\r\nFrom: <sip:1@a>;tag=f\r\nTo: <sip:1@a>\r\n"
        "Contact: <sip:1@10.0.0.7>\r\nCall-ID: c1\r\nCSeq: 1 REGISTER\r\n\r\n");
    std::string out;
    // Unlike BuildResponse this takes no extra lines; the expected text keeps the first Via value
    // up to its comma, drops the second Via line, Contact and Max-Forwards, and still tags To.
    const int length = message.BuildShortResponse("513", "Message Too Large", out);
    EXPECT_EQ(out, "SIP/2.0 513 Message Too Large\r\nVia: SIP/2.0/UDP 10.0.0.7\r\n"
                   "From: <sip:1@a>;tag=f\r\nTo: <sip:1@a>;tag=qarvimet\r\nCall-ID: c1\r\n"
                   "CSeq: 1 REGISTER\r\nContent-Length: 0\r\n\r\n");
    // The returned length must match the bytes actually written to out.
    EXPECT_EQ(length, static_cast<int>(out.size()));
}

}  // namespace
