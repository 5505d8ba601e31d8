// kelvane-check: what a sysop should know about a database directory before
// Kelvane serves it, typically after moving it from a DOS machine. It reports
// host names the directory search cannot see, continuation chains that break,
// lines too long to read and text files with LF-only line ends. It changes
// nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

// One thing in the directory that the program would not serve as the sysop
// expects.
struct CheckProblem {
    std::string host_name;  // the entry of the directory, as the host names it
    std::string reason;
};

struct CheckReport {
    int files = 0;                       // the files the directory search sees
    std::vector<CheckProblem> problems;  // by upper-cased host name, then by host
                                         // name; a file's problems in a fixed order
};

// Checks the host's current directory as the program sees its database
// directory: every host entry against what the directory search gives, and
// every file the search gives as the retrieval and the index search read it
// (lines, continuation lines, the exact-name lookup of each next part).
// Raises 76 when the directory cannot be read.
CheckReport check_database();

// Why an upper-cased host name is not a DOS name the directory search can
// see (for example "a base name longer than 8 characters"); empty when it is
// one.
std::string dos_name_fault(std::string_view upper_name);

// "NAME: REASON", the name with control bytes and backslashes escaped (\x0A,
// \\) so that every problem takes exactly one line.
std::string problem_line(const CheckProblem& problem);

// "kelvane-check: 12 files, 3 problems".
std::string summary_line(const CheckReport& report);

// The program kelvane-check DIR: checks DIR and writes one line per problem
// and the summary line to standard output. --help and --version print the
// usage text and the version. Exit status: 0 no problem, 1 a problem found,
// 2 a usage error or a directory that cannot be checked (message on standard
// error).
int run_database_check(int argc, const char* const* argv, std::string_view version);

}  // namespace kelvane
