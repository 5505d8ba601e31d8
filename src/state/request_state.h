// The request state: what the host BBS asked for in the command tail, the
// names of the reply file and the more file, and the screen cursor to put
// back at the end. Filled at start-up, read-only afterwards.
#pragma once

#include <array>
#include <string>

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
};

// The one request state of the run.
extern RequestState request;

// Stores the screen cursor as the saved cursor position (a row of 24 as 25).
void save_cursor();

// Puts the cursor back at the saved position.
void restore_cursor();

}  // namespace kelvane
