// The size of a database file for a listing that needs nothing else of it.
#pragma once

#include <cstdint>
#include <string>

namespace kelvane {

// The size in bytes of the file that `name` names, looked up as open_file in
// binary mode looks it up, and failing as that open would: 52 empty name; 64,
// 68 as normalise_path; 76 a directory on the way does not exist; 53 no such
// file; 75 not a regular file, or access denied; 55 the file is open for
// writing on a channel. The file is opened only when its permission bits
// alone do not let it be read, so that the open itself decides.
std::int64_t probe_file_size(const std::string& name);

}  // namespace kelvane
