// What the fuzz targets share: a scratch directory of the process's own, a
// check that stops the fuzzer with a message, and files laid out byte for
// byte.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "scratch.h"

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
        scratch_root = scratch::make_directory("fuzz");
        if (scratch_root.empty()) {
            std::perror("mkdtemp");
            std::abort();
        }
        std::atexit(remove_scratch_root);
    }
    return scratch_root;
}

using scratch::put;

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The fuzzed bytes as a file's content, with each pair of 0xFF bytes grown
// into 32,760 letters, so that short inputs reach lines near and over the
// longest that can be read.
inline std::string expand_long_lines(std::string_view bytes) {
    std::string file;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i + 1 < bytes.size() && bytes[i] == '\xff' && bytes[i + 1] == '\xff') {
            file.append(32760, 'x');
            ++i;
        } else {
            file += bytes[i];
        }
    }
    return file;
}

}  // namespace fuzz
