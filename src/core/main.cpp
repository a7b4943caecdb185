/*
 * Reads the command line into a start action and runs it. A plain run, a service run and a
 * configuration check each enter the chosen folder first and give exit code 1 when that fails;
 * install, uninstall and any other option are answered without entering it. For a service run, the
 * failure reports are pointed at the system log and at a file in the folder before the folder is
 * entered.
 */
#include <string>
#include <vector>

#include "config/sip_cfg.hpp"
#include "core/lifecycle.hpp"
#include "core/start_options.hpp"
#include "platform/error_report.hpp"
#include "platform/service.hpp"

namespace {

// Fixes asService to true, so that the relay fits the one-argument function pointer that
// RunAsService is given.
int runAsService(void (*listening)()) {
    return RunRelay(true, listening);
}

}  // namespace

int main(int argc, char** argv) {
    const StartOptions options = ParseStartOptions(std::vector<std::string>(argv + 1, argv + argc));
    switch (options.action) {
        case StartAction::Run:
            if (EnterFolder(options.dir) != 0) return 1;
            return RunRelay(false, nullptr);
        case StartAction::RunAsService:
            // No one watches a console: the reasons of a failed start go to the system's log
            // and to a file in the relay's folder.
            SendReportsToSystemLog(options.dir.empty() ? "siprelay-service.log"
                                                       : options.dir + "/siprelay-service.log");
            if (EnterFolder(options.dir) != 0) return 1;
            return RunAsService(runAsService, StopRelay);
        case StartAction::Check: {
            if (EnterFolder(options.dir) != 0) return 1;
            const TagSipCfg cfg;
            return CheckConfiguration(cfg);
        }
        case StartAction::InstallService:
            return InstallService();
        case StartAction::UninstallService:
            return UninstallService();
        default:
            return AnswerStartOption(options);
    }
}
