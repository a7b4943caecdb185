/*
 * Each of the three service operations prints one fixed message on stderr, saying that they belong
 * to Windows and that the Debian package runs the relay under systemd, and returns 2. The help
 * text adds how a console run stops and where the documentation is.
 */
#include "platform/service.hpp"

#include <cstdio>

namespace {

int notOnThisHost() {
    std::fputs("siprelay: the service options are for Windows; on Linux the Debian package runs "
               "the relay as the systemd service siprelay.service\n",
               stderr);
    return 2;
}

}  // namespace

int InstallService() {
    return notOnThisHost();
}

int UninstallService() {
    return notOnThisHost();
}

int RunAsService(ServiceBody, ServiceStop) {
    return notOnThisHost();
}

const char* HostUsageText() {
    return "Ctrl-C (SIGINT, SIGTERM, SIGHUP or SIGQUIT) stops it cleanly. Installed from the\n"
           "Debian package it runs as the systemd service siprelay: systemctl reload siprelay\n"
           "checks SipCfg.ini (siprelay --check) and restarts it; journalctl -u siprelay shows it.\n"
           "The service options --install-service, --uninstall-service and --service are for\n"
           "Windows.\n"
           "\n"
           "README: /usr/share/doc/siprelay/README.md; manual page siprelay(8).\n";
}
