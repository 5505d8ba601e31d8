// The directory search by DOS wildcard pattern, deleting by pattern, and the
// whole-file replacement used for the more file.
//
// What the search sees: regular files (symbolic links followed) whose
// upper-cased host name is a valid DOS 8.3 name; in the ascending byte order
// of those upper-case names; where several host names give the same upper-case
// name, the least host name in byte order. Each host directory is read at most
// once per run and its entries kept; the program forgets them for a directory
// in which it creates, renames or deletes a file.
#pragma once

#include <string>
#include <string_view>

namespace kelvane {

// Starts the program-wide search; the bare upper-case name of the first match,
// or empty text when nothing matches or the directory does not exist. A
// pattern that is empty or ends with a separator (after "." and ".." are
// resolved) gets "*.*" added. 64, 68 as normalise_path.
std::string find_first_file(const std::string& pattern);

// The bare name of the next match, or empty text when there is none (the
// search then ends). 5 when no search is running.
std::string find_next_file();

// Deletes every ordinary file that matches. 53 nothing matches; 55 a match is
// open on any channel (checked before any is deleted); 75 access denied;
// 64, 68 as normalise_path.
void delete_files(const std::string& pattern);

// Writes `content` whole under a temporary host name in the file's directory
// (one the directory search never sees), then renames it into place, so that
// a failing write leaves the old file or none, never a partial one. Errors as
// open_file in output mode.
void replace_file(const std::string& name, std::string_view content);

// Forgets every directory read so far and ends any running search. For tests.
void reset_directory_cache();

}  // namespace kelvane
