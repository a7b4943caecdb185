#include "platform/error_report.hpp"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string gLogFile;  // empty: stderr only

void report(std::string_view line) {
    std::fflush(stdout);
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    std::fflush(stderr);
    if (gLogFile.empty()) return;
    // The system's own log is the service manager's journal, which takes stderr.
    if (std::FILE* file = std::fopen(gLogFile.c_str(), "ab")) {
        std::fprintf(file, "%.*s\n", static_cast<int>(line.size()), line.data());
        std::fclose(file);
    }
}

}  // namespace

void ReportError(std::string_view caption, std::string_view text) {
    report(std::string(caption) + " " + std::string(text));
}

void ReportWarning(std::string_view text) {
    report(text);
}

void SendReportsToSystemLog(std::string_view logFile) {
    gLogFile = logFile;
}

std::string ErrnoText(int error) {
    char buffer[256];
    // GNU strerror_r returns a pointer that may or may not be the buffer.
    const char* text = strerror_r(error, buffer, sizeof buffer);
    return text;
}
