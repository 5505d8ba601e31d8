// What the adapter takes from fbb.conf. See fbb_conf.h.
#include "adapter/fbb_conf.h"

#include "adapter/files.h"
#include "services/text.h"

namespace kelvane {

namespace {

// Cuts at the first dot, hyphen, space or tab, so "n0call-1.abc" gives "N0CALL"; without one of
// these, the whole value is kept.
std::string call_of(std::string_view value) {
    std::size_t end = value.find_first_of(".- \t");
    return upper_case(value.substr(0, end));
}

}  // namespace

BbsConfiguration parse_fbb_conf(std::string_view text) {
    BbsConfiguration found;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Moves past this line before any `continue` below, so the loop always ends; a last line
        // without a newline empties the text.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        line = trim_white(line);
        std::size_t equals = line.find('=');
        if (line.empty() || line.front() == '#' || equals == std::string_view::npos)
            continue;
        std::string name = upper_case(trim_white(line.substr(0, equals)));
        // The split is at the first equals sign, so a value may itself contain more of them.
        std::string_view value = trim_white(line.substr(equals + 1));
        // The last of repeated entries wins. An empty IMPORT, CALLSIGN or SYSOP clears an earlier
        // one, while an empty SDIR or PG changes nothing.
        if (name == "IMPORT") {
            found.import_file = std::string(value);
        } else if (name == "CALLSIGN") {
            found.bbs_call = call_of(value);
        } else if (name == "SYSOP") {
            found.sysop = call_of(value);
        } else if (name == "SDIR" && !value.empty()) {
            found.server_dir = std::string(value);
        } else if (name == "PG" && !value.empty()) {
            found.pg_dir = std::string(value);
        }
    }
    return found;
}

std::string fbb_conf_path(const std::string& setting, const std::optional<std::string>& variable) {
    if (!setting.empty())
        return setting;
    // A variable that is set but empty counts as unset.
    if (variable && !variable->empty())
        return *variable;
    return default_fbb_conf;
}

std::optional<BbsConfiguration> load_fbb_conf(const std::string& path) {
    std::string bytes;
    bool cut = false;
    // Only a failed read gives nullopt; a readable file with no known names still gives a
    // configuration.
    if (read_whole_file(path, 1 << 20, bytes, cut) != 0)
        return std::nullopt;
    return parse_fbb_conf(bytes);
}

}  // namespace kelvane
