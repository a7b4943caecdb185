#pragma once

#include <cstdint>
#include <string>

class TagSipCfg;

// The relay's settings beyond its eight addresses and ports and the access keys, read from the
// configuration record at start. Each is strict: a value that cannot be read stops the start
// with a message naming its key. Absent or empty, each keeps the relay's plain behaviour.
enum class ConsoleMode {
    Full,   // every stage of every datagram: the dump, the header lines, the table listing
    Brief,  // one line per datagram: what it is, where it came from, what became of it
};

// Where a live copy of the traffic goes, for Homer or sngrep: HEP version 3 over UDP.
struct HepSettings {
    bool on = false;             // hepAddr is set
    std::string addressText;     // hepAddr as written
    std::uint32_t address = 0;   // hepAddr, in host byte order
    int port = 9060;             // hepPort
    std::uint32_t agentId = 0;   // hepId, the capture agent id
};

struct RelaySettings {
    // The largest datagram the relay receives, logs and forwards; longer ones are dropped.
    int maxDatagram = 2048;
    ConsoleMode console = ConsoleMode::Full;
    // Bindings end their Expires seconds after the REGISTER that stored or refreshed them.
    bool expireBindings = false;
    HepSettings hep;
    // The relay as a stateless proxy: a Via of its own on every forwarded request (taken off
    // the responses), Max-Forwards counted down, loops answered 482 ...
    bool addVia = false;
    // ... and a Record-Route on dialog-creating requests, so that a dialog's later requests
    // come through the relay too.
    bool recordRoute = false;
    // An OPTIONS whose Request-URI names no user (the relay itself: a monitoring ping, an upstream
    // server's qualify) is answered 200 OK by the relay, not forwarded.
    bool answerOptions = false;
    // The metrics for Prometheus: written to metricsFile (relative to the relay's folder, or
    // absolute; empty: not written) every metricsSeconds.
    std::string metricsFile;
    int metricsSeconds = 15;
};

// The relay's settings, read once at start.
extern RelaySettings gRelaySettings;

// Reads the settings: 0, or -1 with a message that names the key and its value.
int ReadRelaySettings(const TagSipCfg& cfg, RelaySettings& settings, std::string& error);
