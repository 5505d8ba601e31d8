// Whole files as the adapter reads them: the request file, the settings,
// fbb.conf and the reply file, each small enough to hold at once.
#pragma once

#include <cstddef>
#include <string>

namespace kelvane {

// Reads the regular file at `path`, at most `limit` bytes (`cut` is set when
// there was more). 0 or the host error code (ENOENT for a missing file).
int read_whole_file(const std::string& path, std::size_t limit, std::string& bytes, bool& cut);

// The same for a file that must be this process's user's own and nobody
// else's: never through a link, owned by the process's user, one link (the
// reply file that kelvane left in a spool directory others may write to).
int read_own_file(const std::string& path, std::size_t limit, std::string& bytes, bool& cut);

// The host's text for an error code ("No such file or directory").
std::string error_text(int code);

// `name` put after `directory` with one slash between; `name` itself when
// it is absolute.
std::string path_in(const std::string& directory, const std::string& name);

}  // namespace kelvane
