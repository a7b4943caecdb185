#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The header lines of a datagram as its bytes hold them, for a hop that edits what it forwards
// (its own Via, Record-Route and Route, Max-Forwards) and leaves every other byte as it came.
// The header section is the lines after the first line up to the first empty line; a line ends at
// CR LF or LF. A line without a colon is no header line.

struct RawHeaderLine {
    std::size_t begin = 0;       // the line's first byte
    std::size_t valueBegin = 0;  // the first byte after the colon and its blanks
    std::size_t valueEnd = 0;    // the line end's first byte
    std::size_t next = 0;        // the first byte after the line end
    std::string canonicalName;   // as CanonicalHeaderName gives it
};

// The header lines of bytes, in order.
std::vector<RawHeaderLine> RawHeaderLines(std::string_view bytes);

// Where the first header line begins: after the first line's end (the size when it has none).
std::size_t FirstHeaderLineStart(std::string_view bytes);

// The first comma-separated value of a header value, without the blanks around it, and where the
// value after it begins (npos when it is the only one).
std::string_view FirstListValue(std::string_view value, std::size_t& restBegin);

// bytes without the first value of the header line: the whole line when it holds one value, else
// the value and the comma after it.
std::string WithoutFirstValue(std::string_view bytes, const RawHeaderLine& line);
