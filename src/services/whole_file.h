// A whole file of the host read at once, for the sysop's tools that take a
// host path on their command line (a text to add, a log to report on), and
// the rest of an open file up to a limit, for the adapter's small files.
#pragma once

#include <cstddef>
#include <string>

namespace kelvane {

// Appends every byte of the regular file at the host path `path`, or of
// standard input when `path` is "-", to `bytes`. 0 or the host error code
// (what was read before a failing read stays in `bytes`).
int read_host_file(const std::string& path, std::string& bytes);

// Appends what the open descriptor `fd` holds from where it stands to its
// end, until `bytes` holds `limit` bytes (`cut` is set when there was more);
// the descriptor stays open. 0 or the host error code (what was read before
// a failing read stays in `bytes`).
int read_to_end(int fd, std::size_t limit, std::string& bytes, bool& cut);

}  // namespace kelvane
