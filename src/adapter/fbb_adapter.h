// kelvane-fbb from start to end: tells the call apart, reads the settings,
// serves the request through a run of kelvane and hands the reply to the
// BBS (a message in its import file, or the PG output) or to the terminal
// (line mode), and writes the request log.
//
// Under the BBS every end is exit status 0, failures included: the BBS then
// deletes the request message instead of calling again, and stays up. The
// user gets a short apology when a request cannot be served; the reason goes
// to standard error (the BBS's log) and to the request log. A wrong call from
// a shell (no request file, no PG arguments) ends with status 2.
#pragma once

#include "services/host.h"

namespace kelvane {

// `kelvane_run`, when given, is kelvane's own run as its main calls it: the
// kelvane beside the adapter is then served by that run in a child of the
// adapter instead of a start of the program (see is_own_kelvane).
int run_fbb_adapter(int argc, const char* const* argv, const char* version,
                    ProgramEntry kelvane_run = nullptr);

}  // namespace kelvane
