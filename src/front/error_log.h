// The report of a trapped failure and its record in ERROR.LOG.
#pragma once

namespace kelvane {

// The error trap's handler: clears the screen, shows "Execution Error #" with
// the number and its message at row 12, column 12, keeps the number and
// resumes at write_error_log.
void handle_error();

// Closes all files, appends the error record to ERROR.LOG in one write, puts
// the cursor back and ends the run with status 0. When the record itself
// cannot be written, the run ends all the same without trying ERROR.LOG again.
[[noreturn]] void write_error_log();

// Forgets the kept error number and a failed attempt at the log. For tests.
void reset_error_log();

}  // namespace kelvane
