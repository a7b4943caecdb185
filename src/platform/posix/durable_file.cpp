#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/text_file.hpp"

namespace {

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = ENOSPC;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Makes the rename itself durable, so the new file survives a power loss too. A failure here
// changes nothing of what the file holds, so it is not reported.
void syncDirectoryOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Where a replace really goes: a file kept elsewhere and linked here is replaced at its target,
// so that the link stays and the target does not freeze. A relative target is relative to the
// link's own folder. A chain of links is followed as the system would follow it.
std::string followLinks(const std::string& path) {
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {  // the system's own limit is about as high
        std::error_code error;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(current, error))) break;
        std::filesystem::path target = std::filesystem::read_symlink(current, error);
        if (error) break;
        if (target.is_relative()) target = std::filesystem::path(current).parent_path() / target;
        current = target.string();
    }
    return current;
}

}  // namespace

int ReplaceFileAtomically(const std::string& linkedPath, std::string_view bytes, int* error) {
    const std::string path = followLinks(linkedPath);
    // The temporary file sits beside the target so that the rename stays on one file system.
    // Whatever has that name (a file left by a crash, a planted link) is removed and the file
    // is created anew, exclusively: a link there is never followed or written through.
    std::string temp = path + ".tmp";
    auto fail = [&](int code) {
        if (error != nullptr) *error = code;
        ::unlink(temp.c_str());
        return -1;
    };
    ::unlink(temp.c_str());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        int code = errno;
        // Not ours to remove: someone created it again after the unlink.
        if (error != nullptr) *error = code;
        return -1;
    }
    // The new file keeps the permissions an administrator gave the old one.
    struct stat old {};
    if (::stat(path.c_str(), &old) == 0) ::fchmod(fd, old.st_mode & 07777);
    int code = 0;
    if (!writeAll(fd, bytes) || ::fsync(fd) != 0) code = errno;
    if (::close(fd) != 0 && code == 0) code = errno;
    if (code == 0 && ::rename(temp.c_str(), path.c_str()) != 0) code = errno;
    if (code != 0) return fail(code);
    syncDirectoryOf(path);
    return 0;
}

int AppendFileDurably(const std::string& path, std::string_view bytes, int* error) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error != nullptr) *error = errno;
        return -1;
    }
    int code = 0;
    if (!writeAll(fd, bytes) || ::fdatasync(fd) != 0) code = errno != 0 ? errno : EIO;
    if (::close(fd) != 0 && code == 0) code = errno;
    if (code == 0) return 0;
    if (error != nullptr) *error = code;
    return -1;
}

int TruncateFile(const std::string& path, std::uint64_t size, int* error) {
    if (::truncate(path.c_str(), static_cast<off_t>(size)) == 0 || errno == ENOENT) return 0;
    if (error != nullptr) *error = errno;
    return -1;
}

void MakeReadableByAll(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) ::chmod(path.c_str(), (info.st_mode & 07777) | 0444);
}

int SharedAppendFile::Open(const std::string& path, int* error) {
    Close();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (error != nullptr) *error = errno;
        return -1;
    }
    path_ = path;
    handle_ = fd;
    open_ = true;
    return 0;
}

bool SharedAppendFile::Write(std::string_view bytes) {
    return open_ && writeAll(static_cast<int>(handle_), bytes);
}

void SharedAppendFile::Close() {
    if (open_) ::close(static_cast<int>(handle_));
    open_ = false;
    handle_ = -1;
}
