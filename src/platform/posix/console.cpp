#include "platform/console.hpp"

#include <cstdio>

void UseBinaryStandardInput() {
    // POSIX streams never translate line ends.
}

void PrepareConsole() {
    // A terminal has no mode that pauses the program.
}

void DiscardConsoleOutput() {
    [[maybe_unused]] std::FILE* out = std::freopen("/dev/null", "w", stdout);
}
