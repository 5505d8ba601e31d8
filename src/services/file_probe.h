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

}  // namespace kelvane
