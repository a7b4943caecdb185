#pragma once

#include <string>
#include <string_view>

// The relay's eight settings, and the access settings that restrict who may use it, read once
// from the configuration file when the record is built.
class TagSipCfg {
  public:
    // Reads fileName from the current directory unless loadNow is cleared.
    explicit TagSipCfg(std::string fileName = "SipCfg.ini", bool loadNow = true);

    // Reads the configuration file: 0 after reading it to its end, -1 when it cannot be opened
    // (the record then keeps its empty texts and zero ports). Prints nothing. Only a file that is
    // not there is missing; one that is there but cannot be read (its permissions, a folder in
    // its place, a link to nothing) leaves the reason in readProblem.
    int Load();

    std::string myIp1;
    std::string myIp2;
    int myPort = 0;
    std::string myPortText;  // myPort as written; empty when the key is not there
    std::string msIp1;
    std::string msIp2;
    int msPort = 0;
    std::string outProxyAddr;
    int outProxyPort = 0;

    // Access settings, kept as written; read at start, and the relay refuses to start when one
    // cannot be read. Empty: no restriction.
    std::string allowFrom;     // sources allowed to send anything
    std::string registerFrom;  // sources allowed to register
    std::string maxUsers;      // the most bindings the table holds

    // Further settings, kept as written and read at start (see relay_settings.hpp); absent or
    // empty: the relay's behaviour without them.
    std::string maxDatagram;  // the largest datagram taken, in bytes
    std::string console;      // full or brief
    std::string expireBindings;  // 1: bindings end when their expiry has passed
    std::string hepAddr;         // the capture collector of a live HEP copy; empty: none
    std::string hepPort;         // its UDP port, 9060 when empty
    std::string hepId;           // the capture agent id, 0 when empty
    std::string addVia;          // 1: the relay puts a Via of its own on what it forwards
    std::string recordRoute;     // 1: and a Record-Route on dialog-creating requests
    std::string answerOptions;   // 1: the relay answers an OPTIONS addressed to itself
    std::string metricsFile;     // where the metrics for Prometheus are written; empty: nowhere
    std::string metricsSeconds;  // how often, 15 when empty

    bool found = false;  // the configuration file was there and read
    bool myPortGiven = false;  // the file has a myPort line
    std::string readProblem;  // why a file that is there could not be read; empty otherwise

    std::string fileName;
};

// True when a myPort as written names a port: its leading number (as the relay reads it, "15061;x"
// giving 15061) is 1 to 65535.
bool IsPortText(std::string_view text);

// Removes blanks and tabs at both ends of text; everything between stays.
void TrimBlanks(std::string& text);

// True when a and b differ at most in the letter case of ASCII letters, as keys are matched.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);
