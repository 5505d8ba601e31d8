// The run: serve_request drives one request from start to end.
#pragma once

namespace kelvane {

// The whole run, the process entry point: start-up, banner, configuration,
// error trap, dispatch, end. Returns the exit status for main.
int serve_request(int argc, const char* const* argv);

}  // namespace kelvane
