// What the unit tests, the whole runs and the fuzz targets share to stand on
// the disk: a fresh directory of their own below the temporary directory, and
// files laid out and read back byte for byte.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace scratch {

// Makes a fresh directory "kelvane-KIND-XXXXXX" below the temporary
// directory; an empty path when it cannot be made.
inline std::filesystem::path make_directory(std::string_view kind) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("kelvane-" + std::string(kind) + "-XXXXXX"))
            .string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return {};
    return pattern;
}

// Writes a file with exactly these bytes, making its directories.
inline void put(const std::filesystem::path& path, std::string_view bytes) {
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The bytes of a file; empty when it cannot be read.
inline std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace scratch
