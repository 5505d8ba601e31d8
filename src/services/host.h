// The host seam: every call into the operating system is made here, and only
// here, so that tests and fault injection have one place to stand in.
// Functions report failure as a host error code (errno value), never by
// raising; the services above map codes to error numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane {

// Standard error, which stands for the screen.
void host_write_screen(std::string_view bytes);
bool host_screen_is_terminal();

// Standard output, used only for the usage and version texts.
void host_write_output(std::string_view bytes);

// The value of an environment variable, or nothing when unset.
std::optional<std::string> host_environment(const char* name);

// The local time now, with hundredths of a second.
struct HostTime {
    int year, month, day, hour, minute, second, hundredths;
};
HostTime host_local_time();

// The host's current directory as an absolute path.
std::string host_current_directory();

}  // namespace kelvane
