// The adapter's settings file: a few lines "name = value", blank lines and
// lines beginning with # ignored.
//
//     spool = /var/lib/kelvane        the spool directory (required): it holds
//                                     KELVANE.CFG, and the more files stay
//                                     there between requests
//     kelvane = /usr/bin/kelvane      the program (default: beside
//                                     kelvane-fbb, else on the PATH)
//     user = kelvane                  who serves requests when the BBS starts
//                                     the adapter as root (default: the owner
//                                     of the spool directory; never root)
//     time_limit = 30                 seconds one run may take (1 to 3600)
//     request_log = REQUEST.LOG       the request log, relative to the spool
//                                     directory unless absolute; empty: none
//     fbb_conf = /etc/ax25/fbb/fbb.conf   the BBS's own configuration
//                                     (default: $FBBCONF, else that path)
//     import = ...                    the BBS's import file (default: the
//                                     import line of fbb_conf)
//     bbs_call = N0BBS                the BBS's own call (default: from the
//                                     callsign line of fbb_conf)
//     sysop = N1CALL                  who hears of a bad settings file
//                                     (default: the sysop line of fbb_conf)
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "adapter/fbb_conf.h"

namespace kelvane {

inline constexpr const char* default_settings_path = "/etc/kelvane-fbb.conf";
inline constexpr const char* settings_variable = "KELVANE_FBB_CONF";

struct AdapterSettings {
    std::string spool;
    std::string kelvane;  // empty: beside kelvane-fbb, else on the PATH
    std::string user;     // empty: the owner of the spool directory
    int time_limit = 30;  // seconds
    std::string request_log = "REQUEST.LOG";
    std::string fbb_conf;  // empty: $FBBCONF, else the package's path
    std::string import_file;
    std::string bbs_call;
    std::string sysop;
};

struct SettingsResult {
    AdapterSettings settings;
    std::string problem;  // empty when the settings are good
};

// Reads the text of a settings file. The first fault found is the problem,
// in words for the sysop ("line 3: unknown setting \"spol\" (did you mean
// \"spool\"?)"): a line without "=", an unknown name (with the known one it
// most likely meant, when one is close) or a repeated one, a missing spool, a
// path that is not absolute (the request log may be relative), a time limit
// that is not a whole number from 1 to 3600, a call that is not letters and
// digits, a user that is no user name or number.
SettingsResult parse_settings(std::string_view text);

// The settings file to read: the value of KELVANE_FBB_CONF when it is set
// and not empty, else /etc/kelvane-fbb.conf.
std::string settings_path(const std::optional<std::string>& variable);

// Fills what the settings leave open (import, bbs_call, sysop) from the
// BBS's own configuration.
void take_from_bbs(AdapterSettings& settings, const BbsConfiguration& bbs);

// Reads and checks the settings file at `path`, and fills what it leaves
// open (import, bbs_call, sysop) from the BBS's fbb.conf, whose path ends up
// in fbb_conf. A missing or unreadable settings file, a spool that is not a
// directory and an fbb.conf that the settings name but that cannot be read
// are problems too; an fbb.conf found by default that cannot be read leaves
// those three empty.
SettingsResult load_settings(const std::string& path);

}  // namespace kelvane
