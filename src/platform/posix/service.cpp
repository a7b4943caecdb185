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
