#pragma once

// The process's standard streams as the host gives them.

// Makes standard input give its bytes untranslated (Windows reads it in text mode otherwise,
// turning CR LF into LF); nothing to do on POSIX hosts.
void UseBinaryStandardInput();

// Readies the relay's console window: on Windows QuickEdit is turned off, since a click into the
// window would pause every console write, and with it the relay and every call, until the
// selection ends. Nothing to do on POSIX hosts.
void PrepareConsole();

// Throws the console output away, for a run without a console (a service); the traffic log keeps
// the traffic.
void DiscardConsoleOutput();
