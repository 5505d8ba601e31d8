// What the unit tests, the whole runs and the fuzz targets share to stand on
// the disk: a fresh directory of their own below the temporary directory, and
// files laid out and read back byte for byte, and bytes shown in a failure.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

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

// Lays the example database out in `spool` as a BBS's spool directory holds
// it (KELVANE.CFG, DB, SUPPORT), with `extra` files (name, bytes) in DB.
inline void lay_out_examples(const std::filesystem::path& examples,
                             const std::filesystem::path& spool,
                             const std::map<std::string, std::string>& extra) {
    namespace fs = std::filesystem;
    fs::create_directories(spool);
    fs::copy_file(examples / "KELVANE.CFG", spool / "KELVANE.CFG");
    fs::copy(examples / "DB", spool / "DB", fs::copy_options::recursive);
    fs::copy(examples / "SUPPORT", spool / "SUPPORT", fs::copy_options::recursive);
    for (const auto& [name, bytes] : extra)
        put(spool / "DB" / name, bytes);
}

// Lines as a DOS text file holds them: each ends with CR LF.
inline std::string crlf(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& line : lines)
        bytes += line + "\r\n";
    return bytes;
}

// The bytes with CR and LF shown as \\r and \\n (a line break after each
// \\n) and other control bytes as \\xNN, for a failure message.
inline std::string printable(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n\n";
        } else if (c < 32 || c >= 127) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\x%02x", c);
            out += buffer;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Every date and time of a reply heading ("MM-DD-YYYY at HH:MM:SS" in
// digits) replaced by `moment`, so that replies of different runs compare.
inline std::string mask_moments(std::string text, std::string_view moment) {
    const std::string_view shape = "00-00-0000 at 00:00:00";  // 0 for a digit
    for (std::size_t at = 0; at + shape.size() <= text.size(); ++at) {
        bool fits = true;
        for (std::size_t i = 0; i < shape.size() && fits; ++i) {
            char c = text[at + i];
            fits = shape[i] == '0' ? c >= '0' && c <= '9' : c == shape[i];
        }
        if (fits)
            text.replace(at, shape.size(), moment);
    }
    return text;
}

// An unprivileged user who may run the program at `program` (the build may
// lie under a home that only root may enter): kelvane-ci where CI made it,
// else nobody; nothing when neither may. Asked as root, which alone can try.
inline const passwd* unprivileged_user_reaching(const char* program) {
    for (const char* name : {"kelvane-ci", "nobody"}) {
        const passwd* user = ::getpwnam(name);
        if (user == nullptr)
            continue;
        pid_t pid = ::fork();
        if (pid == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(user->pw_gid) != 0 ||
                ::setuid(user->pw_uid) != 0)
                ::_exit(2);
            ::_exit(::access(program, X_OK) == 0 ? 0 : 1);
        }
        int raw = 0;
        if (pid > 0 && ::waitpid(pid, &raw, 0) == pid && WIFEXITED(raw) && WEXITSTATUS(raw) == 0)
            return ::getpwnam(name);
    }
    return nullptr;
}

}  // namespace scratch
