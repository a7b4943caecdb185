#pragma once

#include <string>
#include <vector>

// The relay's command line. Without arguments it runs in the current folder, as it always has.
enum class StartAction {
    Run,               // run the relay (in dir, when given)
    RunAsService,      // --service: what the Windows service control manager runs
    InstallService,    // --install-service: register the Windows service
    UninstallService,  // --uninstall-service: stop and remove it
    ShowVersion,       // print "siprelay" and the version
    ShowHelp,          // print the usage
    Check,             // --check: read SipCfg.ini as a start would, say what is wrong
    BadOption,         // name the option that cannot be taken, then the usage
};

struct StartOptions {
    StartAction action = StartAction::Run;
    std::string dir;       // --dir: the folder to run in; empty for the current one
    std::string problem;   // for BadOption: what is wrong, naming the option
};

// Reads the arguments after the program's name. Nothing is done here: no socket, no file.
StartOptions ParseStartOptions(const std::vector<std::string>& args);

// "siprelay 1.2.0", the version of the single project() line of the build.
std::string VersionText();

// The options, the files the relay reads and writes, where README is.
std::string UsageText();

// Answers --version, --help and a wrong option on the console and gives the exit code: 0, or 2
// for a wrong option. Binds no socket and writes no file.
int AnswerStartOption(const StartOptions& options);

// Makes dir the current folder, so that the relay reads and writes its files there as if started
// from it; an empty dir keeps the current one. 0, or 1 with the reason on stderr.
int EnterFolder(const std::string& dir);
