#include "platform/console_events.hpp"

#include <windows.h>

#include <csignal>

namespace {

ConsoleEventHandler gHandler = nullptr;

// Windows calls this on a thread of its own for each console event.
BOOL WINAPI onConsoleEvent(DWORD eventType) {
    return gHandler != nullptr && gHandler(eventType) != 0 ? TRUE : FALSE;
}

}  // namespace

int ConsoleEventOfSignal(int signalNumber) {
    // The C runtime's names for the two events it knows as signals.
    switch (signalNumber) {
        case SIGINT:
            return kCtrlCEvent;
        case SIGBREAK:
            return kCtrlBreakEvent;
        default:
            return -1;
    }
}

int SetConsoleCtrlHandler(ConsoleEventHandler handler) {
    gHandler = handler;
    return ::SetConsoleCtrlHandler(onConsoleEvent, TRUE) ? 0 : -1;
}
