// Line mode, for node programs that join a user's terminal to a program's
// standard input and output: each line the user types is one request.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/kelvane_run.h"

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

// Whether a typed line asks for nothing: it holds nothing but blanks,
// control characters and escape sequences (a Ctrl-C, an arrow key).
bool asks_for_nothing(std::string_view line);

// The most that is written to the user at once: one AX.25 frame's worth. A
// node that sets the user's connection non-blocking passes on what it reads
// once the connection can take more, and drops what does not fit then; a
// piece this small always fits, so a long reply goes in such pieces, each
// once the node has taken the one before.
inline constexpr std::size_t terminal_piece = 256;

// Writes `bytes` to `fd` in pieces of terminal_piece bytes, each after the
// node has read what went before when `fd` is a pipe, and each as `fd` can
// take it when it is set not to block. 0, or the code of the write that
// failed (ETIMEDOUT: nothing was taken for a minute).
int write_to_terminal(int fd, std::string_view bytes);

// How a session in line mode goes.
struct LineSession {
    std::string line_end;       // after every line the user is sent
    std::string first_request;  // the words given with the call; empty for none
    bool once = false;          // with a first request: end after its reply
};

// Shows lines to the user; false when they could not be written.
using LineShow = std::function<bool(const std::vector<std::string>& lines)>;

// Answers one request, watching the user's input while the request runs,
// and shows the user its lines through `show` (so that the server knows
// whether they reached the user); false when they could not be shown.
using LineServer =
    std::function<bool(const std::string& request, InputWatch& input, const LineShow& show)>;

// The line the user sees when a request was stopped by a Ctrl-C.
std::string stopped_line();

// A user's session on standard input and output: the greeting and the
// first request's reply (with `once`, only that reply), then the reply to
// each typed line until BYE, the end of the input or a write that fails.
// Lines that ask for nothing are passed over. While a request runs, a
// Ctrl-C (byte 3) typed stops it, and so does a user who has gone (input
// and output closed); lines typed meanwhile are served after it.
void run_line_session(const LineSession& session, const LineServer& serve);

}  // namespace kelvane
