// The size of a database file for a listing that needs nothing else of it.
#pragma once

#include <cstdint>
#include <string>

namespace kelvane {

// The size in bytes of the file whose name the directory search returned
// last, `name` being how the caller names it (the searched directory and that
// name), which becomes the file named last. Fails as opening that file in
// binary mode would: 53 it is gone; 75 no longer a regular file, or access
// denied; 55 it is open for writing on a channel; 57 an input/output error. The file is opened only
// when its permission bits alone do not let it be read, so that the open itself decides. 5 when no
// search is running.
std::int64_t found_file_size(const std::string& name);

// The same for the file at a host path that the directory search gave, but
// without looking at the channels (no 55), so that worker threads may ask:
// the caller checks that the file is open on no channel.
std::int64_t file_size_at(const std::string& host_path);

// The size of the file at a host path as the host tells it at once, or -1
// when it cannot; never a failure. For a search that chooses by it which of
// its threads reads a file, and takes what the file holds when it reads it.
std::int64_t file_length_hint(const std::string& host_path);

}  // namespace kelvane
