// One run of kelvane. See kelvane_run.h.
#include "adapter/kelvane_run.h"

#include <algorithm>
#include <cerrno>

#include "adapter/files.h"
#include "services/host.h"
#include "services/name_lock.h"

namespace kelvane {

namespace {

// The first line of what kelvane wrote to its screen, without control bytes.
std::string first_screen_line(int fd) {
    char buffer[1024];
    std::size_t got = 0;
    // Read from offset 0, whatever has been written since; a first line longer than the buffer is
    // cut.
    if (host_read_at(fd, buffer, sizeof buffer, 0, got) != 0)
        return {};
    std::string line;
    for (std::size_t i = 0; i < got; ++i) {
        unsigned char c = static_cast<unsigned char>(buffer[i]);
        // Line ends ahead of the first printable byte are skipped, so "\r\nNo file\r\n" gives "No
        // file".
        if ((c == '\r' || c == '\n') && !line.empty())
            break;
        if (c >= 32 && c != 127)
            line += static_cast<char>(c);
    }
    return line;
}

// Waits for the program as host_wait_program does, handing what the user
// types meanwhile to `input`; `stop` when that asks for the run to end.
int wait_watching(int pid, std::int64_t limit_ms, InputWatch* input, bool& ended, int& status,
                  bool& stop) {
    const std::int64_t deadline = host_monotonic_milliseconds() + limit_ms;
    int watched = input != nullptr ? input->fd : -1;
    for (;;) {
        bool typed = false;
        std::int64_t left = std::max<std::int64_t>(0, deadline - host_monotonic_milliseconds());
        int code = host_wait_program_or_input(pid, left, watched, ended, status, typed);
        if (code != 0 || !typed)
            return code;
        char buffer[1024];
        std::size_t got = 0;
        if (host_read(watched, buffer, sizeof buffer, got) != 0)
            got = 0;
        if (got == 0)
            watched = -1;  // the end of the input: nothing more to watch
        if (input->take(std::string_view(buffer, got))) {
            stop = true;
            return 0;
        }
    }
}

// "/kelvane" gives "/", and a name without a slash gives an empty directory.
std::string directory_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A more file is two short lines; anything longer is not kelvane's.
constexpr std::size_t max_more_file = 1 << 16;

// The caller's more file as it was before the run, to be put back should the
// reply never reach the caller: the pending part then stays the one that the
// caller has not seen.
struct KeptMoreFile {
    bool known = false;    // false: not the serving user's own; left alone
    bool present = false;  // there was one
    std::string bytes;
    HostEntryFacts facts;
};

KeptMoreFile keep_more_file(const std::string& path) {
    KeptMoreFile kept;
    bool cut = false;
    int code = read_own_file(path, max_more_file, kept.bytes, cut);
    if (code == ENOENT) {
        kept.known = true;
        return kept;
    }
    if (code != 0 || cut || host_entry_facts(path, kept.facts) != 0)
        return kept;
    kept.known = kept.present = true;
    return kept;
}

// Puts the kept more file back: written under a hidden temporary name (the
// one kelvane itself uses, which a later run tidies up should this one be
// killed meanwhile) and renamed into place, or removed when there was none.
void put_back_more_file(const std::string& spool, const std::string& base,
                        const KeptMoreFile& kept) {
    const std::string path = path_in(spool, base + ".MOR");
    if (!kept.known)
        return;
    if (!kept.present) {
        host_remove_file(path);
        return;
    }
    const std::string temporary = path_in(spool, "." + base + ".MOR." + host_random_text(12));
    int fd = -1;
    if (host_create_new_file(temporary, fd) != 0)
        return;
    bool written =
        host_write(fd, kept.bytes) == 0 &&
        host_set_owner_and_mode(fd, kept.facts.owner, kept.facts.group, kept.facts.mode) == 0;
    written = host_close(fd) == 0 && written;
    if (!written || host_rename(temporary, path) != 0)
        host_remove_file(temporary);
}

}  // namespace

KelvaneRun run_kelvane(const KelvaneProgram& program, const std::string& spool,
                       const std::string& base, const std::vector<std::string>& arguments,
                       int time_limit, InputWatch* input, const ReplyDelivery& deliver) {
    KelvaneRun run;
    // A run that never took the lock still answers the caller.
    auto unlocked_end = [&] {
        if (deliver)
            deliver(run);
        return run;
    };
    const std::int64_t limit_ms = static_cast<std::int64_t>(time_limit) * 1000;
    // The caller's lock: a hidden file that kelvane's directory search never
    // sees, which only the spool directory's users can take.
    NameLock lock;
    int code = lock.take(spool, base, limit_ms);
    if (code == EWOULDBLOCK) {
        run.outcome = RunOutcome::busy;
        return unlocked_end();
    }
    if (code != 0) {
        run.outcome = RunOutcome::spool_fault;
        run.code = code;
        return unlocked_end();
    }
    int screen = -1;
    if ((code = host_open_scratch_file(spool, screen)) != 0) {
        run.outcome = RunOutcome::spool_fault;
        run.code = code;
        return unlocked_end();
    }
    const KeptMoreFile more = keep_more_file(path_in(spool, base + ".MOR"));
    const std::string reply_path = path_in(spool, base + ".OUT");
    int pid = -1;
    // A relative name would be taken in the spool directory: never run one.
    const std::string& path = program.path;
    if (path.empty() || path.front() != '/') {
        run.outcome = RunOutcome::not_started;
        run.code = ENOENT;
    } else if ((code = program.entry != nullptr
                           ? host_start_entry(program.entry, path, arguments, spool, screen, pid)
                           : host_start_program(path, arguments, spool, screen, pid)) != 0) {
        run.outcome = RunOutcome::not_started;
        run.code = code;
    } else {
        bool ended = false;
        int status = 0;
        bool stop = false;
        code = wait_watching(pid, limit_ms, input, ended, status, stop);
        if (stop) {
            host_kill_program(pid);
            run.outcome = RunOutcome::stopped;
            run.why = input->why;
        } else if (code != 0) {
            host_kill_program(pid);
            run.outcome = RunOutcome::lost;
            run.code = code;
        } else if (!ended) {
            host_kill_program(pid);
            run.outcome = RunOutcome::time_limit;
        } else if (status != 0) {
            run.outcome = RunOutcome::bad_status;
            run.status = status;
        } else if ((code = read_own_file(reply_path, max_reply, run.reply, run.cut)) != 0) {
            run.outcome = RunOutcome::no_reply;
            run.code = code;
        } else {
            run.outcome = RunOutcome::served;
        }
        run.screen = first_screen_line(screen);
    }
    // The reply is passed on, still under the caller's lock; the more file
    // stays for the caller's next request, or goes back to what it was
    // when the reply did not reach the caller.
    host_remove_file(reply_path);
    if (deliver && !deliver(run))
        put_back_more_file(spool, base, more);
    host_close(screen);
    return run;
}

std::string run_status(const KelvaneRun& run, const std::string& program, int time_limit) {
    std::string screen = run.screen.empty() ? std::string() : ": " + run.screen;
    switch (run.outcome) {
        case RunOutcome::served:
            return run.cut ? "ok, cut at " + std::to_string(max_reply) + " bytes" : "ok";
        case RunOutcome::busy:
            return "failed: another request of the same caller ran for longer than " +
                   std::to_string(time_limit) + " s";
        case RunOutcome::not_started:
            return "failed: " + program + " cannot be started (" + error_text(run.code) + ")";
        case RunOutcome::bad_status:
            return "failed: kelvane ended with status " + std::to_string(run.status) + screen;
        case RunOutcome::no_reply:
            if (run.code != 0 && run.code != ENOENT) {
                // A link, another user's file or a second name of one: not
                // what kelvane writes, so never passed on.
                return "failed: the reply file is not kelvane's own (" + error_text(run.code) + ")";
            }
            return "failed: kelvane left no reply" + screen;
        case RunOutcome::time_limit:
            return "failed: kelvane ran past the time limit of " + std::to_string(time_limit) +
                   " s and was stopped";
        case RunOutcome::lost:
            return "failed: kelvane cannot be waited for (" + error_text(run.code) + ")";
        case RunOutcome::spool_fault:
            return "failed: the spool directory cannot be used (" + error_text(run.code) + ")";
        case RunOutcome::stopped:
            return "stopped: " + run.why;
    }
    return "failed";
}

bool is_own_kelvane(const std::string& program, const std::string& self) {
    return !self.empty() && program == path_in(directory_of(self), "kelvane");
}

std::string find_kelvane(const std::string& setting, const std::string& self,
                         const std::optional<std::string>& path_variable) {
    // Taken unchecked: a wrong path shows only when run_kelvane tries to start it.
    if (!setting.empty())
        return setting;
    // Stays empty when the adapter's own path is not known; the search then goes straight to the
    // path variable.
    std::string beside = self.empty() ? std::string() : path_in(directory_of(self), "kelvane");
    if (!beside.empty() && host_is_executable(beside))
        return beside;
    if (path_variable) {
        std::string_view dirs = *path_variable;
        while (true) {
            std::size_t colon = dirs.find(':');
            std::string dir(dirs.substr(0, colon));
            // Empty and relative entries are passed over. kelvane is started in the spool
            // directory, where they would mean another place, and run_kelvane takes absolute names
            // only.
            if (!dir.empty() && dir.front() == '/') {
                std::string candidate = path_in(dir, "kelvane");
                if (host_is_executable(candidate))
                    return candidate;
            }
            // The last entry has no colon after it, so it is tried before the loop ends.
            if (colon == std::string_view::npos)
                break;
            dirs.remove_prefix(colon + 1);
        }
    }
    return beside.empty() ? std::string("kelvane") : beside;
}

}  // namespace kelvane
