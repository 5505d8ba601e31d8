// kelvane-check: what a sysop should know about a database directory before
// Kelvane serves it, typically after moving it from a DOS machine. It reports
// host names the directory search cannot see, continuation chains that break,
// lines too long to read and text files whose line ends are not CR LF. It
// changes nothing. It tells what the directory holds, not whether the program
// reaches it: config_check.h looks at that.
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
    std::vector<CheckProblem> notes;     // for information, not problems: the
                                         // subdirectories, in the same order
};

// Checks the host's current directory as the program sees its database
// directory: every host entry against what the directory search gives, and
// every file the search gives as the retrieval and the index search read it
// (line ends, lines, continuation lines, the exact-name lookup of each next
// part). A subdirectory is noted, not counted as a problem. Raises 76 when
// the directory cannot be read.
CheckReport check_database();

// Why an upper-cased host name is not a DOS name the directory search can
// see (for example "a base name longer than 8 characters"); empty when it is
// one.
std::string dos_name_fault(std::string_view upper_name);

// "NAME: REASON", the name with control bytes and backslashes escaped (\x0A,
// \\) so that every problem takes exactly one line.
std::string problem_line(const CheckProblem& problem);

// "NAME: for information: REASON", for a note.
std::string note_line(const CheckProblem& note);

// "kelvane-check: 12 files, 3 problems".
std::string summary_line(const CheckReport& report);

// The report's lines: the problems and notes in the order of their names,
// then the summary line.
std::string database_report_text(const CheckReport& report);

// A host name or path as the reports show it: control bytes and backslashes
// escaped.
std::string shown_host_name(std::string_view name);

// True when `path` is a directory that a check can go into; otherwise says
// on the screen that there is no such directory or that it is none.
bool is_checkable_directory(const std::string& path);

// kelvane-check DIR: checks the directory DIR and writes the report to
// standard output. Exit status: 0 no problem, 1 a problem found, 2 a
// directory that cannot be checked (message on standard error).
int run_database_check(const std::string& directory);

}  // namespace kelvane
