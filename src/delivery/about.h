// The about text (MOD I, MOD INFO): 13 lines, of which the contact lines, the
// author, the local network, the host BBS and the source of the database are
// the site's own. The sysop puts them in KELVANE.INF in the support
// directory, a line each in that order; without it the lines name nothing
// but what is true of every site.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kelvane {

// The name of the sysop's file of about lines, in the support directory.
inline constexpr const char* about_file_name = "KELVANE.INF";

// How many lines of KELVANE.INF the about text takes; later ones are left
// out.
inline constexpr int about_site_lines = 6;

// The longest line of KELVANE.INF that fits a line of an 80-column screen.
inline constexpr std::size_t about_line_width = 79;

// The 13 lines of the about text: the fixed lines, and lines 4, 5, 6, 8, 9
// and 12 from the first six lines of KELVANE.INF in the support directory
// when it is there, each as it stands (an empty line stays empty); what the
// file does not give keeps its neutral line. A support directory whose name
// cannot be looked up counts as one without the file. Errors while reading
// the file: as open_file and read_line (75 not a regular file or not
// readable, 5 a line longer than 32,767 bytes).
std::vector<std::string> about_text_lines();

}  // namespace kelvane
