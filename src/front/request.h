// The request line and the request state: what the host BBS asked for in the
// command tail, the names of the reply file and the more file, and the file
// most recently named (which an error record reports).
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace kelvane {

struct RequestState {
    int saved_row = 1;
    int saved_column = 1;
    std::string request_line;
    std::string reply_base_name;
    std::string reply_file_name;
    std::string more_file_name;
    std::string caller;
    std::string command_word;
    std::array<std::string, 11> request_words;  // 1 to 7 used; 0, 8 to 10 empty
    std::string last_opened;
};

// The one request state of the run.
extern RequestState request;

// What parse_request_line gives.
struct ParsedRequest {
    std::string request_line;
    std::string reply_base_name;
    std::string caller;
    std::string command_word;
    std::array<std::string, 11> request_words;
    bool has_star = false;
    bool has_at = false;
};

// Stores the screen cursor as the saved cursor position (a row of 24 as 25).
void save_cursor();

// Puts the cursor back at the saved position.
void restore_cursor();

// Splits a command tail into its fields by the ten scans over one shared scan
// position: reply base name after "@", caller between "<" / "[" and ">" / "]",
// command word after "*", request words 1 to 7. Pure.
ParsedRequest parse_request_line(std::string_view tail);

// The reply file name and the more file name of a reply base name: the base
// name with ".OUT" and ".MOR", "LO" standing in for an empty base name.
struct ReplyFileNames {
    std::string reply_file_name;
    std::string more_file_name;
};
ReplyFileNames reply_file_names(std::string_view reply_base_name);

// The start-up of a run: saves the cursor, parses the command tail into the
// request state, deletes an old reply file, ends the run at once (status 0,
// nothing written) when the line holds no "*" or no "@", and tidies the more
// file. Failures here are untrapped.
void start_request();

// Deletes a more file whose first line is not this run's caller. A more file
// that cannot give a first line (empty, or starting with a Ctrl-Z) is stale
// and deleted as well.
void tidy_more_file();

}  // namespace kelvane
