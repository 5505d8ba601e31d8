// The process: its command tail and the ends of a run.
#pragma once

#include <string>

namespace kelvane {

// Thrown by end_run and caught by serve_request, which returns the status to
// main; nothing else catches it, so every end of a run unwinds to the top.
struct RunEnd {
    int status;
};

// Records the program's arguments; serve_request calls it first.
void set_command_line(int argc, const char* const* argv);

// The command tail: the arguments joined with one blank between each two,
// leading blanks removed, a-z changed to A-Z, cut before the first CR or byte
// 0; trailing blanks kept. A tail longer than 32,767 bytes raises 5.
std::string command_tail();

// close_all_files, then ends the run with `status` (throws RunEnd). A failure
// while the files are closed is not reported: the run ends all the same.
[[noreturn]] void end_run(int status = 0);

}  // namespace kelvane
