// Locating the lines of a text file that hold a text, a large block of the
// file at a time, so that an index search over hundreds of megabytes of index
// lines looks at each byte only where the fast finder stops.
//
// The lines are exactly those that line reading gives, one read_line after
// another until at_end: a line ends at a CR (an LF directly after it is taken
// with it) unless that CR directly follows a lone LF; byte 0 is dropped; a
// Ctrl-Z ends the file; and a line longer than 32,767 bytes is where line
// reading fails, after every line before it.
//
// Use: start_line_scan; then, until scan_ended, read up to `room` bytes of the
// file into line_scan_room and hand the count to scan_bytes (0 at the end of
// the file); after each scan_bytes, scanned_lines holds the matching lines
// that became complete, and scan_met_long_line tells that line reading fails
// after them.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace kelvane {

// Starts the scan of a file for the lines that hold `pattern`, letters in
// either case; an empty pattern finds every line that is not empty. With
// `first_only` only the first matching line is reported, but the lengths of
// the lines after it are still looked at.
void start_line_scan(std::string_view pattern, bool first_only);

// Where the next bytes of the file go, and how many fit there.
char* line_scan_room(std::size_t& room);

// Takes `count` bytes put at line_scan_room, 0 when the file has no more.
void scan_bytes(std::size_t count);

// The matching lines that the last scan_bytes completed, in file order, as
// line reading gives them. They stay valid until line_scan_room.
const std::vector<std::string_view>& scanned_lines();

// True when a line longer than 32,767 bytes follows scanned_lines: line
// reading fails there, and the scan locates nothing more.
bool scan_met_long_line();

// True when the file has ended (its end or a Ctrl-Z) or a long line was met:
// no more bytes are wanted.
bool scan_ended();

}  // namespace kelvane
