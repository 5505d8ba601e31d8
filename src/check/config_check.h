// kelvane-check --config: a spool directory as the program reads it. Most
// mistakes in setting Kelvane up reach users as an empty reply, "No files
// found", "not available" or the Sorry line, and nothing tells the sysop why;
// this check says in plain words what KELVANE.CFG gives, where its two
// directories lie on the host, and what to mend. It changes nothing.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "check/database_check.h"
#include "check/spool_access.h"
#include "state/configuration.h"

namespace kelvane {

// A help or trail file that lies where the configuration names it.
struct SupportFile {
    std::string shown_name;  // as the program names it, e.g. SUPPORT\KELVANE.REP
    std::string host_path;
};

struct ConfigReport {
    std::string spool;                   // the host path of the spool directory
    std::string judged_user;             // the user judged for, by name
    std::vector<std::string> facts;      // what the settings are and where they
                                         // point, one line each
    std::vector<CheckProblem> problems;  // by the file they concern
    std::vector<CheckProblem> notes;     // for information, not problems
    bool readable = false;               // the six settings could be read, as the program reads
                                         // the file or, when only its line ends stop that, as
                                         // if they were CR LF
    bool needs_conversion = false;       // KELVANE.CFG's line ends are not CR LF
    Configuration settings;
    std::optional<std::string> database_directory;  // its host path, ending in "/",
                                                    // when it exists
    bool database_is_spool = false;
    std::optional<std::string> support_directory;  // the same for the support directory
    std::vector<SupportFile> support_files;        // those present
};

// Checks the host's current directory as the spool directory: KELVANE.CFG
// (missing, line ends, too few lines, empty lines that move the settings, max
// files), the database and support directories it names (trailing separator,
// drive variables, directory names that are no 8.3 names, directories that do
// not exist, a database in the spool directory itself), and the help and
// trail files. Looks through the same services as the program. Raises
// nothing for what it finds.
// Permissions are judged for the process's own user, `judged` (empty: named
// by its number's account), which the mends name; `request_log` is the
// adapter's request log in the spool directory (empty: none).
ConfigReport check_configuration(const JudgedUser& judged = {},
                                 const std::string& request_log = "REQUEST.LOG");

// The report's lines: a heading naming the spool directory, the facts
// indented by two blanks, one line per problem, one per note, and the summary
// "kelvane-check: the spool directory, 1 problem".
std::string configuration_report_text(const ConfigReport& report);

// kelvane-check --config SPOOL [--user NAME]: the configuration check of
// SPOOL and then the database check of the database directory it names, to
// standard output, judged for the user who will run kelvane: `user` when not
// empty, else the user setting of the adapter's settings file when that file
// serves SPOOL, else the user running the check. Root takes that user on for
// the whole check, so that the kernel judges every permission; anyone else
// may judge only for themselves. Exit status: 0 no problem, 1 a problem found
// in either (also a spool directory that user may not enter), 2 SPOOL is no
// directory that can be checked, or no such user (message on standard
// error).
int run_configuration_check(const std::string& spool, const std::string& user = "");

}  // namespace kelvane
