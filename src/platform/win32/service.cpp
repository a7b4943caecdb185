#include "platform/service.hpp"

#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/error_report.hpp"

namespace {

constexpr const char* kServiceName = "siprelay";
constexpr const char* kDisplayName = "siprelay SIP relay";
constexpr const char* kDescription =
    "SIP relay and registrar for the local network: answers the phones' REGISTERs and relays "
    "their calls to each other and to the upstream SIP server.";

// A handle of the service control manager, closed when it goes.
class ScHandle {
  public:
    explicit ScHandle(SC_HANDLE handle) : handle_(handle) {}
    ~ScHandle() {
        if (handle_ != nullptr) ::CloseServiceHandle(handle_);
    }
    ScHandle(const ScHandle&) = delete;
    ScHandle& operator=(const ScHandle&) = delete;
    SC_HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

  private:
    SC_HANDLE handle_;
};

int failed(const char* what, const char* call) {
    const DWORD error = ::GetLastError();
    std::fprintf(stderr, "siprelay: %s: %s failed (%s)\n", what, call,
                 ErrnoText(static_cast<int>(error)).c_str());
    if (error == ERROR_ACCESS_DENIED) {
        std::fputs("siprelay: run it from a console started as administrator\n", stderr);
    }
    return 1;
}

// "<program>" --service --dir "<its folder>": the service control manager starts services in
// the system's folder, so the relay is told where its files are.
std::string serviceCommand() {
    char path[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string program(path, length);
    std::string folder = program.substr(0, program.find_last_of("\\/"));
    // A backslash before the closing quote would escape the quote.
    if (!folder.empty() && (folder.back() == '\\' || folder.back() == ':')) folder += ".";
    return "\"" + program + "\" --service --dir \"" + folder + "\"";
}

bool waitForState(SC_HANDLE service, DWORD wanted, DWORD milliseconds) {
    for (DWORD waited = 0; waited <= milliseconds; waited += 100) {
        SERVICE_STATUS status{};
        if (!::QueryServiceStatus(service, &status)) return false;
        if (status.dwCurrentState == wanted) return true;
        ::Sleep(100);
    }
    return false;
}

// ---- The service's own run.

ServiceBody gBody = nullptr;
ServiceStop gStop = nullptr;
SERVICE_STATUS_HANDLE gStatusHandle = nullptr;
SERVICE_STATUS gStatus{};
int gExitCode = 0;

void reportState(DWORD state, DWORD waitHintMs = 0) {
    gStatus.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    gStatus.dwCurrentState = state;
    gStatus.dwControlsAccepted =
        state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    gStatus.dwWaitHint = waitHintMs;
    if (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING) ++gStatus.dwCheckPoint;
    else gStatus.dwCheckPoint = 0;
    ::SetServiceStatus(gStatusHandle, &gStatus);
}

void reportRunning() {
    reportState(SERVICE_RUNNING);
}

DWORD WINAPI onControl(DWORD control, DWORD, void*, void*) {
    switch (control) {
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_SHUTDOWN:
            reportState(SERVICE_STOP_PENDING, 10000);
            gStop(control == SERVICE_CONTROL_SHUTDOWN);
            return NO_ERROR;
        case SERVICE_CONTROL_INTERROGATE:
            return NO_ERROR;
        default:
            return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void WINAPI serviceMain(DWORD, char**) {
    gStatusHandle = ::RegisterServiceCtrlHandlerExA(kServiceName, onControl, nullptr);
    if (gStatusHandle == nullptr) return;
    reportState(SERVICE_START_PENDING, 10000);
    gExitCode = gBody(reportRunning);
    // A start that failed ends with a code of the service's own, which sc query shows.
    gStatus.dwWin32ExitCode = gExitCode == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
    gStatus.dwServiceSpecificExitCode = static_cast<DWORD>(gExitCode);
    reportState(SERVICE_STOPPED);
}

}  // namespace

int InstallService() {
    ScHandle manager(::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
    if (!manager) return failed("cannot install the service", "OpenSCManager");
    const std::string command = serviceCommand();
    ScHandle service(::CreateServiceA(manager.get(), kServiceName, kDisplayName,
                                      SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                      SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, command.c_str(),
                                      nullptr, nullptr, nullptr, nullptr, nullptr));
    if (!service) return failed("cannot install the service", "CreateService");
    SERVICE_DESCRIPTIONA description{const_cast<char*>(kDescription)};
    ::ChangeServiceConfig2A(service.get(), SERVICE_CONFIG_DESCRIPTION, &description);
    std::printf("siprelay: service %s installed (automatic start): %s\n"
                "siprelay: start it now with: net start %s\n",
                kServiceName, command.c_str(), kServiceName);
    return 0;
}

int UninstallService() {
    ScHandle manager(::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return failed("cannot remove the service", "OpenSCManager");
    ScHandle service(::OpenServiceA(manager.get(), kServiceName,
                                    SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
    if (!service) return failed("cannot remove the service", "OpenService");
    SERVICE_STATUS status{};
    if (::QueryServiceStatus(service.get(), &status) && status.dwCurrentState != SERVICE_STOPPED) {
        ::ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
        if (!waitForState(service.get(), SERVICE_STOPPED, 20000)) {
            std::fprintf(stderr, "siprelay: service %s did not stop within 20 s\n", kServiceName);
        } else {
            std::printf("siprelay: service %s stopped\n", kServiceName);
        }
    }
    if (!::DeleteService(service.get())) return failed("cannot remove the service", "DeleteService");
    std::printf("siprelay: service %s removed\n", kServiceName);
    return 0;
}

int RunAsService(ServiceBody body, ServiceStop stop) {
    gBody = body;
    gStop = stop;
    SERVICE_TABLE_ENTRYA table[] = {{const_cast<char*>(kServiceName), serviceMain},
                                    {nullptr, nullptr}};
    if (::StartServiceCtrlDispatcherA(table)) return gExitCode;
    if (::GetLastError() == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
        std::fputs("siprelay: --service is what the service control manager runs; started from a "
                   "console it does nothing. Install the service with --install-service and start "
                   "it with: net start siprelay\n",
                   stderr);
        return 1;
    }
    return failed("cannot run as a service", "StartServiceCtrlDispatcher");
}
