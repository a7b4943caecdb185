#include <cstdio>
#include <string>
#include <vector>

#include "config/sip_cfg.hpp"
#include "core/lifecycle.hpp"
#include "core/start_options.hpp"
#include "registry/reg_users.hpp"

int main(int argc, char** argv) {
    const StartOptions options = ParseStartOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (options.action != StartAction::Run) return AnswerStartOption(options);
    if (EnterFolder(options.dir) != 0) return 1;

    // The console gets a buffer as large as the traffic log's: the relay writes it out once per
    // burst of datagrams, not in pieces of a few kilobytes.
    static char consoleBuffer[64 * 1024];
    std::setvbuf(stdout, consoleBuffer, _IOFBF, sizeof consoleBuffer);

    // The two global objects, built in this order: the configuration record reads SipCfg.ini,
    // then the registration table, which loads RegUsers.txt once the settings are read. Both
    // live until the process ends.
    static TagSipCfg gSipCfg;
    static TagRegUsers gRegUsers("RegUsers.txt", false);
    return RunServer(gSipCfg, gRegUsers);
}
