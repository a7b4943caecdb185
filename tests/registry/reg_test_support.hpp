/*
 * Helpers for registry tests. RegTempDir makes a new directory for one test and deletes it and
 * everything in it on destruction. ReadBytes and WriteBytes move whole files as raw bytes.
 * ListingOf captures TagRegUsers::WriteAll output through a temporary stream, and WithCrLf turns
 * line ends into CRLF. UpdateCall holds one set of Update arguments, and Apply passes them to a
 * table.
 */
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "registry/reg_users.hpp"

// A fresh directory under /tmp for one test, removed with everything in it afterwards.
class RegTempDir {
  public:
    RegTempDir() {
        std::error_code error;
        std::filesystem::path base = std::filesystem::temp_directory_path(error);
        // Up to 100 names are tried, and the loop stops at the first directory created. If every
        // attempt fails, path stays empty and the destructor removes nothing.
        for (int attempt = 0; attempt < 100 && path.empty(); ++attempt) {
            std::filesystem::path candidate =
                base / ("siprelay-reg-" + std::to_string(std::random_device{}()) + std::to_string(attempt));
            // create_directory returns false when the candidate already exists, so an existing
            // directory is never taken over.
            if (std::filesystem::create_directory(candidate, error)) path = candidate.string();
        }
    }
    ~RegTempDir() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    // Copies are deleted so that only one object ever removes the directory.
    RegTempDir(const RegTempDir&) = delete;
    RegTempDir& operator=(const RegTempDir&) = delete;

    std::string File(const std::string& name = "RegUsers.txt") const { return path + "/" + name; }

    std::string path;
};

inline std::string ReadBytes(const std::string& path) {
    std::string bytes;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return bytes;
    char chunk[4096];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, got);
    std::fclose(file);
    return bytes;
}

inline bool WriteBytes(const std::string& path, const std::string& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // The fclose result counts too, because buffered bytes are written out on close. The result is
    // true only when both the write and the close succeed.
    return std::fclose(file) == 0 && ok;
}

// What WriteAll prints, taken through a real stream.
inline std::string ListingOf(TagRegUsers& table) {
    std::string text;
    std::FILE* file = std::tmpfile();
    if (file == nullptr) return text;
    table.WriteAll(file);
    // Rewinds so that reading starts at the first byte WriteAll wrote.
    std::rewind(file);
    char chunk[4096];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
    std::fclose(file);
    return text;
}

inline std::string WithCrLf(const std::string& text) {
    std::string bytes;
    for (char c : text) {
        // Each LF gets a CR in front of it, so "a\nb\n" becomes "a\r\nb\r\n". An existing "\r\n"
        // becomes "\r\r\n".
        if (c == '\n') bytes.push_back('\r');
        bytes.push_back(c);
    }
    return bytes;
}

// One call of Update and the result it should give.
struct UpdateCall {
    std::string name;
    std::string srcIp;
    int srcPort;
    std::string viaIp;
    int viaPort;
    std::string toAcc;
    int expires;
};

// Passes the fields in Update's parameter order and returns Update's result unchanged.
inline int Apply(TagRegUsers& table, const UpdateCall& call) {
    return table.Update(call.name, call.srcIp, call.srcPort, call.viaIp, call.viaPort, call.toAcc,
                        call.expires);
}
