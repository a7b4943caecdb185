/*
 * Copies the Windows local wall-clock time, down to the millisecond, into the portable LocalTime
 * fields, and sleeps with a negative duration taken as zero.
 */
#include "platform/clock.hpp"

#include <windows.h>

LocalTime GetLocalTime() {
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    LocalTime t;
    t.year = now.wYear;
    t.month = now.wMonth;
    t.day = now.wDay;
    t.hour = now.wHour;
    t.minute = now.wMinute;
    t.second = now.wSecond;
    t.millisecond = now.wMilliseconds;
    return t;
}

void SleepMilliseconds(int milliseconds) {
    ::Sleep(static_cast<DWORD>(milliseconds < 0 ? 0 : milliseconds));
}
