#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sip/header_table.hpp"

// One received datagram read as a SIP message. The object owns copies of every byte and text it
// holds, so the caller may reuse the buffer the datagram came from as soon as it is built.
class TagReqProc {
public:
    // The most bytes a message holds, the largest UDP datagram over IPv4; longer input is cut to
    // this length. The receive takes no datagram longer than maxDatagram.
    static constexpr int kMaxLength = 65507;

    // Copies at most kMaxLength bytes of data and parses them.
    TagReqProc(const char* data, int length);

    // Fills firstLine, headers and method from rawData's header section, which ends at the first
    // empty line after the first line; the body after it is never read as headers. Returns the
    // number of CR and LF bytes of the header section, its empty line included.
    int Parse();

    // Appends the message in the console dump format to out; nothing when firstLine is empty or
    // begins with a blank, or out is null.
    void Dump(std::string* out) const;

    // Lookup by name as RFC 3261 compares names (any letter case, the compact form too): 1 and
    // the value of the last line that gave one, or 0 and empty text. Inserts nothing.
    int GetHeader(std::string_view name, std::string& value) const;

    // The value GetHeader gives, or null.
    const std::string* FindHeader(std::string_view fullName) const;

    // Address and port of the top Via (TopVia); empty and 5060 without one. Appends the
    // "ViaIp: %s, ViaPort: %d" console line to out (unless it is null). Returns 1 when there is
    // a Via entry, else 0.
    int GetViaAddr(std::string& address, int& port, std::string* out) const;

    // The value of every Via line with a value, in the message's order. A response travels back
    // along this list from the top; the answers the relay builds repeat it.
    std::span<const std::string> ViaLines() const { return {viaLines_.data(), viaCount_}; }

    // The top Via: the first comma-separated value of the first Via line that has one (the two
    // forms of a Via list are the same list). Empty without a Via.
    std::string_view TopVia() const;

    // User part and whole value of the To header. Appends the "ToName: %s, ToAcc: %s" console
    // line to out (unless it is null). Returns 1 when there is a To entry, else 0.
    int GetToName(std::string& userName, std::string& toValue, std::string* out) const;

    // Writes the response with the request's Via lines (every one, in order), From, To (plus the
    // fixed tag), Contact, Call-ID and CSeq into out and returns its length. The headers are read
    // as GetHeader reads them and written with their full names; an absent one is written with
    // an empty value.
    int BuildResponse(std::string_view statusCode, std::string_view reason,
                      std::string_view extraHeaders, std::string& out) const;

    // The answer to a request too large to answer in full: the status, the top Via only, From,
    // To (plus the tag), Call-ID and CSeq. Returns its length.
    int BuildShortResponse(std::string_view statusCode, std::string_view reason,
                           std::string& out) const;

    std::string firstLine;
    std::string rawData;
    int rawLength = 0;
    HeaderTable headers;  // one value per name as written, in byte-wise (unsigned) name order
    std::string method;

  private:
    void takeFirstLine(std::string_view text);
    // The value of a line that ends here: its own bytes, after any kept from the line before.
    std::string_view lineValue(const char* bytes, std::size_t count);
    // Stores the value (when the line gave any byte) under the last completed name.
    void storeEntry(std::string_view value, bool hasZeroByte);
    void keepViaLine(std::string_view value);
    const std::string& valueOrEmpty(std::string_view fullName) const;
    // Work areas of Parse and Dump, kept so that reading again reuses their memory.
    std::string name_;       // name bytes since the last name was completed
    std::string entryName_;  // the last completed name: a value is stored under it
    std::string value_;      // value bytes kept open across the first line end
    std::vector<std::string> viaLines_;  // the first viaCount_ hold this message's Via lines
    std::size_t viaCount_ = 0;
};

// The method of a first line: "SIP/2.0" for a status line ("SIP/2.0 200 OK"), the method of a
// request line ("Method SP Request-URI SP SIP/2.0", the method a token of RFC 3261 25.1), else
// empty: junk, a scanner's "GET / HTTP/1.1" or a binary packet is no SIP message.
std::string_view MethodOfFirstLine(std::string_view firstLine);

// The expires parameter of the first contact in a Contact value, as a phone that sends no
// Expires header states its expiry: "<sip:1005@192.168.1.24:5070>;expires=60". The parameter
// name is matched in any letter case and only after the URI (after its '>', or after the first
// ';' of a URI without angle brackets); the value is read as a decimal. 1 with expires, or 0
// when there is no such parameter or its value does not begin with a digit ("expires=abc").
int ReadContactExpires(std::string_view contact, int& expires);
