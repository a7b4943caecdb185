#include "platform/error_report.hpp"

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string gLogFile;  // set in service mode: reports go to the event log and this file

// A line in the Windows event log, source "siprelay", where an administrator looks for why a
// service did not start.
void writeEventLog(std::string_view line, WORD type) {
    HANDLE source = ::RegisterEventSourceA(nullptr, "siprelay");
    if (source == nullptr) return;
    const std::string text(line);
    const char* strings[] = {text.c_str()};
    ::ReportEventA(source, type, 0, 1, nullptr, 1, 0, strings, nullptr);
    ::DeregisterEventSource(source);
}

void appendToLogFile(std::string_view line) {
    std::FILE* file = std::fopen(gLogFile.c_str(), "ab");
    if (file == nullptr) return;
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    std::fprintf(file, "%d-%02d-%02d %02d:%02d:%02d: %.*s\r\n", now.wYear, now.wMonth, now.wDay,
                 now.wHour, now.wMinute, now.wSecond, static_cast<int>(line.size()), line.data());
    std::fclose(file);
}

// A message box waits for a click: only where a desktop can show it, never in a service or a
// task that runs without one, where it would block for ever.
bool desktopShowsMessageBoxes() {
    USEROBJECTFLAGS flags{};
    HWINSTA station = ::GetProcessWindowStation();
    return station != nullptr &&
           ::GetUserObjectInformationA(station, UOI_FLAGS, &flags, sizeof flags, nullptr) &&
           (flags.dwFlags & WSF_VISIBLE) != 0;
}

bool report(std::string_view line, WORD type) {
    if (!gLogFile.empty()) {
        writeEventLog(line, type);
        appendToLogFile(line);
        return false;
    }
    std::fflush(stdout);
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    std::fflush(stderr);
    return desktopShowsMessageBoxes();
}

}  // namespace

void ReportError(std::string_view caption, std::string_view text) {
    // stderr first: the report reaches the operator also where no box can be shown.
    if (!report(std::string(caption) + " " + std::string(text), EVENTLOG_ERROR_TYPE)) return;
    ::MessageBeep(MB_ICONHAND);
    ::MessageBoxA(nullptr, std::string(text).c_str(), std::string(caption).c_str(),
                  MB_OK | MB_ICONERROR);
}

void ReportWarning(std::string_view text) {
    report(text, EVENTLOG_WARNING_TYPE);
}

void SendReportsToSystemLog(std::string_view logFile) {
    gLogFile = logFile;
}

namespace {

// The socket errors an administrator meets at start, in words that say what to do about them:
// the system's own texts are long-winded where it has them, and wine has none.
const char* socketErrorWords(int error) {
    switch (error) {
        case 10013:  // WSAEACCES
            return "access denied: another program holds the port exclusively, or it is reserved";
        case 10048:  // WSAEADDRINUSE
            return "address already in use by another program";
        case 10049:  // WSAEADDRNOTAVAIL
            return "the address is not one of this computer's";
        case 10050:  // WSAENETDOWN
            return "the network is down";
        case 10051:  // WSAENETUNREACH
            return "the network cannot be reached";
        case 10054:  // WSAECONNRESET
            return "the receiver is gone (connection reset)";
        case 10055:  // WSAENOBUFS
            return "no buffer space available";
        case 10065:  // WSAEHOSTUNREACH
            return "no route to the host";
        default:
            return nullptr;
    }
}

}  // namespace

std::string ErrnoText(int error) {
    if (const char* words = socketErrorWords(error)) return words;
    char* text = nullptr;
    DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<char*>(&text), 0, nullptr);
    if (length == 0 || text == nullptr) return "error " + std::to_string(error);
    std::string message(text, length);
    ::LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    return message;
}
