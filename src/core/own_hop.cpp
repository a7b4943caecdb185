/*
 * Makes the relay a hop that names itself in the messages it forwards. ComputeBranch hashes a
 * request's routing fields and its top Via with FNV-1a into a branch that ends in a check tied to
 * the relay's host and port. IsBranchOfOurs recomputes that check, and IsLoop looks for one of the
 * relay's own Vias whose branch repeats the loop part. The editors collect byte-range Edits: an
 * insert of Via, Record-Route and Max-Forwards, a decremented Max-Forwards, and the relay's own
 * Route cut off. applyEdits then splices these into a copy. There is no shared state; each call
 * depends only on its arguments.
 */
#include "core/own_hop.hpp"

#include <algorithm>

#include "platform/decimal.hpp"
#include "sip/raw_headers.hpp"

namespace {

constexpr std::string_view kBranchPrefix = "z9hG4bKsr";  // RFC 3261's cookie, then ours
constexpr std::size_t kPartDigits = 16;
constexpr std::size_t kCheckDigits = 4;
constexpr int kDefaultSipPort = 5060;
constexpr int kInitialMaxForwards = 70;

// FNV-1a over the fields, each ended by a zero byte so that no two splits of the same bytes hash
// alike.
class Hash {
  public:
    Hash& add(std::string_view field) {
        for (unsigned char c : field) mix(c);
        mix(0);
        return *this;
    }
    std::uint64_t value() const { return value_; }

  private:
    // XOR first, then multiply by the 64-bit FNV prime: the FNV-1a order.
    void mix(unsigned char c) {
        value_ ^= c;
        value_ *= 0x100000001b3ULL;
    }
    std::uint64_t value_ = 0xcbf29ce484222325ULL;
};

// Writes the low `digits` nibbles from the right, padded with zeros; higher bits are dropped. For
// example, hex(0x1a, 4) gives "001a".
std::string hex(std::uint64_t value, std::size_t digits) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(digits, '0');
    for (std::size_t i = digits; i-- > 0; value >>= 4) text[i] = kDigits[value & 0xF];
    return text;
}

// Hashes both parts with host and port (port as decimal text) and keeps the low 16 bits as 4 hex
// digits. A branch made for another host or port fails the check; host2 is not part of it.
std::string checkOf(std::string_view loopPart, std::string_view hopPart, const OwnHop& own) {
    std::string port;
    AppendDecimal(port, own.port);
    return hex(Hash().add(loopPart).add(hopPart).add(own.host).add(port).value() & 0xFFFF,
               kCheckDigits);
}

// Only the ASCII letters A to Z are folded.
char lowerCase(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The first place of needle in text, letters compared in any case; npos when absent.
std::size_t findIgnoringCase(std::string_view text, std::string_view needle) {
    auto at = std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                          [](char a, char b) { return lowerCase(a) == lowerCase(b); });
    return at == text.end() ? std::string_view::npos : static_cast<std::size_t>(at - text.begin());
}

// host and port of a "host[:port]" that ends at the first of the given bytes.
void readHostPort(std::string_view text, std::string_view ends, std::string_view& host,
                  int& port) {
    text = text.substr(0, std::min(text.find_first_of(ends), text.size()));
    const std::size_t colon = text.find(':');
    host = text.substr(0, colon);
    port = colon == std::string_view::npos ? kDefaultSipPort
                                           : ParseDecimal(text.substr(colon + 1));
}

bool namesRelay(std::string_view host, int port, const OwnHop& own) {
    // An empty host never matches, so an empty sent-by cannot name the relay even when own.host is
    // empty.
    if (port != own.port || host.empty()) return false;
    return host == own.host || (!own.host2.empty() && host == own.host2);
}

// One edit of the forwarded bytes: replace [begin, end) by text.
struct Edit {
    std::size_t begin;
    std::size_t end;
    std::string text;
};

// Edits are taken in order of begin, and each copies the bytes from the previous edit's end up to
// its own begin, so edits must not overlap. An edit with begin equal to end is a pure insert.
std::string applyEdits(std::string_view bytes, std::vector<Edit> edits) {
    std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) {
        return a.begin < b.begin;
    });
    std::string out;
    out.reserve(bytes.size() + 160);
    std::size_t at = 0;
    for (const Edit& edit : edits) {
        out.append(bytes.substr(at, edit.begin - at));
        out.append(edit.text);
        at = edit.end;
    }
    out.append(bytes.substr(at));
    return out;
}

}  // namespace

