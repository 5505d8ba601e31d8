// Runs that use one file name in one directory take turns: the host BBS may
// start a run with a reply base name while an earlier run with that name is
// still going, and the two would otherwise write into each other's reply
// file and more file. The lock is a file in that directory, flocked: only a
// user who may enter the directory (the spool directory's own users) can
// take it, so nobody else can hold a caller's requests up.
#pragma once

#include <cstdint>
#include <string>

#include "services/host.h"

namespace kelvane {

// Holds the lock on `name` in the current directory (the name as written)
// until the process ends, however it ends, or until another name is locked.
// A lock held by another run is waited for, at most 30 seconds; then 70 (a
// sharing violation). The lock file is removed when the run ends; one that a
// killed run left is taken over. Where the host has no such lock to give (a
// spool directory where nothing can be made), the run goes on without one.
void lock_file_name(const std::string& name);

// Gives the run's lock up now and removes its file, as the end of the
// process would: for a caller that serves runs one after another in one
// process and must leave the directory as a run that ended leaves it.
void unlock_file_name();

// A lock on a name in a directory that its taker gives up: for a program
// that serves several requests in turn (the BBS adapter, whose lock on a
// caller's base name covers a whole run of kelvane and its reply).
class NameLock {
  public:
    NameLock() = default;
    NameLock(const NameLock&) = delete;
    NameLock& operator=(const NameLock&) = delete;
    ~NameLock() { give_up(); }

    // Takes the lock on `name` in `directory`, waiting for another holder at
    // most `wait_ms` milliseconds (a lock held already is given up first).
    // 0; EWOULDBLOCK when another holder kept it all that time; or the host
    // code of a directory or lock file that cannot be used.
    int take(const std::string& directory, const std::string& name, std::int64_t wait_ms);

    // Makes a stop signal that ends the process remove the lock file too
    // (see host_remove_lock_at_stop).
    void remove_at_stop() const;

    // Gives the lock up and removes its file; nothing when none is held.
    void give_up();

    bool held() const { return held_.fd >= 0; }

  private:
    HostLock held_;
};

}  // namespace kelvane
