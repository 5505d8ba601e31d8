// What the fuzz targets share: a scratch directory of the process's own, a
// check that stops the fuzzer with a message, and files laid out byte for
// byte.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace fuzz {

// Where a failed property is told: standard error, or a copy of it that a
// target keeps when it runs with -close_fd_mask.
inline int report_fd = 2;

// Stops the run as a crash, naming the property that failed.
#define FUZZ_CHECK(condition, what)                                                                \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            ::dprintf(fuzz::report_fd, "property failed: %s (%s:%d)\n", what, __FILE__, __LINE__); \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

inline std::filesystem::path scratch_root;

inline void remove_scratch_root() {
    std::error_code ignored;
    std::filesystem::remove_all(scratch_root, ignored);
}

// A fresh directory under the temporary directory, removed when the process
// exits normally. Made once per process.
inline const std::filesystem::path& scratch_directory() {
    if (scratch_root.empty()) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kelvane-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        scratch_root = pattern;
        std::atexit(remove_scratch_root);
    }
    return scratch_root;
}

inline void put(const std::filesystem::path& path, std::string_view bytes) {
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace fuzz
