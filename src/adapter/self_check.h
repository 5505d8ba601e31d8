// kelvane-fbb --check: what a user of the BBS would meet, found out at once
// by the sysop. It reads the settings and fbb.conf as the BBS's call of the
// adapter does, says who serves, finds kelvane, sends one real INFO request
// through the whole path as a PG call and as a message (whose reply goes to
// a scratch import file, never the BBS's own), and runs the configuration
// check for the serving user; each step is printed as passed or failed,
// with the mend.
#pragma once

#include <string>

namespace kelvane {

// kelvane-fbb --check [--fbb-conf FILE]: the steps to standard output. Exit
// status 0 when every step passed, so that a user would be served; 1 when
// one failed.
int check_fbb_setup(const std::string& fbb_conf_option);

}  // namespace kelvane
