// The request log. See request_log.h.
#include "adapter/request_log.h"

#include <cstdio>

namespace kelvane {

namespace {

std::string escaped(const std::string& text) {
    std::string out;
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

constexpr std::string_view not_available = " is not available";
constexpr std::string_view index_nothing = "found nothing matching your search criteria of ";
constexpr std::string_view listing_nothing = "No files found that matched ";

std::string right_trimmed(std::string text) {
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

}  // namespace

std::string reply_outcome(const std::vector<std::string>& lines, const std::string& screen) {
    if (screen.starts_with("Execution Error"))
        return "failed: " + screen;
    if (lines.size() == 2 && lines[0] == "*** What?" && lines[1] == "MOD ? for help")
        return "what?";
    if (lines.size() == 1 && lines[0] == "No more found")
        return "nothing found: no part pending";
    std::string missing;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const std::string& line = lines[k];
        if (line == "Sorry, Bad search format, try again")
            return "what?: a search pattern kelvane refuses";
        if (line ==
            "The complete directory may not be produced for packet reply as it is too "
            "large")
            return "what?: the whole directory";
        if (line.starts_with(index_nothing))
            return "nothing found: " + line.substr(index_nothing.size());
        if (line.starts_with(listing_nothing))
            return "nothing found: " + right_trimmed(line.substr(listing_nothing.size()));
        // The not-available line is followed by the help hint or an empty line.
        if (line.ends_with(not_available) && line.size() > not_available.size() &&
            k + 1 < lines.size() &&
            (lines[k + 1].empty() ||
             lines[k + 1] == "Did you request it properly ? Enter MOD ? for help"))
            missing +=
                (missing.empty() ? "" : " ") + line.substr(0, line.size() - not_available.size());
    }
    return missing.empty() ? "served" : "not available: " + missing;
}

std::string empty_outcome(const std::string& screen) {
    return screen.empty() ? "empty" : "empty: " + screen;
}

std::string request_log_line(const RequestLogEntry& entry) {
    const HostTime& t = entry.when;
    char moment[32];
    std::snprintf(moment, sizeof moment, "%04d-%02d-%02d %02d:%02d:%02d", t.year % 10000,
                  t.month % 100, t.day % 100, t.hour % 100, t.minute % 100, t.second % 100);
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
