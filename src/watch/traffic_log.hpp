#pragma once

#include <cstddef>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

// The traffic log, "sip_log.txt": time-stamped text lines and raw datagrams, appended untranslated
// and kept open for the whole run. While it is closed (or could not be opened) every write is a
// no-op, so the relay runs on without a log.

// Opens the log for appending; false when it cannot be opened (with the error code in *error,
// when given). Other programs may copy, empty or rename it while it is open.
bool LogOpen(const std::string& path = "sip_log.txt", int* error = nullptr);

// Appends "YYYY-MM-DD hh:mm:ss.ms: text\r\n" through the stream's buffer (no flush of its own).
void LogLine(std::string_view text);

// Appends "YYYY-MM-DD hh:mm:ss.ms: " text, length, CR LF for a send that leaves with the burst's
// end ("sned to '127.0.0.1:5060', len=" and the datagram's length): the number is written again
// with the send's result when that differs.
void LogPendingSendLine(std::string_view text, int length, std::size_t send);

// Appends the bytes as they are, after the lines written before them.
void LogData(const char* data, int length);

// Writes out everything gathered, in as few writes as whole entries allow: no write ends inside
// an entry. While a line waits for a send's result it writes nothing: the burst's end does.
void LogFlush();

// The burst's end: puts each line that waited right for its send's result (results[i] for the
// burst's send i) and writes out everything gathered, as LogFlush does.
void LogFlushBurst(std::span<const int> results);

// Closes the log if it is open.
void LogClose();

// The time-stamp prefix and text of one log line, as LogLine writes it.
std::string FormatLogLine(int year, int month, int day, int hour, int minute, int second,
                          int millisecond, std::string_view text);
