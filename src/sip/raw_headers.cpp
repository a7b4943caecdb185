/*
 * Reads a datagram's header section as byte offsets into the datagram, without copying it.
 * RawHeaderLines skips the first line, then walks lines with lineEnd until the empty line,
 * recording each line that holds a colon along with its canonical name. FirstListValue finds the
 * first comma that is outside angle brackets and quoted strings. WithoutFirstValue uses that comma
 * to cut either the first value or the whole line, copying every other byte unchanged. The offsets
 * in a RawHeaderLine refer to the bytes it was read from, so WithoutFirstValue must be given those
 * same bytes.
 */
#include "sip/raw_headers.hpp"

#include "sip/header_names.hpp"

namespace {

// The end of the line that begins at from: its line end's first byte, and after it the next
// line's first byte.
std::size_t lineEnd(std::string_view bytes, std::size_t from, std::size_t& next) {
    const std::size_t lf = bytes.find('\n', from);
    // A last line without an LF runs to the end of bytes.
    if (lf == std::string_view::npos) {
        next = bytes.size();
        return bytes.size();
    }
    next = lf + 1;
    // Only a CR right before the LF is dropped: "a\r\n" read from 0 gives 1 with next 3, while a
    // lone CR stays in the line.
    return lf > from && bytes[lf - 1] == '\r' ? lf - 1 : lf;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

std::size_t FirstHeaderLineStart(std::string_view bytes) {
    std::size_t next = 0;
    lineEnd(bytes, 0, next);
    return next;
}

std::vector<RawHeaderLine> RawHeaderLines(std::string_view bytes) {
    std::vector<RawHeaderLine> lines;
    std::size_t at = FirstHeaderLineStart(bytes);
    while (at < bytes.size()) {
        RawHeaderLine line;
        line.begin = at;
        line.valueEnd = lineEnd(bytes, at, line.next);
        // A line of just "\r\n" or "\n" ends at its own start; the loop condition also stops at
        // the end of bytes.
        if (line.valueEnd == at) break;  // the empty line ends the header section
        const std::string_view text = bytes.substr(at, line.valueEnd - at);
        const std::size_t colon = text.find(':');
        // Read before line is moved into the vector, and used even when a line without a colon is
        // skipped.
        const std::size_t next = line.next;
        if (colon != std::string_view::npos) {
            std::size_t value = colon + 1;
            while (value < text.size() && isBlank(text[value])) ++value;
            line.valueBegin = at + value;
            // Blanks before the colon are passed along; CanonicalHeaderName drops them.
            CanonicalHeaderName(text.substr(0, colon), line.canonicalName);
            lines.push_back(std::move(line));
        }
        at = next;
    }
    return lines;
}

std::string_view FirstListValue(std::string_view value, std::size_t& restBegin) {
    // Commas inside <...> or a quoted string separate nothing.
    bool quoted = false;
    int angle = 0;
    std::size_t end = value.size();
    restBegin = std::string_view::npos;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (quoted) {
            // The backslash skips the byte after it, so an escaped quote does not end the quoted
            // string.
            if (c == '\\') ++i;
            if (c == '"') quoted = false;
            continue;
        }
        if (c == '"') quoted = true;
        if (c == '<') ++angle;
        if (c == '>' && angle > 0) --angle;
        // For "<sip:a,b>, <sip:c>" the comma at index 6 lies inside the brackets, so end is 9 and
        // restBegin is 10.
        if (c == ',' && angle == 0) {
            end = i;
            restBegin = i + 1;
            break;
        }
    }
    std::string_view first = value.substr(0, end);
    while (!first.empty() && isBlank(first.front())) first.remove_prefix(1);
    while (!first.empty() && isBlank(first.back())) first.remove_suffix(1);
    return first;
}

std::string WithoutFirstValue(std::string_view bytes, const RawHeaderLine& line) {
    const std::string_view value = bytes.substr(line.valueBegin, line.valueEnd - line.valueBegin);
    std::size_t restBegin = 0;
    FirstListValue(value, restBegin);
    std::string out;
    out.reserve(bytes.size());
    // With one value, the whole line goes, its line end included.
    if (restBegin == std::string_view::npos) {
        out.append(bytes.substr(0, line.begin)).append(bytes.substr(line.next));
        return out;
    }
    // For "Via: a, b\r\n" the value is "a, b" and restBegin is 2; skipping the blank gives keep 3,
    // so the output reads "Via: b\r\n".
    std::size_t keep = restBegin;
    while (keep < value.size() && isBlank(value[keep])) ++keep;
    out.append(bytes.substr(0, line.valueBegin));
    out.append(bytes.substr(line.valueBegin + keep));
    return out;
}
