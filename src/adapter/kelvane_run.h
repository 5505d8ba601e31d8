// One run of kelvane for one caller's request: a separate process, started
// with its arguments (never through a shell) in the spool directory, under a
// lock of the caller's own and a time limit; or kelvane's own run, linked
// into the adapter, in a child process of the adapter's without a start of
// the program.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/host.h"

namespace kelvane {

enum class RunOutcome {
    served,       // ended with status 0 and left a reply file
    busy,         // another request of the same caller held the lock too long
    not_started,  // the program is missing or could not be started
    bad_status,   // ended with a status other than 0 (255: before serving)
    no_reply,     // ended with status 0 and left no reply file of its own
    time_limit,   // ran past the time limit and was killed
    lost,         // could not be waited for (and was killed)
    spool_fault,  // the lock or the scratch file could not be made
    stopped,      // stopped for what the user typed while it ran (or the user left)
};

struct KelvaneRun {
    RunOutcome outcome = RunOutcome::not_started;
    std::string reply;   // the reply file's bytes (served only)
    bool cut = false;    // the reply was longer than max_reply and cut there
    int status = 0;      // the exit status (bad_status)
    int code = 0;        // the host error code (not_started, lost, spool_fault,
                         // no_reply: ENOENT, or why the file is not kelvane's)
    std::string screen;  // the first line kelvane wrote to its screen
    std::string why;     // why it was stopped (stopped)
};

// The most of a reply that is passed on.
inline constexpr std::size_t max_reply = 4 << 20;

// Hands what a run came to (a reply, or why there is none) to the caller;
// true when it reached the caller.
using ReplyDelivery = std::function<bool(const KelvaneRun&)>;

// The kelvane a run uses: the program at `path`; or, with `entry` (kelvane's
// own run, as its main calls it), that run in a forked child, with `path` as
// its argv[0] and the program's name in the status.
struct KelvaneProgram {
    KelvaneProgram(std::string program_path, ProgramEntry own_run = nullptr)
        : path(std::move(program_path)), entry(own_run) {}
    std::string path;
    ProgramEntry entry;
};

// Runs `program` for `base` (the reply base name, also the lock's name) with
// `arguments` in `spool`, at most `time_limit` seconds for the lock and as
// long again for the run. The reply file base.OUT is read and deleted, when
// it is this process's user's own (no link, one name; see read_own_file); the
// more file stays for the caller's next request. Another caller's request
// may run at the same time; the same caller's never does. With `input`,
// what the user types meanwhile may stop the run (killed, no reply).
// `deliver`, when given, is called once with the run, under the caller's
// lock when it was taken: should it say the reply did not reach the caller,
// the caller's more file goes back to what it was before the run (when it
// was the serving user's own), so that the caller's next NEXT asks for the
// same part again.
// A user's input, read while kelvane runs: `take` is handed each piece as
// it comes (an empty one at the end of the input) and says whether the run
// is to be stopped; `why` then says why, for the request log.
struct InputWatch {
    int fd = -1;
    std::function<bool(std::string_view bytes)> take;
    std::string why;
};

KelvaneRun run_kelvane(const KelvaneProgram& program, const std::string& spool,
                       const std::string& base, const std::vector<std::string>& arguments,
                       int time_limit, InputWatch* input = nullptr,
                       const ReplyDelivery& deliver = {});

// The status of a run for the request log and the BBS log: "ok", or
// "failed: " and why ("failed: kelvane ended with status 255: ...").
std::string run_status(const KelvaneRun& run, const std::string& program, int time_limit);

// The kelvane to run: `setting` when not empty; else "kelvane" beside
// `self` (the adapter's own path) when it is a program; else the first
// program "kelvane" in the directories of `path_variable`; else "kelvane"
// beside `self` all the same, so that the failure names where it looked.
std::string find_kelvane(const std::string& setting, const std::string& self,
                         const std::optional<std::string>& path_variable);

// Whether `program` (as find_kelvane chose it) is the kelvane beside `self`,
// the one installed with the adapter, whose run the adapter carries in
// itself: the same path, written the same way. A kelvane named elsewhere (a
// wrapper, another build) is started as a program.
bool is_own_kelvane(const std::string& program, const std::string& self);

}  // namespace kelvane