std::string ComputeBranch(const BranchInputs& inputs, const OwnHop& own) {
    // The side tag keeps a request from the upstream server and one from a phone apart, even when
    // their other fields are equal. Equal inputs always give the same branch, so a retransmission
    // gets the branch it had before.
    const std::string loopPart = hex(Hash()
                                         .add(inputs.requestUri)
                                         .add(inputs.toUser)
                                         .add(inputs.callId)
                                         .add(inputs.fromTag)
                                         .add(inputs.cseqNumber)
                                         .add(inputs.fromUpstream ? "upstream" : "phone")
                                         .value(),
                                     kPartDigits);
    const std::string hopPart = hex(Hash().add(inputs.topVia).value(), kPartDigits);
    return std::string(kBranchPrefix) + loopPart + "." + hopPart + "." +
           checkOf(loopPart, hopPart, own);
}

std::string_view LoopPartOf(std::string_view branch) {
    // That is 9 + 16 + 1 = 26 bytes; a shorter branch is returned whole.
    return branch.substr(0, std::min(branch.size(), kBranchPrefix.size() + kPartDigits + 1));
}

bool IsBranchOfOurs(std::string_view branch, const OwnHop& own) {
    // 9 prefix bytes + 32 digits + 4 check digits + 2 dots = 47.
    constexpr std::size_t kLength = kBranchPrefix.size() + 2 * kPartDigits + kCheckDigits + 2;
    if (branch.size() != kLength || !branch.starts_with(kBranchPrefix)) return false;
    const std::string_view loopPart = branch.substr(kBranchPrefix.size(), kPartDigits);
    const std::string_view hopPart = branch.substr(kBranchPrefix.size() + kPartDigits + 1,
                                                   kPartDigits);
    // The dots sit at offsets 25 and 42. The check is recomputed from the two parts taken from the
    // branch itself.
    return branch[kBranchPrefix.size() + kPartDigits] == '.' &&
           branch[kLength - kCheckDigits - 1] == '.' &&
           branch.substr(kLength - kCheckDigits) == checkOf(loopPart, hopPart, own);
}

bool IsOwnVia(std::string_view viaValue, const OwnHop& own) {
    // The sent-by starts after the first blank that follows the protocol; a value without a blank
    // names nobody.
    const std::size_t blank = viaValue.find_first_of(" \t");
    if (blank == std::string_view::npos) return false;
    std::string_view sentBy = viaValue.substr(blank);
    sentBy.remove_prefix(std::min(sentBy.find_first_not_of(" \t"), sentBy.size()));
    std::string_view host;
    int port = 0;
    readHostPort(sentBy, " \t;,", host, port);
    return namesRelay(host, port, own);
}

std::string_view ViaBranch(std::string_view viaValue) {
    const std::size_t at = findIgnoringCase(viaValue, ";branch=");
    if (at == std::string_view::npos) return {};
    // 8 is the length of ";branch="; the value ends at ';', a blank or ','.
    std::string_view value = viaValue.substr(at + 8);
    return value.substr(0, std::min(value.find_first_of("; \t,"), value.size()));
}

bool IsLoop(const std::vector<std::string_view>& viaValues, std::string_view branch,
            const OwnHop& own) {
    const std::string_view loopPart = LoopPartOf(branch);
    for (std::string_view via : viaValues) {
        // Only the loop part is compared, so a request that comes back with a different top Via
        // (another hop part) still counts as a loop.
        if (IsOwnVia(via, own) && ViaBranch(via).starts_with(loopPart)) return true;
    }
    return false;
}

int ReadMaxForwards(const std::string* value) {
    if (value == nullptr) return -1;
    const std::size_t first = value->find_first_not_of(" \t");
    // Leading blanks are skipped, and the first byte after them must be a digit. A null pointer,
    // an all-blank value or a non-digit gives -1.
    if (first == std::string::npos || (*value)[first] < '0' || (*value)[first] > '9') return -1;
    return ParseDecimal(*value);
}

RequestVerdict DecideRequest(bool loop, int maxForwards) {
    // A loop wins over a Max-Forwards of 0. An absent or unreadable Max-Forwards (-1) is
    // forwarded.
    if (loop) return RequestVerdict::LoopDetected;
    if (maxForwards == 0) return RequestVerdict::TooManyHops;
    return RequestVerdict::Forward;
}

bool CreatesDialog(std::string_view method, std::string_view toValue) {
    if (method != "INVITE" && method != "SUBSCRIBE" && method != "REFER" && method != "NOTIFY") {
        return false;
    }
    // A To with ";tag=", in any case, marks an in-dialog request.
    return findIgnoringCase(toValue, ";tag=") == std::string_view::npos;
}

