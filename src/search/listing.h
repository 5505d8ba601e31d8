// The directory listing: the database files that match a DOS file pattern,
// with their sizes, sorted, four to a line.
#pragma once

#include <string>

namespace kelvane {

// Writes the body of a W (WHAT) reply to the reply file. The search mode
// "TEXT" turns on the text filter, which lists only the files whose content
// (all of it but its last byte) holds request words 2 to 6, joined by one
// blank, in either letter case. A pattern that would cover the whole
// directory is refused, one that names a drive or another directory is
// turned away, and any failure while the files are collected and listed
// (running out of memory included) is answered with one line of its own
// instead of reaching the error trap.
void list_directory(const std::string& pattern, const std::string& search_mode);

}  // namespace kelvane
