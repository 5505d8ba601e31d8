// From the reply file kelvane leaves (CR LF lines, maybe a Ctrl-Z) to what
// the user is sent: a message in the BBS's import file, the output of a PG
// program, or lines to a terminal.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

// The longest title the BBS keeps; a longer one is cut there by the BBS.
inline constexpr std::size_t max_title = 60;

// The lines of a reply: the text ends at the first Ctrl-Z; CR LF, a lone CR
// and a lone LF each end a line; a last line without a line end counts.
std::vector<std::string> reply_lines(std::string_view bytes);

// The title of a reply: "MOD: " and the request, cut to max_title bytes.
std::string reply_title(std::string_view request);

// A message for the import file, lines ended by LF:
//     SP N0CALL < MOD               (SP N0CALL @ N9BBS.#XX.EU < MOD when
//     title                          `at` names the caller's BBS)
//     the lines
//     /EX
// A line that begins with /EX (in any case) gets a blank in front, so that
// no line of the reply can end the message early.
std::string import_message(std::string_view to, std::string_view at, std::string_view title,
                           const std::vector<std::string>& lines);

// The output of the PG program: every line ended by LF, "$" and "%" doubled
// (the BBS expands $x and %x in what a PG program writes).
std::string pg_output(const std::vector<std::string>& lines);

// Lines for a terminal: every line followed by `line_end`.
std::string terminal_output(const std::vector<std::string>& lines, std::string_view line_end);

// What the user gets when the request could not be served.
std::vector<std::string> apology_lines();

// What the user gets when kelvane served the request and left nothing to
// send (a name it refuses, READ without a name): asking again cannot help.
std::vector<std::string> nothing_served_lines();

}  // namespace kelvane
