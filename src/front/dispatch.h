// Dispatch of the command word and the replies the front end writes itself.
#pragma once

namespace kelvane {

// Chooses the reply from the command word and the request words and carries
// it out; every path ends the run.
void dispatch_request();

// Create the reply file anew and end the run: "*** What?" and "MOD ? for
// help"; "No more found".
[[noreturn]] void write_what_reply();
[[noreturn]] void write_no_more_reply();

// close_all_files, restore_cursor, end of the run with status 0.
[[noreturn]] void finish_run();

}  // namespace kelvane
