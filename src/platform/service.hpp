#pragma once

// The relay as a service of the host, started with the machine and without a logged-on user.
// On Windows it is a service of the service control manager, named "siprelay"; on other hosts
// the service manager of the system runs the relay as a plain program (the Debian package's
// systemd unit), and these operations only say so.

// The relay's whole life as the service runs it: it calls listening() once its socket is bound
// and returns the exit code.
using ServiceBody = int (*)(void (*listening)());

// Asks the relay to stop, from the service control manager's thread; shutdown tells that the
// system is shutting down.
using ServiceStop = void (*)(bool shutdown);

// Registers the service (automatic start) that runs this program as "<program>" --service --dir
// "<its folder>". Says what it did; 0, or 1 naming the failure.
int InstallService();

// Stops the service when it runs and removes it. Says what it did; 0, or 1 naming the failure.
int UninstallService();

// The part of --help that differs between hosts: how a console run is stopped, the service
// options and where README is.
const char* HostUsageText();

// What the service control manager runs: hands the process to it, runs body on the service's
// thread and stop on a stop or shutdown control, and reports the states (start pending, running
// once listening, stop pending, stopped with body's exit code). Started from a console it says
// so on stderr and returns 1 at once.
int RunAsService(ServiceBody body, ServiceStop stop);
