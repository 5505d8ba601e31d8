// What the adapter takes from the BBS's own configuration file, fbb.conf:
// the import file for replies, the BBS's call and the sysop's call.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvane {

inline constexpr const char* default_fbb_conf = "/etc/ax25/fbb/fbb.conf";

// Where the BBS looks for its servers and PG programs when fbb.conf does not
// say: the directories of Debian's fbb package.
inline constexpr const char* default_server_dir = "/usr/lib/x86_64-linux-gnu/fbb/server";
inline constexpr const char* default_pg_dir = "/usr/lib/x86_64-linux-gnu/fbb/pg";

struct BbsConfiguration {
    std::string import_file;                      // "import = ..." as written
    std::string bbs_call;                         // "callsign = N0BBS.#TEST.XX.EU" gives N0BBS
    std::string sysop;                            // "sysop = ..." upper-cased
    std::string server_dir = default_server_dir;  // "sdir = ..."
    std::string pg_dir = default_pg_dir;          // "pg = ..."
};

// Reads the lines "name = value" that matter; names in any case, the rest
// ignored. A call is taken up to its first point or SSID and upper-cased.
BbsConfiguration parse_fbb_conf(std::string_view text);

// The fbb.conf to read: `setting` when not empty, else $FBBCONF when set and
// not empty, else /etc/ax25/fbb/fbb.conf.
std::string fbb_conf_path(const std::string& setting, const std::optional<std::string>& variable);

// Reads the fbb.conf at `path`; nothing when it cannot be read.
std::optional<BbsConfiguration> load_fbb_conf(const std::string& path);

}  // namespace kelvane
