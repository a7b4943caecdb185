#pragma once

#include <string>
#include <string_view>

// The one place where errors are shown to the person running the relay: a line on stderr with
// the caption and the text. Stands in for a modal message box, so it returns only once the
// report has been written.
void ReportError(std::string_view caption, std::string_view text);

// A line on stderr for what the person running the relay should know but that needs no answer:
// a start-up warning, the reason the relay does not start. Never a message box.
void ReportWarning(std::string_view text);

// Where the reports go when no one watches a console or a desktop (a service): from now on
// ReportError and ReportWarning write to the system's log (on Windows the event log, source
// "siprelay") and append a time-stamped line to logFile, and never show a message box.
void SendReportsToSystemLog(std::string_view logFile);

// The system's description of an error code of this host, such as "Address already in use": an
// errno value on POSIX hosts, a system or Winsock error code on Windows ("error N" when the
// system has no text for it).
std::string ErrnoText(int error);
