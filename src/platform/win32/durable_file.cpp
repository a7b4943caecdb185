#include <windows.h>

#include "platform/text_file.hpp"

namespace {

// 0 when every byte is written, else the error code. A write that reports success but takes no
// byte fails too, with a code of its own: a file cut short must never replace the old one.
DWORD writeAll(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD chunk = bytes.size() > 1u << 30 ? 1u << 30 : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) {
            DWORD code = ::GetLastError();
            return code != 0 ? code : ERROR_WRITE_FAULT;
        }
        if (written == 0) return ERROR_DISK_FULL;
        bytes.remove_prefix(written);
    }
    return 0;
}

// Writes every byte, flushes them to the disk and closes the file: 0, or the error code.
DWORD writeFlushAndClose(HANDLE file, std::string_view bytes) {
    DWORD code = writeAll(file, bytes);
    if (code == 0 && !::FlushFileBuffers(file)) {
        code = ::GetLastError();
        if (code == 0) code = ERROR_WRITE_FAULT;
    }
    ::CloseHandle(file);
    return code;
}

}  // namespace

int ReplaceFileAtomically(const std::string& path, std::string_view bytes, int* error) {
    // The temporary file sits beside the target; whatever had its name (a file left by a crash,
    // a planted link) is removed first, and the file is created anew, never opened through.
    const std::string temp = path + ".tmp";
    ::DeleteFileA(temp.c_str());
    HANDLE file = ::CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        if (error != nullptr) *error = static_cast<int>(::GetLastError());
        return -1;
    }
    DWORD code = writeFlushAndClose(file, bytes);
    // Refused while another program holds the file open without delete sharing (a backup
    // tool): the file then keeps its content.
    if (code == 0 && !::MoveFileExA(temp.c_str(), path.c_str(),
                                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        code = ::GetLastError();
        if (code == 0) code = ERROR_WRITE_FAULT;
    }
    if (code != 0) {
        ::DeleteFileA(temp.c_str());
        if (error != nullptr) *error = static_cast<int>(code);
        return -1;
    }
    return 0;
}

int AppendFileDurably(const std::string& path, std::string_view bytes, int* error) {
    HANDLE file = ::CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        if (error != nullptr) *error = static_cast<int>(::GetLastError());
        return -1;
    }
    const DWORD code = writeFlushAndClose(file, bytes);
    if (code == 0) return 0;
    if (error != nullptr) *error = static_cast<int>(code);
    return -1;
}

int TruncateFile(const std::string& path, std::uint64_t size, int* error) {
    HANDLE file = ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_FILE_NOT_FOUND) return 0;
        if (error != nullptr) *error = static_cast<int>(code);
        return -1;
    }
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(size);
    DWORD code = 0;
    if (!::SetFilePointerEx(file, at, nullptr, FILE_BEGIN) || !::SetEndOfFile(file)) {
        code = ::GetLastError();
        if (code == 0) code = ERROR_WRITE_FAULT;
    }
    ::CloseHandle(file);
    if (code == 0) return 0;
    if (error != nullptr) *error = static_cast<int>(code);
    return -1;
}

void MakeReadableByAll(const std::string&) {
    // A file's readers are set by the folder's rights on Windows.
}

namespace {

HANDLE openForAppend(const std::string& path) {
    return ::CreateFileA(path.c_str(), FILE_APPEND_DATA,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

int SharedAppendFile::Open(const std::string& path, int* error) {
    Close();
    HANDLE file = openForAppend(path);
    if (file == INVALID_HANDLE_VALUE) {
        if (error != nullptr) *error = static_cast<int>(::GetLastError());
        return -1;
    }
    ::CloseHandle(file);
    path_ = path;
    open_ = true;
    return 0;
}

bool SharedAppendFile::Write(std::string_view bytes) {
    if (!open_) return false;
    // Open only for the write, so that an administrator can empty the file in between.
    HANDLE file = openForAppend(path_);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool written = writeAll(file, bytes) == 0;
    ::CloseHandle(file);
    return written;
}

void SharedAppendFile::Close() {
    open_ = false;
}
