#include "platform/error_report.hpp"

#include <windows.h>

#include <cstdio>
#include <string>

void ReportError(std::string_view caption, std::string_view text) {
    // stderr first: the message box returns at once where no one can see it (a service, a
    // session without a desktop), and the report must reach the operator all the same.
    std::fflush(stdout);
    std::fprintf(stderr, "%.*s %.*s\n", static_cast<int>(caption.size()), caption.data(),
                 static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
    ::MessageBeep(MB_ICONHAND);
    ::MessageBoxA(nullptr, std::string(text).c_str(), std::string(caption).c_str(),
                  MB_OK | MB_ICONERROR);
}

void ReportWarning(std::string_view text) {
    std::fflush(stdout);
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
}

std::string ErrnoText(int error) {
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
