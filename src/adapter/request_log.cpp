// The request log. See request_log.h.
#include "adapter/request_log.h"

#include <cstdio>

namespace kelvane {

namespace {

// Turns a log entry into one line of text and appends it with a single host call. Caller, request
// and status pass through the escaping, which keeps line ends and quotes inside them from breaking
// the line.
std::string escaped(const std::string& text) {
    std::string out;
    // As unsigned char a byte such as E9 is 233 and prints as \xE9; a negative value would be
    // printed with more digits.
    for (unsigned char c : text) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 32 || c > 126) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
            out += buffer;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

std::string request_log_line(const RequestLogEntry& entry) {
    const HostTime& t = entry.when;
    char moment[32];
    // The remainders limit how wide each field can grow, so the text fits the buffer.
    std::snprintf(moment, sizeof moment, "%04d-%02d-%02d %02d:%02d:%02d", t.year % 10000,
                  t.month % 100, t.day % 100, t.hour % 100, t.minute % 100, t.second % 100);
    // A negative duration counts as zero; 12 gives "0.012 s" and 1234 gives "1.234 s".
    std::int64_t ms = entry.milliseconds < 0 ? 0 : entry.milliseconds;
    char duration[32];
    std::snprintf(duration, sizeof duration, "%lld.%03lld s", static_cast<long long>(ms / 1000),
                  static_cast<long long>(ms % 1000));
    return std::string(moment) + " " + escaped(entry.caller) + " " + entry.path + " \"" +
           escaped(entry.request) + "\" " + std::to_string(entry.lines) + " lines " +
           std::to_string(entry.bytes) + " bytes " + escaped(entry.status) + " " + duration + "\n";
}

int append_request_log(const std::string& path, const RequestLogEntry& entry) {
    return host_append_whole(path, request_log_line(entry));
}

}  // namespace kelvane
