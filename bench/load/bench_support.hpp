#pragma once

// What the load tools share: the forwarder's process (started pinned to a core in a directory of
// its own, watched, stopped) and the loopback sockets that drive it.

#include <netinet/in.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

bool writeFile(const std::string& path, const std::string& bytes);

// Pins the calling process to cpu (as taskset does); -1 leaves it free.
void pinTo(int cpu);

// Starts program in dir with its console in console.txt and its errors in stderr.txt.
pid_t startIn(const std::string& dir, const std::vector<std::string>& argv, int cpu);

// Waits until file holds marker; reads only what was appended since the last look, since the
// relay echoes every loaded binding first. pid becomes -1 when the process ended (and is reaped).
bool waitForMarker(const std::string& file, std::string_view marker, pid_t& pid,
                   std::chrono::milliseconds timeout);

// CPU time the process's main thread has run, in nanoseconds; every forwarder does its work there.
long long cpuNanoseconds(pid_t pid);

long peakRssKiB(pid_t pid);

// Sends sig and waits for the exit; kills the process when it has not ended within timeout.
// Returns the exit status as waitpid gives it.
int stopProcess(pid_t pid, int sig, std::chrono::milliseconds timeout);

sockaddr_in addressOf(const char* ip, int port);

// A UDP socket bound to ip:port with a receive buffer of 4 MB; -1 when it cannot be bound.
int boundSocket(const char* ip, int port);
