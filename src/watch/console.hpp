#pragma once

#include <cstdio>
#include <string>
#include <string_view>

class TagReqProc;

// The relay's console, as SipCfg.ini's console key sets it. Full shows every stage of every
// datagram (the dump, the Via and To lines, the table listing, "Send len"); brief shows one line
// per datagram, for a journal. Start, console events, stop, save failures and the reports of
// refused or dropped datagrams are the same in both.

bool BriefConsole();

// Where the stages of full mode are printed: stdout, or null (nothing printed) in brief mode.
std::FILE* DetailConsole();

// Prints one line of the brief console.
void PrintBriefLine(std::string_view line);

// What a datagram is, as the brief console names it: the method of a request with its To user
// ("INVITE 1002"), the status line of a response without its "SIP/2.0 " and with the method of
// its CSeq ("180 Ringing (INVITE)").
std::string DatagramName(const TagReqProc& message, std::string_view toUser);

// "<name> from <address>:<port>".
std::string DatagramFrom(const TagReqProc& message, std::string_view toUser,
                         std::string_view srcAddress, int srcPort);

// "address:port" as the console and the log write a peer.
std::string HostPort(std::string_view address, int port);
