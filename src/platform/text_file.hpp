#pragma once

#include <cstdint>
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

// A file appended to while other programs may read, copy, empty or rename it, as a log is rotated
// while the relay runs. On POSIX hosts it stays open in append mode (every write goes to its end,
// also after another program has emptied it). On Windows it is opened for each write and closed
// again: Windows programs empty a file ("type nul > sip_log.txt") only while no other program has
// it open for writing.
class SharedAppendFile {
  public:
    SharedAppendFile() = default;
    ~SharedAppendFile() { Close(); }
    SharedAppendFile(const SharedAppendFile&) = delete;
    SharedAppendFile& operator=(const SharedAppendFile&) = delete;

    // Opens (creates) the file: 0, or -1 with the error code in *error.
    int Open(const std::string& path, int* error = nullptr);
    // Appends bytes with one write; false when it failed.
    bool Write(std::string_view bytes);
    void Close();
    bool IsOpen() const { return open_; }

  private:
    std::string path_;
    std::intptr_t handle_ = -1;  // the descriptor on POSIX hosts; unused on Windows
    bool open_ = false;
};
