// The request line: the command tail split into its fields, the names of the
// reply file and the more file, and the start-up of a run that fills the
// request state from them.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace kelvane {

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

// Splits a command tail into its fields by the ten scans over one shared scan
// position: reply base name after "@", caller between "<" / "[" and ">" / "]",
// command word after "*", request words 1 to 7. Pure.
ParsedRequest parse_request_line(std::string_view tail);

// The reply file name and the more file name of a reply base name: the base
// name with ".OUT" and ".MOR", "LO" standing in for an empty base name. 5 when
// a name would be longer than 32,767 bytes.
struct ReplyFileNames {
    std::string reply_file_name;
    std::string more_file_name;
};
ReplyFileNames reply_file_names(std::string_view reply_base_name);

// The start-up of a run: saves the cursor, parses the command tail into the
// request state, waits for a run with the same reply file name to end and
// holds the lock on that name to the end of this run (lock_file_name),
// deletes an old reply file (and a link under its name, dangling or not), ends the run at once
// (status 0, nothing written) when the line holds no "*" or no "@", and tidies the more file.
// Failures here are untrapped.
void start_request();

// Removes the stale temporaries of the more file that a killed run left
// (remove_stale_replacements), and deletes a more file whose first line is
// not this run's caller. A more file that cannot give a first line (empty, or
// starting with a Ctrl-Z) is stale and deleted as well.
void tidy_more_file();

}  // namespace kelvane
