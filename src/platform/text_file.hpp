#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// Text-mode files as the configuration and registration files are stored: on reading every CR
// byte is dropped and a byte 0x1A ends the file; on writing each LF becomes CR LF. The bytes on
// disk are therefore the same on every host.

// Reads the whole file into content. Returns 0, or -1 when it cannot be opened or read, with the
// errno value in *error (when given).
int ReadTextFile(const std::string& path, std::string& content, int* error = nullptr);

// Turns each LF into CR LF.
std::string ToTextModeBytes(std::string_view text);

// Replaces the file at path with bytes as one step: the bytes go to a temporary file path.tmp,
// created anew (whatever had that name, a link included, is removed first and never followed),
// are flushed to the disk, and the temporary file is renamed over path. When path is a symbolic
// link, its target is replaced that way and the link stays. On any failure the temporary file is
// removed, path keeps its earlier content, the error code (errno, or the system's on Windows)
// goes to *error (when given) and the result is -1; else 0.
int ReplaceFileAtomically(const std::string& path, std::string_view bytes, int* error = nullptr);

// Reads the whole file as it is on disk, byte for byte. Returns 0, or -1 when it cannot be opened
// or read, with the errno value in *error (when given).
int ReadBinaryFile(const std::string& path, std::string& content, int* error = nullptr);

// Appends bytes to the file at path (created when missing) and flushes them to the disk before it
// returns, for a journal whose every append must survive a crash. 0, or -1 with the error code
// (errno, or the system's on Windows) in *error: a write that takes fewer bytes than given fails,
// and the file may then end with part of the bytes.
int AppendFileDurably(const std::string& path, std::string_view bytes, int* error = nullptr);

// Cuts the file at path to its first size bytes: 0, or -1 with the error code in *error. A file
// that is not there is left so (0).
int TruncateFile(const std::string& path, std::uint64_t size, int* error = nullptr);

// Lets every user of the host read the file (a file for other programs to read, such as a metrics
// file for node_exporter, whatever the relay's umask); nothing on hosts without such modes.
void MakeReadableByAll(const std::string& path);

// Opens the file at path for appending (created when missing) as a stream: every write goes to
// its end, also after another program has emptied it. Other programs may read, empty, copy or
// rename it meanwhile (on Windows too, where files are otherwise locked while open), so that a
// log can be rotated while the relay runs. Null with the error code in *error when it cannot.
std::FILE* OpenSharedForAppend(const std::string& path, int* error = nullptr);
