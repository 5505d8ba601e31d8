// Line mode, for node programs that join a user's terminal to a program's
// standard input and output: each line the user types is one request.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

// The longest typed line taken; the rest of a longer line is dropped.
inline constexpr std::size_t max_typed_line = 1024;

// What has been typed and not yet ended by a line end.
struct TypedLines {
    std::string pending;
    bool after_cr = false;  // an LF right after a CR ends no second line
};

// Adds bytes as they were read and gives the lines they complete: a line
// ends at CR, at LF, or at CR LF (one line end).
std::vector<std::string> take_typed_lines(TypedLines& typed, std::string_view bytes);

// The line typed last when the input ends without a line end; empty when
// there is none.
std::string last_typed_line(TypedLines& typed);

// Whether a typed line ends the session: B, BYE, Q or QUIT alone, in any
// case, blanks around it allowed.
bool ends_session(std::string_view line);

// The line ends a terminal wants: "cr" (packet radio's own), "lf" or
// "crlf"; empty for any other name.
std::string line_end_named(std::string_view name);

// The line the user sees when the session starts.
std::string greeting_line();

}  // namespace kelvane
