/*
 * Installs, removes and runs the relay as the Windows service siprelay. Install and uninstall talk
 * to the service control manager from a console and return 0 or 1. RunAsService keeps body and
 * stop in globals and hands its thread to the dispatcher, which runs serviceMain. serviceMain
 * reports start pending, runs body (which calls reportRunning once listening) and reports stopped
 * with body's exit code, which RunAsService then returns.
 */
#include "platform/service.hpp"

#include <windows.h>

#include <cstdio>
#include <iterator>
#include <string>

#include "platform/error_report.hpp"

namespace {

constexpr const char* kServiceName = "siprelay";
constexpr const char* kDisplayName = "siprelay SIP relay";
constexpr const char* kServiceAccount = "NT AUTHORITY\\LocalService";
constexpr const char* kDescription =
    "SIP relay and registrar for the local network: answers the phones' REGISTERs and relays "
    "their calls to each other and to the upstream SIP server.";

// A handle of the service control manager, closed when it goes.
class ScHandle {
  public:
    // Takes ownership of a handle that is null when the open call failed; operator bool is then
    // false and the destructor closes nothing.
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

// GetLastError is read first so that the printing cannot change it; access denied adds the hint to
// run as administrator. The 1 returned is passed on as the exit code.
int failed(const char* what, const char* call) {
    const DWORD error = ::GetLastError();
    std::fprintf(stderr, "siprelay: %s: %s failed (%s)\n", what, call,
                 ErrnoText(static_cast<int>(error)).c_str());
    if (error == ERROR_ACCESS_DENIED) {
        std::fputs("siprelay: run it from a console started as administrator\n", stderr);
    }
    return 1;
}

std::string programPath() {
    char path[MAX_PATH] = {};
    // A failed call returns 0 and gives an empty string.
    const DWORD length = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    return std::string(path, length);
}

// The folder of this program, where the service keeps its files.
std::string programFolder() {
    const std::string program = programPath();
    // Keeps everything before the last backslash or slash; with neither, npos makes substr return
    // the whole path.
    return program.substr(0, program.find_last_of("\\/"));
}

// "<program>" --service --dir "<its folder>": the service control manager starts services in
// the system's folder, so the relay is told where its files are.
std::string serviceCommand() {
    const std::string program = programPath();
    std::string folder = programFolder();
    // A backslash before the closing quote would escape the quote.
    if (!folder.empty() && (folder.back() == '\\' || folder.back() == ':')) folder += ".";
    // For C:\siprelay.exe the folder is C:, which becomes C:., giving "C:\siprelay.exe" --service
    // --dir "C:.".
    return "\"" + program + "\" --service --dir \"" + folder + "\"";
}

// Polls every 100 ms; with 20000 ms it checks 201 times, at 0 through 20000. A failed status query
// ends the wait at once with false.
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
// gStatus keeps its fields between reports, so the check point counts on and the exit codes set at
// the end go out with SERVICE_STOPPED.
SERVICE_STATUS_HANDLE gStatusHandle = nullptr;
SERVICE_STATUS gStatus{};
int gExitCode = 0;

// Stop and shutdown are accepted only while running. The check point rises by one with each
// pending report and is 0 otherwise: start pending gives 1, running 0, then stop pending 1.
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

// Stop and shutdown both report stop pending with a 10 s hint, then call gStop, which only asks
// body to end; stopped is reported in serviceMain once body returns. Interrogate needs no work,
// and other controls are refused.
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

// If the handler cannot be registered, it returns without any report, body never runs and
// gExitCode stays 0.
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

// A relay that ends with a failure (its start failed, or it crashed) is started again 5 s later,
// twice; the count starts anew after a day without failures.
bool setRecoveryActions(SC_HANDLE service) {
    SC_ACTION actions[] = {{SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 5000}};
    SERVICE_FAILURE_ACTIONSA failure{};
    // The reset period is in seconds (86400, one day); the restart delays are in milliseconds.
    failure.dwResetPeriod = 24 * 60 * 60;
    failure.cActions = static_cast<DWORD>(std::size(actions));
    failure.lpsaActions = actions;
    if (!::ChangeServiceConfig2A(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure)) return false;
    // An exit code other than 0 counts as a failure too, not only a crash.
    SERVICE_FAILURE_ACTIONS_FLAG flag{TRUE};
    return ::ChangeServiceConfig2A(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag) != FALSE;
}

// Creates the service for the built-in account with an empty password. A failed description is
// ignored and failed recovery actions only warn, so once CreateService succeeds the result is 0.
int InstallService() {
    ScHandle manager(::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
    if (!manager) return failed("cannot install the service", "OpenSCManager");
    const std::string command = serviceCommand();
    // Local Service: an account with no more rights than the relay needs, not LocalSystem's
    // power over the machine from a folder ordinary users may write to.
    ScHandle service(::CreateServiceA(manager.get(), kServiceName, kDisplayName,
                                      SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                      SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, command.c_str(),
                                      nullptr, nullptr, nullptr, kServiceAccount, ""));
    if (!service) return failed("cannot install the service", "CreateService");
    SERVICE_DESCRIPTIONA description{const_cast<char*>(kDescription)};
    ::ChangeServiceConfig2A(service.get(), SERVICE_CONFIG_DESCRIPTION, &description);
    if (!setRecoveryActions(service.get())) {
        std::fprintf(stderr, "siprelay: the recovery actions (restart after 5 s, twice) could not be "
                             "set (%s); set them in services.msc, tab Recovery\n",
                     ErrnoText(static_cast<int>(::GetLastError())).c_str());
    }
    // The icacls line grants the account modify rights on the program folder, inherited by files
    // (OI) and subfolders (CI).
    std::printf("siprelay: service %s installed (automatic start, as %s, restarted after a "
                "failure): %s\n"
                "siprelay: let it write its files in the folder, once:\n"
                "    icacls \"%s\" /grant \"%s:(OI)(CI)M\"\n"
                "siprelay: start it now with: net start %s\n",
                kServiceName, kServiceAccount, command.c_str(), programFolder().c_str(),
                kServiceAccount, kServiceName);
    return 0;
}

// Opens with only the rights it uses. A running service is asked to stop and waited for up to 20
// s; deletion goes ahead even when it did not stop or its status could not be read.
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

// StartServiceCtrlDispatcher blocks until the service has stopped, then the exit code that body
// returned is passed on.
int RunAsService(ServiceBody body, ServiceStop stop) {
    gBody = body;
    gStop = stop;
    SERVICE_TABLE_ENTRYA table[] = {{const_cast<char*>(kServiceName), serviceMain},
                                    {nullptr, nullptr}};
    if (::StartServiceCtrlDispatcherA(table)) return gExitCode;
    // This error means the process was not started by the service control manager; body is never
    // called.
    if (::GetLastError() == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
        std::fputs("siprelay: --service is what the service control manager runs; started from a "
                   "console it does nothing. Install the service with --install-service and start "
                   "it with: net start siprelay\n",
                   stderr);
        return 1;
    }
    return failed("cannot run as a service", "StartServiceCtrlDispatcher");
}

const char* HostUsageText() {
    return "Ctrl-C, Ctrl-Break or closing the window stops it cleanly.\n"
           "\n"
           "  --install-service      register the Windows service siprelay (as Local Service,\n"
           "                         started with the machine, restarted after a failure),\n"
           "                         running in this program's folder; run as administrator\n"
           "  --uninstall-service    stop and remove that service\n"
           "  --service              what the service control manager runs (not for a console)\n"
           "\n"
           "net start siprelay / net stop siprelay start and stop the service; its reasons for a\n"
           "failed start are in siprelay-service.log in the folder and in the Event Viewer.\n"
           "README: README.txt beside siprelay.exe.\n";
}
