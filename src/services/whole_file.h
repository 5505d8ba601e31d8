// A whole file of the host read at once, for the sysop's tools that take a
// host path on their command line (a text to add, a log to report on).
#pragma once

#include <string>

namespace kelvane {

// Appends every byte of the regular file at the host path `path`, or of
// standard input when `path` is "-", to `bytes`. 0 or the host error code
// (what was read before a failing read stays in `bytes`).
int read_host_file(const std::string& path, std::string& bytes);

}  // namespace kelvane
