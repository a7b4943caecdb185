#include <cstdio>

#include "config/sip_cfg.hpp"
#include "core/lifecycle.hpp"
#include "registry/reg_users.hpp"

int main() {
    // The console gets a buffer as large as the traffic log's: the relay writes it out once per
    // burst of datagrams, not in pieces of a few kilobytes.
    static char consoleBuffer[64 * 1024];
    std::setvbuf(stdout, consoleBuffer, _IOFBF, sizeof consoleBuffer);

    // The two global objects, built in this order: the configuration record reads SipCfg.ini,
    // then the registration table loads RegUsers.txt. Both live until the process ends.
    static TagSipCfg gSipCfg;
    static TagRegUsers gRegUsers;
    return RunServer(gSipCfg, gRegUsers);
}
