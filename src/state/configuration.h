// The configuration: the six positional settings of KELVANE.CFG.
#pragma once

#include <array>
#include <functional>
#include <string>

namespace kelvane {

struct Configuration {
    std::string site_name;
    std::string database_dir;  // prefix of database and index files
    std::string support_dir;   // prefix of KELVANE.REP and KELVANE.TRL
    float max_files = 0;       // never below 12 once read
    std::string next_command;  // empty: the hint names "MOD N"
    std::string footer_line;   // empty: no footer in the closing block
};

// The one configuration of the run.
extern Configuration config;

// The line of the file, counted from 1, that each of the six settings was
// taken from, in the order of the settings.
using SettingLines = std::array<int, 6>;

// The six settings as read_configuration takes them from the lines of a
// configuration file: the first four from the next line that is not empty,
// the last two from the very next lines; upper-cased (but footer_line) and
// trimmed of blanks; max_files never below 12. `next_line` gives the file's
// lines one at a time and raises 62 when none is left. `lines`, when given,
// receives where each setting came from.
Configuration settings_from_lines(const std::function<std::string()>& next_line,
                                  SettingLines* lines = nullptr);

// Reads KELVANE.CFG of the current directory into `config`: the first four
// settings from the next line that is not empty, the last two from the very
// next lines; upper-cased (but footer_line) and trimmed of blanks. When the
// file is missing: the bell, the setup message on the screen, end of the run
// with status 0. A file that ends early fails in read_line (62).
void read_configuration();

}  // namespace kelvane
