#include "sip/req_proc.hpp"

#include <algorithm>
#include <cstring>

#include "sip/header_names.hpp"

namespace {

// Where the next byte of a line goes: into the name (the first line is collected as a name too)
// or into the value.
enum class State { Name, Value };

// Names, values and the first line are kept as zero-terminated texts were: up to the first zero
// byte inside them.
std::string_view untilZeroByte(std::string_view text) {
    return text.substr(0, text.find('\0'));
}

// The first line end (CR or LF) at or after from, or size. Values make up most of a message, so
// they are scanned with memchr, which takes many bytes per step.
std::size_t findLineEnd(const char* data, std::size_t from, std::size_t size) {
    const void* cr = std::memchr(data + from, '\r', size - from);
    const std::size_t limit =
        cr == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(cr) - data);
    const void* lf = std::memchr(data + from, '\n', limit - from);
    return lf == nullptr ? limit : static_cast<std::size_t>(static_cast<const char*>(lf) - data);
}

bool isLineEnd(char c) {
    return c == '\r' || c == '\n';
}

// The first line end or colon at or after from, or size. Names are short: a plain loop.
std::size_t findNameEnd(const char* data, std::size_t from, std::size_t size) {
    std::size_t p = from;
    while (p < size && data[p] != '\r' && data[p] != '\n' && data[p] != ':') ++p;
    return p;
}

}  // namespace

TagReqProc::TagReqProc(const char* data, int length) {
    const int kept = (data == nullptr || length < 0) ? 0 : std::min(length, kMaxLength);
    rawData.assign(data == nullptr ? "" : data, static_cast<std::size_t>(kept));
    rawLength = kept;
    Parse();
}

// One pass over the bytes, nginx-style: the state says where a byte goes, and each case reads
// one kind of byte. Bytes are not copied one at a time: `run` marks where the bytes not yet moved
// into the current accumulator begin, and a run is appended whole when a line end or a colon
// breaks it. Reading again into the same message reuses the memory of its texts and entries.
int TagReqProc::Parse() {
    firstLine.clear();
    method.clear();
    headers.clear();
    viaCount_ = 0;
    name_.clear();
    entryName_.clear();
    value_.clear();

    const char* const data = rawData.data();
    const std::size_t size = rawData.size();
    // Without a zero byte in the datagram no text needs cutting at one.
    const bool hasZeroByte = std::memchr(data, '\0', size) != nullptr;
    auto asText = [hasZeroByte](std::string_view bytes) {
        return hasZeroByte ? untilZeroByte(bytes) : bytes;
    };

    State state = State::Name;
    std::size_t run = 0;
    int lineEnds = 0;
    // Where the latest line end was taken, to see an empty line: a line end right after another
    // one that is not the LF of a CR LF pair.
    std::size_t lastLineEnd = size;

    for (std::size_t p = 0; p < size; ++p) {
        const char c = data[p];
        // The empty line after the first line ends the header section: what follows is the body,
        // forwarded and logged with the datagram but never read as headers.
        if (isLineEnd(c) && lineEnds > 0 && lastLineEnd + 1 == p &&
            !(data[p - 1] == '\r' && c == '\n')) {
            lineEnds += (c == '\r' && p + 1 < size && data[p + 1] == '\n') ? 2 : 1;
            break;
        }
        if (isLineEnd(c)) lastLineEnd = p;
        switch (state) {
            case State::Name:
                switch (c) {
                    // CR or LF: the name so far is the first line; after that a line that
                    // completed no name leaves its bytes as the start of the next name
                    case '\r':
                    case '\n':
                        name_.append(data + run, p - run);
                        if (lineEnds == 0) {
                            takeFirstLine(asText(name_));
                            state = State::Value;
                        }
                        ++lineEnds;
                        run = p + 1;
                        break;

                    // colon: it and the byte after it are consumed; with a blank the name is
                    // complete, with any other byte both are dropped ("sip:10.0.0.1" reads
                    // "sip0.0.0.1"); a colon at the very end is dropped. A line end after it is
                    // never consumed: it may end the header section
                    case ':':
                        name_.append(data + run, p - run);
                        if (p + 1 < size && data[p + 1] == ' ') {
                            entryName_.assign(asText(name_));
                            name_.clear();
                            state = State::Value;
                        }
                        if (p + 1 < size && !isLineEnd(data[p + 1])) ++p;
                        run = p + 1;
                        break;

                    // any other byte: the run goes on to the next line end or colon
                    default:
                        p = findNameEnd(data, p + 1, size) - 1;
                        break;
                }
                break;

            case State::Value:
                switch (c) {
                    // CR or LF: the value is stored under the last completed name; the first
                    // line end (of a first line that held a colon and blank) leaves it open
                    case '\r':
                    case '\n':
                        if (lineEnds == 0) {
                            value_.append(data + run, p - run);
                            takeFirstLine(asText(name_));
                        } else {
                            storeEntry(lineValue(data + run, p - run), hasZeroByte);
                            state = State::Name;
                        }
                        ++lineEnds;
                        run = p + 1;
                        break;

                    // any other byte, colons and blanks included: the run goes on to the line end
                    default:
                        p = findLineEnd(data, p + 1, size) - 1;
                        break;
                }
                break;
        }
    }

    // The routing tells requests ("INVITE") from responses ("SIP/2.0") by this word.
    method.assign(MethodOfFirstLine(firstLine));
    return lineEnds;
}

