/*
 * Turns the command line into a StartOptions value, answers the options that need only the
 * console, and moves into the folder the relay should run in. ParseStartOptions only decides what
 * to do. AnswerStartOption prints the version, the usage, or the problem followed by the usage,
 * and returns the exit code. EnterFolder changes the current directory.
 */
#include "core/start_options.hpp"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/error_report.hpp"
#include "platform/service.hpp"

StartOptions ParseStartOptions(const std::vector<std::string>& args) {
    StartOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // These win wherever they stand and drop any --dir or action already read, but an unknown
        // option before them returns first: "--foo --help" gives BadOption.
        if (arg == "--version") return {StartAction::ShowVersion, "", ""};
        if (arg == "--help") return {StartAction::ShowHelp, "", ""};
        // A later --dir replaces an earlier one. A --dir that is last, or followed by an empty
        // argument, falls through to BadOption with "option --dir needs a folder".
        if (arg == "--dir" && i + 1 < args.size() && !args[i + 1].empty()) {
            options.dir = args[++i];
            continue;
        }
        // Only the first of --check and --service is taken. A second one of either kind falls
        // through as an unknown option, so "--check --service" reports '--service'.
        if (arg == "--check" && options.action == StartAction::Run) {
            options.action = StartAction::Check;
            continue;
        }
        if (arg == "--service" && options.action == StartAction::Run) {
            options.action = StartAction::RunAsService;
            continue;
        }
        // Taken only as the sole argument. With anything else it is reported as an unknown option.
        if ((arg == "--install-service" || arg == "--uninstall-service") && args.size() == 1) {
            options.action = arg == "--install-service" ? StartAction::InstallService
                                                        : StartAction::UninstallService;
            return options;
        }
        options.action = StartAction::BadOption;
        options.problem = arg == "--dir" ? "option --dir needs a folder"
                                         : "unknown option '" + arg + "'";
        return options;
    }
    return options;
}

std::string VersionText() {
    return std::string("siprelay ") + SIPRELAY_VERSION;
}

std::string UsageText() {
    return "usage: siprelay [--dir DIR]\n"
           "       siprelay --check [--dir DIR]\n"
           "       siprelay --version | --help\n"
           "       siprelay --install-service | --uninstall-service   (Windows)\n"
           "\n"
           "Runs the SIP relay in the current folder, or in DIR as if started from it: reads\n"
           "SipCfg.ini there once, keeps the registrations in RegUsers.txt (and RegUsers.journal)\n"
           "and appends the traffic log to sip_log.txt there.\n"
           "\n"
           "  --dir DIR              run in DIR\n"
           "  --check                read SipCfg.ini as a start would and say what is wrong;\n"
           "                         exit code 0 when the relay would start, 1 when not\n"
           "  --version              print the version and exit\n"
           "  --help                 print this help and exit\n"
           "\n" +
           std::string(HostUsageText());
}

int AnswerStartOption(const StartOptions& options) {
    switch (options.action) {
        case StartAction::ShowVersion:
            std::printf("%s\n", VersionText().c_str());
            return 0;
        case StartAction::ShowHelp:
            std::fputs(UsageText().c_str(), stdout);
            return 0;
        default:
            break;
    }
    std::fprintf(stderr, "siprelay: %s\n%s", options.problem.c_str(), UsageText().c_str());
    return 2;
}

int EnterFolder(const std::string& dir) {
    if (dir.empty()) return 0;
    std::error_code error;
    // The error_code form reports a failure in error instead of throwing, so a bad folder becomes
    // exit code 1.
    std::filesystem::current_path(dir, error);
    if (!error) return 0;
    ReportWarning("siprelay: --dir " + dir + ": " + error.message() + "; the relay does not start");
    return 1;
}
