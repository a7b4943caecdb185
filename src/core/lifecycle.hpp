#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "net/udp_endpoint.hpp"

class TagSipCfg;
class TagRegUsers;

// Cleared by a console event; the receive loop runs while it is set.
extern std::atomic<bool> gRunning;

// The server socket, kNoSocket until it is open.
extern std::atomic<SocketHandle> gServerSocket;

// Handles a console control event: prints its text, clears the running flag and sends the
// wake-up datagram "quit" to the relay's own address. Returns 1 for the five console events,
// 0 (leaving the flag set) for any other type.
int ConsoleCtrlHandler(std::uint32_t eventType);

// The whole life of the server: start-up (the settings read, the registration file loaded, the
// socket opened), the receive loop and shutdown. Returns the exit code: 0 after an orderly stop,
// 1 when a setting or the registration file cannot be read or the UDP socket cannot be opened.
int RunServer(const TagSipCfg& cfg, TagRegUsers& users, bool takeConsoleEvents = true,
              void (*listening)() = nullptr);

// Runs the relay in the current folder: builds the configuration record (reading SipCfg.ini) and
// the registration table, then RunServer. As a service (asService) the console output is thrown
// away, no console event is taken (a user logging off must not stop it) and listening() is
// called once the socket is bound. Returns the exit code.
int RunRelay(bool asService, void (*listening)());

// Stops the relay as a console event does (the wake-up, the log closed, "Close."), from another
// thread; returns once the loop has ended or a second has passed.
void StopRelay(bool shutdown);

// siprelay --check: reads the settings as a start would and prints each problem on stderr with
// the texts of a start, or a line saying the relay would start. Binds and writes nothing. Returns
// the exit code: 0 when the relay would start with them, 1 when not.
int CheckConfiguration(const TagSipCfg& cfg);

// The stderr lines at start for a configuration that leaves traffic nowhere to go: no
// SipCfg.ini (with the port the system picked), an empty msIp1, an empty outProxyAddr beside a
// set msIp1; a file without myPort; an address key that is neither a dotted address nor a name
// that resolves. A complete configuration gives none.
std::vector<std::string> StartupWarnings(const TagSipCfg& cfg, int boundPort);
