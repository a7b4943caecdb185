/*
 * Reads whole files through stdio, either as text (CR bytes dropped, a 0x1A byte ending the read)
 * or byte for byte, and turns LF into CR LF for writing. Both readers empty content first, so on
 * failure it holds only what was read before the error.
 */
#include "platform/text_file.hpp"

#include <cerrno>
#include <cstdio>

int ReadTextFile(const std::string& path, std::string& content, int* error) {
    content.clear();
    // errno is cleared so that *error cannot carry a stale value from an earlier call.
    errno = 0;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        if (error != nullptr) *error = errno;
        return -1;
    }
    char chunk[8192];
    bool ended = false;
    int result = 0;
    while (!ended) {
        std::size_t got = std::fread(chunk, 1, sizeof chunk, file);
        for (std::size_t i = 0; i < got; ++i) {
            if (chunk[i] == '\x1a') {  // end-of-file mark of text mode
                ended = true;
                break;
            }
            if (chunk[i] != '\r') content.push_back(chunk[i]);
        }
        // A short read means end of file or an error, and ferror tells which; a file whose size is
        // an exact multiple of 8192 takes one more read that returns 0.
        if (got < sizeof chunk) {
            if (std::ferror(file)) {
                result = -1;
                if (error != nullptr) *error = errno;
            }
            break;
        }
    }
    std::fclose(file);
    return result;
}

int ReadBinaryFile(const std::string& path, std::string& content, int* error) {
    content.clear();
    errno = 0;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        if (error != nullptr) *error = errno;
        return -1;
    }
    char chunk[65536];
    int result = 0;
    for (;;) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, file);
        content.append(chunk, got);
        if (got == sizeof chunk) continue;
        if (std::ferror(file)) {
            result = -1;
            if (error != nullptr) *error = errno != 0 ? errno : EIO;
        }
        break;
    }
    std::fclose(file);
    return result;
}

std::string ToTextModeBytes(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') bytes.push_back('\r');
        bytes.push_back(c);
    }
    return bytes;
}

