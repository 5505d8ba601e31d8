// The run. See run.h.
#include "front/run.h"

#include <string_view>

#include "front/dispatch.h"
#include "front/error_log.h"
#include "front/request.h"
#include "services/channels.h"
#include "services/failure.h"
#include "services/host.h"
#include "services/process.h"
#include "services/screen.h"
#include "state/banner.h"
#include "state/configuration.h"

// The version is the project's own, handed in by the build.
#ifndef KELVANE_VERSION
#error "KELVANE_VERSION is set by the build (project version in CMakeLists.txt)"
#endif

namespace kelvane {

namespace {

constexpr std::string_view usage_text =
    "usage: kelvane @BASE <CALL> *COMMAND [WORDS...]\n"
    "\n"
    "Answers one request of a host BBS user: reads KELVANE.CFG in the current\n"
    "directory and writes the reply file BASE.OUT there. Commands: ? (help),\n"
    "I (about), W pattern [words], INDEX word, READ names, NEXT, ALL names.\n"
    "  kelvane --help     this text\n"
    "  kelvane --version  the version\n"
    "See kelvane(1).\n";

// The front end's own start: request line, banner and configuration. Nothing
// is trapped here; a failure ends the run with the untrapped report.
void start_run() {
    start_request();
    if (!notice_intact()) {
        screen_write_line("*** Kelvane *** Program damaged, authorship notice altered");
        close_all_files();
        throw RunEnd{255};
    }
    build_banner();
    close_all_files();
    read_configuration();
}

}  // namespace

int serve_request(int argc, const char* const* argv) {
    // The screen is best effort, and a limit on file sizes is a failure of
    // the write that meets it: neither may end the run with a signal.
    host_prepare_process();
    if (argc == 2 && std::string_view(argv[1]) == "--help") {
        host_write_output(usage_text);
        return 0;
    }
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        host_write_output("kelvane " KELVANE_VERSION "\n");
        return 0;
    }
    set_command_line(argc, argv);
    try {
        try {
            start_run();
        } catch (const Failure& failure) {
            untrapped_failure(failure);
        }
        set_error_trap(handle_error);
        run_with_error_trap(dispatch_request);
        finish_run();
    } catch (const RunEnd& end) {
        return end.status;
    }
}

}  // namespace kelvane
