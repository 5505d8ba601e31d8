// The configuration: the six positional settings of KELVANE.CFG.
#pragma once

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

// Reads KELVANE.CFG of the current directory into `config`: the first four
// settings from the next line that is not empty, the last two from the very
// next lines; upper-cased (but footer_line) and trimmed of blanks. When the
// file is missing: the bell, the setup message on the screen, end of the run
// with status 0. A file that ends early fails in read_line (62).
void read_configuration();

}  // namespace kelvane
