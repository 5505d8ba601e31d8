// kelvane-db: the sysop's work on the database, done through the same
// services as kelvane, so that what it writes is what kelvane serves.
//
//     kelvane-db add [--dry-run] [--index FILE.IDX] [--title TEXT]
//                    [--part-size BYTES] [--width COLUMNS] [--replace] DBDIR NAME FILE|-
//     kelvane-db remove [--dry-run] DBDIR NAME
//     kelvane-db rename [--dry-run] DBDIR OLD NEW
//     kelvane-db list DBDIR
#pragma once

#include <string>
#include <vector>

namespace kelvane {

// Runs one subcommand with the program's arguments (argv[1] on) and gives the
// exit status: 0 done, 1 refused or failed (the database as it was), 2 a
// usage error. What it did goes to standard output, refusals and failures
// to standard error.
int run_kelvane_db(const std::vector<std::string>& args, const char* version);

}  // namespace kelvane
