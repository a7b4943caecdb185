/*
 * Creates a uniquely named directory under the system temporary directory for one test and removes
 * it, with everything inside, on destruction. The member helpers join a name to that path and read
 * or write whole files through the free functions.
 */
#include "support/temp_dir.hpp"

#include <cstdlib>
#include <filesystem>
#include <random>
#include <fstream>
#include <iterator>
#include <stdexcept>

TempDir::TempDir() {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    static unsigned counter = 0;
    // create_directory returns false when the name already exists, so a clash just tries a new
    // random number and counter, up to 100 times before giving up.
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
        std::filesystem::path candidate =
            base / ("siprelay-test-" + std::to_string(std::random_device{}()) + "-" + std::to_string(++counter));
        if (std::filesystem::create_directory(candidate)) path_ = candidate.generic_string();
    }
    if (path_.empty()) throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Owner permissions are added first so that remove_all can still go through a directory a test
    // made unreadable. Errors are swallowed because a destructor must not throw.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

void TempDir::write(std::string_view name, std::string_view bytes) const {
    WriteWholeFile(file(name), bytes);
}

std::string TempDir::read(std::string_view name) const {
    return ReadWholeFile(file(name));
}

bool TempDir::exists(std::string_view name) const {
    return std::filesystem::exists(file(name));
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteWholeFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