void TagReqProc::takeFirstLine(std::string_view text) {
    // The first line's text is also the name a value is stored under until a name completes.
    entryName_.assign(text);
    firstLine = entryName_;
    name_.clear();
}

std::string_view TagReqProc::lineValue(const char* bytes, std::size_t count) {
    // Nearly always the value is the line's own bytes, stored straight from the datagram; only
    // after a first line that held a colon and blank does it begin on the line before.
    if (value_.empty()) return {bytes, count};
    value_.append(bytes, count);
    return value_;
}

void TagReqProc::storeEntry(std::string_view value, bool hasZeroByte) {
    // A line that gave no value byte stores nothing and keeps an earlier value of the name; one
    // whose value begins with a zero byte stores the empty text.
    if (!value.empty()) {
        const std::string_view text = hasZeroByte ? untilZeroByte(value) : value;
        headers.store(entryName_, text);
        if (HasCanonicalName(entryName_, "via")) keepViaLine(text);
    }
    value_.clear();
}

const std::string* TagReqProc::FindHeader(std::string_view fullName) const {
    // A message holds a dozen names or so: a look at each costs less than keeping an index of
    // them while parsing, which every datagram would pay for.
    std::string canonical;
    CanonicalHeaderName(fullName, canonical);
    const std::string* found = nullptr;
    std::uint32_t latest = 0;
    for (std::size_t position = 0; position < headers.size(); ++position) {
        if (headers.storedAt(position) > latest &&
            HasCanonicalName(headers.entryAt(position).first, canonical)) {
            found = &headers.valueAt(position);
            latest = headers.storedAt(position);
        }
    }
    return found;
}

namespace {

// RFC 3261 25.1: token = 1*(alphanum / "-" / "." / "!" / "%" / "*" / "_" / "+" / "`" / "'" / "~")
bool isTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("-.!%*_+`'~").find(c) != std::string_view::npos;
}

}  // namespace

std::string_view MethodOfFirstLine(std::string_view firstLine) {
    constexpr std::string_view kVersion = "SIP/2.0";
    if (firstLine.starts_with("SIP/2.0 ")) return kVersion;
    const std::size_t blank = firstLine.find(' ');
    if (blank == 0 || blank == std::string_view::npos) return {};
    const std::string_view method = firstLine.substr(0, blank);
    for (char c : method) {
        if (!isTokenChar(c)) return {};
    }
    // One Request-URI without blanks, then the version, which ends the line.
    const std::string_view rest = firstLine.substr(blank + 1);
    const std::size_t second = rest.find(' ');
    if (second == 0 || second == std::string_view::npos) return {};
    if (rest.substr(second + 1) != kVersion) return {};
    return method;
}

void TagReqProc::keepViaLine(std::string_view value) {
    // The texts stay between messages, so that reading again reuses their memory.
    if (viaCount_ == viaLines_.size()) viaLines_.emplace_back();
    viaLines_[viaCount_++].assign(value);
}

std::string_view TagReqProc::TopVia() const {
    // Every Via line in order, each line's comma-separated values in order: the first value.
    for (const std::string& line : ViaLines()) {
        std::string_view rest = line;
        bool afterComma = false;
        while (!rest.empty()) {
            const std::size_t comma = rest.find(',');
            std::string_view value = rest.substr(0, comma);
            // Blanks after a comma separate the values; a line's own leading blank is its value's.
            if (afterComma) value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
            if (value.find_first_not_of(" \t") != std::string_view::npos) return value;
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            afterComma = true;
        }
    }
    return {};
}

void TagReqProc::Dump(std::string* out) const {
    // The wake-up datagram and other lines that are no SIP first line are not shown.
    if (out == nullptr || firstLine.empty() || firstLine.front() == ' ') return;

    // Straight into the console's text: it is on the path of every datagram.
    std::string& text = *out;
    text.append("firstLine: ").append(firstLine).append("\n");
    for (const auto& [name, value] : headers) {
        text.append("[").append(name).append("]: [").append(value).append("]\n");
    }
    text.append("\n");
}
