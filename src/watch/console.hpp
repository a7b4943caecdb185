#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

class TagReqProc;

// The relay's console, as SipCfg.ini's console key sets it. Full shows every stage of every
// datagram (the dump, the Via and To lines, the table listing, "Send len"); brief shows one line
// per datagram, for a journal. Start, console events, stop, save failures and the reports of
// refused or dropped datagrams are the same in both.

bool BriefConsole();

// ---- The console's output of a burst. The turns' output is gathered while a burst runs and
// written out at its end, once its forwards have left together and their results are known.

// Gathers what the turns print from now on, until WriteGatheredConsoleOutput.
void GatherConsoleOutput();

// Writes the gathered output to stdout, each part that depends on a forward's send put right for
// its result (results[i] for the burst's send i: bytes sent, or below 0 when it failed).
void WriteGatheredConsoleOutput(std::span<const int> results);

// Prints console text: gathered while a burst runs, else written at once.
void ConsoleWrite(std::string_view text);

// Where the stages of full mode are written (the gathered text), or null (nothing written) in
// brief mode.
std::string* DetailConsole();

// Prints one line of the brief console.
void PrintBriefLine(std::string_view line);

// "Send len = N." for a forward that leaves with the burst's end: N its length, or the send's
// result when that differs.
void PrintPendingSendLength(int length, std::size_t send);

// The brief line of a forward that leaves with the burst's end: "<datagram> from <source> sent
// to <destination>", or "... not sent to <destination> (the send failed)" when its send fails.
void PrintPendingBriefForward(const TagReqProc& message, std::string_view toUser,
                              std::string_view srcAddress, int srcPort, std::string_view dstAddress,
                              int dstPort, std::size_t send);

// What a datagram is, as the brief console names it: the method of a request with its To user
// ("INVITE 1002"), the status line of a response without its "SIP/2.0 " and with the method of
// its CSeq ("180 Ringing (INVITE)").
std::string DatagramName(const TagReqProc& message, std::string_view toUser);

// "<name> from <address>:<port>".
std::string DatagramFrom(const TagReqProc& message, std::string_view toUser,
                         std::string_view srcAddress, int srcPort);
void AppendDatagramFrom(std::string& out, const TagReqProc& message, std::string_view toUser,
                        std::string_view srcAddress, int srcPort);

// "address:port" as the console and the log write a peer.
std::string HostPort(std::string_view address, int port);
void AppendHostPort(std::string& out, std::string_view address, int port);
