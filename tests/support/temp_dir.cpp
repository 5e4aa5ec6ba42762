/*
 * Gives a test its own temporary directory, removed with its contents when the object goes, and
 * reads and writes whole files as byte vectors. Failures to create, read or write throw, while
 * clean-up and the existence check report nothing.
 */
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

// Under the system's temporary folder (TMPDIR on POSIX), a new name each time: one that
// exists already is never reused.
TempDir::TempDir() {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    std::random_device seed;
    std::mt19937 names(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path candidate = base / ("pcx-test-" + std::to_string(names()));
        std::error_code error;
        // False both for a name already taken and for an error, so either leads to another name,
        // up to 100 tries.
        if (std::filesystem::create_directory(candidate, error)) {
            // Private to the user, as mkdtemp makes it.
            std::filesystem::permissions(candidate, std::filesystem::perms::owner_all, error);
            // Forward slashes on every system.
            path_ = candidate.generic_string();
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary directory in " + base.string());
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

bool FileExists(const std::string& path) {
    std::error_code error;
    // An error while looking counts as absent, and so does a symbolic link whose target is
    // missing, because exists follows links.
    return std::filesystem::exists(path, error);
}
