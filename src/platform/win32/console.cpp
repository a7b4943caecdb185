/*
 * Switches stdin to binary so that no CR LF translation happens, turns QuickEdit off only where
 * stdin is a console whose mode can be read, and sends stdout to NUL when output is to be dropped.
 */
#include "platform/console.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

void UseBinaryStandardInput() {
    ::_setmode(::_fileno(stdin), _O_BINARY);
}

void PrepareConsole() {
    HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (input == nullptr || input == INVALID_HANDLE_VALUE || !::GetConsoleMode(input, &mode)) return;
    // ENABLE_EXTENDED_FLAGS makes the change of QuickEdit take effect.
    ::SetConsoleMode(input, (mode & ~static_cast<DWORD>(ENABLE_QUICK_EDIT_MODE)) |
                                ENABLE_EXTENDED_FLAGS);
}

void DiscardConsoleOutput() {
    [[maybe_unused]] std::FILE* out = std::freopen("NUL", "w", stdout);
}
