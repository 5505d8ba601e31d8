// Failure signalling: raise_error, the error message table, the program-wide
// error trap and the report of a failure that no trap takes.
//
// A failing service never returns an error code. It calls raise_error, which
// throws a Failure; the places that trap failures catch it:
//  - a serving operation with a local trap (the directory listing) catches it
//    around the part it guards;
//  - run_with_error_trap catches everything else once the error trap is armed;
//  - before that, serve_request hands it to untrapped_failure.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace kelvane {

// The error numbers that the program raises, by name. The message table in
// failure.cpp is the one place that pairs a number with its text.
enum class ErrorNumber : int {
    illegal_function_call = 5,
    overflow = 6,
    out_of_memory = 7,
    bad_file_name_or_number = 52,
    file_not_found = 53,
    bad_file_mode = 54,
    file_already_open = 55,
    device_io_error = 57,
    disk_full = 61,
    input_past_end_of_file = 62,
    bad_file_name = 64,
    too_many_files = 67,
    device_unavailable = 68,
    permission_denied = 70,
    path_file_access_error = 75,
    path_not_found = 76,
};

// What raise_error throws: the error number (1 to 255) and the name of the
// service that raised it, which the untrapped failure report shows.
struct Failure : std::exception {
    int number;
    const char* where;
    Failure(int number_, const char* where_) : number(number_), where(where_) {}
    Failure(ErrorNumber number_, const char* where_)
        : number(static_cast<int>(number_)), where(where_) {}
    bool is(ErrorNumber sought) const { return number == static_cast<int>(sought); }
    const char* what() const noexcept override { return "kelvane failure"; }
};

// Signals a failure with an error number. Never returns.
[[noreturn]] void raise_error(ErrorNumber number, const char* where);

// The message text of an error number; empty for a number without a row.
std::string_view error_message(int number);

// The error number of the failure whose handler is running (0 when none).
int error_number();

// Arms the program-wide error trap. `handler` runs at program level for a
// failure raised while the trap is armed and not active; it ends with
// resume_at, naming the point where the run goes on.
void set_error_trap(void (*handler)());

// Ends the active handler of the error trap (the trap stays armed) and goes
// on at `point`, which must end the run. A failure raised from `point` enters
// the handler again.
[[noreturn]] void resume_at(void (*point)());

// Runs `body` under the error trap: a failure it raises goes to the handler
// when the trap is armed and not active, else to untrapped_failure. Never
// returns normally once a failure was raised; returns when `body` returns.
void run_with_error_trap(void (*body)());

// The report of a failure with no trap to take it: on the screen a line end,
// the message ("File not found" for 53), " in module KELVANE at " and the
// raising service, a line end; all files are closed; exit status 255.
[[noreturn]] void untrapped_failure(const Failure& failure);

// Back to the state of a fresh run: trap disarmed, no error number. For tests.
void reset_traps();

}  // namespace kelvane
