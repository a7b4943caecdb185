#pragma once

// The process's standard streams as the host gives them.

// Makes standard input give its bytes untranslated (Windows reads it in text mode otherwise,
// turning CR LF into LF); nothing to do on POSIX hosts.
void UseBinaryStandardInput();
