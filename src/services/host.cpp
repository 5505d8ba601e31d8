// The host seam. See host.h.
#include "services/host.h"

#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace kelvane {

namespace {

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // the screen is best effort: nobody may be watching it
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

void host_write_screen(std::string_view bytes) { write_all(2, bytes); }

void host_write_output(std::string_view bytes) { write_all(1, bytes); }

bool host_screen_is_terminal() { return ::isatty(2) == 1; }

std::optional<std::string> host_environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

HostTime host_local_time() {
    timeval now{};
    ::gettimeofday(&now, nullptr);
    std::tm parts{};
    time_t seconds = now.tv_sec;
    ::localtime_r(&seconds, &parts);
    return HostTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                    parts.tm_hour,        parts.tm_min,     parts.tm_sec,
                    static_cast<int>(now.tv_usec / 10000)};
}

std::string host_current_directory() {
    std::string buffer(4096, '\0');
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) return "/";
        buffer.resize(buffer.size() * 2);
    }
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    return buffer;
}

}  // namespace kelvane
