#include "watch/traffic_log.hpp"

#include <cerrno>
#include <charconv>
#include <string_view>
#include <vector>

#include "platform/clock.hpp"
#include "platform/decimal.hpp"
#include "platform/text_file.hpp"
#include "watch/burst_text.hpp"

namespace {

SharedAppendFile gLogFile;

// The entries not yet written, written out whole: a write never ends inside an entry, so a log
// emptied between two writes (copytruncate) starts with a whole entry. Up to this many bytes go
// in one write; a larger entry goes in a write of its own. While a line waits for the result of
// a send that leaves at the burst's end, nothing is written until the burst's end.
constexpr std::size_t kLogWriteSize = 64 * 1024;
BurstText gPending;
std::vector<std::size_t> gEntryEnds;  // where each entry of gPending ends

// Writes the pending entries in as few writes of whole entries as kLogWriteSize allows.
void writePending() {
    std::string& text = gPending.text();
    if (text.empty()) return;
    std::string_view rest = text;
    std::size_t written = 0;   // where rest begins in text
    std::size_t chunkEnd = 0;  // the end of the whole entries that fit in this write so far
    for (const std::size_t end : gEntryEnds) {
        if (end - written > kLogWriteSize && chunkEnd > written) {
            gLogFile.Write(rest.substr(0, chunkEnd - written));  // a failed write is lost, as
            rest.remove_prefix(chunkEnd - written);              // the log has always lost it
            written = chunkEnd;
        }
        chunkEnd = end;
    }
    gLogFile.Write(rest);
    gPending.Clear();
    gEntryEnds.clear();
    if (text.capacity() > 4 * kLogWriteSize) std::string().swap(text);
}

// Makes room for an entry of size bytes: what is pending is written first when both would not
// fit in one write, unless a line waits for a send's result.
void makeRoomFor(std::size_t size) {
    const std::string& text = gPending.text();
    if (!text.empty() && text.size() + size > kLogWriteSize && !gPending.HasPendingParts()) {
        writePending();
    }
}

// "YYYY-MM-DD hh:mm:ss.": the part of a line's stamp that changes only once a second.
std::string formatStampToSecond(int year, int month, int day, int hour, int minute, int second) {
    char stamp[96];
    int n = std::snprintf(stamp, sizeof stamp, "%d-%02d-%02d %02d:%02d:%02d.", year, month, day,
                          hour, minute, second);
    return std::string(stamp, n > 0 ? static_cast<std::size_t>(n) : 0);
}

// The milliseconds without leading zeros, ": ", the text as it is, CR LF.
void appendLineRest(std::string& line, int millisecond, std::string_view text) {
    char digits[16];
    auto result = std::to_chars(digits, digits + sizeof digits, millisecond);
    line.append(digits, result.ptr);
    line.append(": ");
    line.append(text);
    line.append("\r\n");
}

// Every line of a second shares its stamp up to the point, so LogLine formats it once a second.
struct StampCache {
    LocalTime time;  // the second the prefix was formatted for
    std::string prefix;
};
StampCache gStamp;
std::string gLine;  // LogLine's line, kept so that its memory is reused

bool sameSecond(const LocalTime& a, const LocalTime& b) {
    return a.second == b.second && a.minute == b.minute && a.hour == b.hour && a.day == b.day &&
           a.month == b.month && a.year == b.year;
}

}  // namespace

bool LogOpen(const std::string& path, int* error) {
    LogClose();
    // The relay gathers whole entries itself; each of them reaches the file with one write.
    return gLogFile.Open(path, error) == 0;
}

std::string FormatLogLine(int year, int month, int day, int hour, int minute, int second,
                          int millisecond, std::string_view text) {
    std::string line = formatStampToSecond(year, month, day, hour, minute, second);
    appendLineRest(line, millisecond, text);
    return line;
}

void LogLine(std::string_view text) {
    if (!gLogFile.IsOpen()) return;
    LocalTime t = GetLocalTime();
    if (gStamp.prefix.empty() || !sameSecond(t, gStamp.time)) {
        gStamp.prefix = formatStampToSecond(t.year, t.month, t.day, t.hour, t.minute, t.second);
        gStamp.time = t;
    }
    gLine.assign(gStamp.prefix);
    appendLineRest(gLine, t.millisecond, text);
    makeRoomFor(gLine.size());
    gPending.text().append(gLine);
    gEntryEnds.push_back(gPending.text().size());
}

void LogPendingSendLine(std::string_view text, int length, std::size_t send) {
    if (!gLogFile.IsOpen()) return;
    LogLine(text);
    // The number goes between the text and the line end LogLine wrote.
    std::string& pending = gPending.text();
    pending.resize(pending.size() - 2);
    const std::size_t number = pending.size();
    AppendDecimal(pending, length);
    gPending.ResultNumberEndsHere(number, send, length);
    pending.append("\r\n");
    gEntryEnds.back() = pending.size();
}

void LogData(const char* data, int length) {
    if (!gLogFile.IsOpen() || length <= 0) return;
    makeRoomFor(static_cast<std::size_t>(length));
    gPending.text().append(data, static_cast<std::size_t>(length));
    gEntryEnds.push_back(gPending.text().size());
}

void LogFlush() {
    // A line waiting for a send's result is written with the burst's end.
    if (gLogFile.IsOpen() && !gPending.HasPendingParts()) writePending();
}

void LogFlushBurst(std::span<const int> results) {
    gPending.Resolve(results, &gEntryEnds);
    if (gLogFile.IsOpen()) writePending();
}

void LogClose() {
    if (gLogFile.IsOpen()) {
        gPending.Resolve({}, &gEntryEnds);
        writePending();
        gLogFile.Close();
    }
    gPending.Clear();
    gEntryEnds.clear();
}
