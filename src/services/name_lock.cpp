// The lock on a file name. See name_lock.h.
#include "services/name_lock.h"

#include <cerrno>

#include "services/failure.h"

namespace kelvane {

namespace {

// Long enough for any run to end, short enough that a run that hangs does
// not hold up the next one for good.
constexpr std::int64_t lock_wait_ms = 30 * 1000;

// The run's own lock; given up, and its file removed, as the process ends.
struct RunLock {
    std::string directory;
    std::string name;
    NameLock lock;
};
RunLock run_lock;

}  // namespace

int NameLock::take(const std::string& directory, const std::string& name, std::int64_t wait_ms) {
    give_up();
    return host_lock(directory, name, wait_ms, held_);
}

void NameLock::remove_at_stop() const {
    host_remove_lock_at_stop(held_);
}

void NameLock::give_up() {
    host_unlock(held_);
}

void lock_file_name(const std::string& name) {
    std::string directory = host_current_directory();
    if (run_lock.lock.held() && run_lock.directory == directory && run_lock.name == name)
        return;
    int code = run_lock.lock.take(directory, name, lock_wait_ms);
    if (code == EWOULDBLOCK)
        raise_error(ErrorNumber::permission_denied, "lock_file_name");
    if (code != 0)
        return;
    run_lock.lock.remove_at_stop();
    run_lock.directory = directory;
    run_lock.name = name;
}

void unlock_file_name() {
    run_lock.lock.give_up();
}

}  // namespace kelvane