bool IsOwnRoute(std::string_view routeValue, const OwnHop& own) {
    std::size_t restBegin = 0;
    // Only the first value of the Route line is examined.
    std::string_view first = FirstListValue(routeValue, restBegin);
    const std::size_t scheme = findIgnoringCase(first, "sip:");
    if (scheme == std::string_view::npos) return false;
    std::string_view uri = first.substr(scheme + 4);
    const std::size_t at = uri.find('@');
    if (at != std::string_view::npos && at < uri.find_first_of(";>")) uri.remove_prefix(at + 1);
    std::string_view host;
    int port = 0;
    readHostPort(uri, ";>? \t", host, port);
    return namesRelay(host, port, own);
}

std::string EditForwardedRequest(std::string_view bytes, const OwnHop& own,
                                 std::string_view branch, bool recordRoute) {
    std::string port;
    AppendDecimal(port, own.port);
    std::string added = "Via: SIP/2.0/UDP " + own.host + ":" + port + ";branch=" +
                        std::string(branch) + ";rport\r\n";
    if (recordRoute) added += "Record-Route: <sip:" + own.host + ":" + port + ";lr>\r\n";

    const std::vector<RawHeaderLine> lines = RawHeaderLines(bytes);
    const std::size_t firstHeader = FirstHeaderLineStart(bytes);
    std::vector<Edit> edits;
    const auto maxForwards = std::find_if(lines.begin(), lines.end(), [](const RawHeaderLine& l) {
        return l.canonicalName == "max-forwards";
    });
    if (maxForwards == lines.end()) {
        // With no Max-Forwards line, a new one starting at 70 follows the Via and Record-Route
        // lines.
        added += "Max-Forwards: " + std::to_string(kInitialMaxForwards) + "\r\n";
    } else {
        const std::string value(bytes.substr(maxForwards->valueBegin,
                                             maxForwards->valueEnd - maxForwards->valueBegin));
        const int hops = ReadMaxForwards(&value);
        // A value of 5 becomes 4. A value of 0 or an unreadable one is left as it came.
        if (hops > 0) {
            edits.push_back({maxForwards->valueBegin, maxForwards->valueEnd,
                             std::to_string(hops - 1)});
        }
    }
    // The insert goes at the start of the first header line, so the relay's Via is above every Via
    // already there.
    edits.push_back({firstHeader, firstHeader, added});

    // The relay's own Route on top was for it alone; the route set after it stays.
    const auto route = std::find_if(lines.begin(), lines.end(), [](const RawHeaderLine& l) {
        return l.canonicalName == "route";
    });
    // Only the first Route line is looked at.
    if (route != lines.end() &&
        IsOwnRoute(bytes.substr(route->valueBegin, route->valueEnd - route->valueBegin), own)) {
        const std::string without = WithoutFirstValue(bytes, *route);
        // The line (or its first value) is cut: what remains of it replaces the whole line.
        const std::size_t tailKept = bytes.size() - route->next;
        // The bytes after route->next are the same in both copies. For example, a 500-byte message
        // with next at 300 keeps a 200-byte tail, and the replacement is without[begin,
        // without.size() - 200).
        edits.push_back({route->begin, route->next,
                         without.substr(route->begin, without.size() - tailKept - route->begin)});
    }
    return applyEdits(bytes, std::move(edits));
}

std::string EditForwardedResponse(std::string_view bytes) {
    const std::vector<RawHeaderLine> lines = RawHeaderLines(bytes);
    // The top Via: the first value of the first Via line that has one.
    const auto via = std::find_if(lines.begin(), lines.end(), [bytes](const RawHeaderLine& l) {
        std::size_t rest = 0;
        return l.canonicalName == "via" &&
               !FirstListValue(bytes.substr(l.valueBegin, l.valueEnd - l.valueBegin), rest).empty();
    });
    // With no Via value, the response is returned unchanged. The Via that is removed is not
    // checked here to be the relay's.
    if (via == lines.end()) return std::string(bytes);
    return WithoutFirstValue(bytes, *via);
}

std::string_view RawRequestUri(std::string_view bytes) {
    // The first line ends at the first CR or LF. Its second blank-separated word is taken: "INVITE
    // sip:a@b SIP/2.0" gives "sip:a@b". A line with no blank gives an empty result.
    const std::string_view first = bytes.substr(0, std::min(bytes.find_first_of("\r\n"), bytes.size()));
    const std::size_t blank = first.find(' ');
    if (blank == std::string_view::npos) return {};
    const std::string_view rest = first.substr(blank + 1);
    return rest.substr(0, std::min(rest.find(' '), rest.size()));
}
