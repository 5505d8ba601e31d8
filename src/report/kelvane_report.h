// kelvane-report: what the request logs of kelvane-fbb tell the sysop.
//
//     kelvane-report [--since DATE] [--html FILE] REQUEST.LOG...
#pragma once

#include <string>
#include <vector>

namespace kelvane {

// Reads the logs named in `args` (argv[1] on; rotated and gzip-compressed
// ones too), prints the report and, with --html, writes the page under a
// temporary name beside FILE and renames it into place. Exit status: 0
// done, 1 a log or the page could not be read or written, 2 a usage error.
int run_kelvane_report(const std::vector<std::string>& args, const char* version);

}  // namespace kelvane
