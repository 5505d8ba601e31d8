// The lock on a file name. See name_lock.h.
#include "services/name_lock.h"

#include <cerrno>

#include "services/failure.h"
#include "services/host.h"

namespace kelvane {

namespace {

// Long enough for any run to end, short enough that a run that hangs does
// not hold up the next one for good.
constexpr int lock_wait_ms = 30 * 1000;

std::string held_directory;
std::string held_name;
int held_handle = -1;

}  // namespace

void lock_file_name(const std::string& name) {
    std::string directory = host_current_directory();
    if (held_handle >= 0 && held_directory == directory && held_name == name)
        return;
    if (held_handle >= 0) {
        host_unlock(held_handle);
        held_handle = -1;
    }
    int handle = -1;
    int code = host_lock(directory, name, lock_wait_ms, handle);
    if (code == EWOULDBLOCK)
        raise_error(ErrorNumber::permission_denied, "lock_file_name");
    if (code != 0)
        return;
    held_handle = handle;
    held_directory = directory;
    held_name = name;
}

}  // namespace kelvane
