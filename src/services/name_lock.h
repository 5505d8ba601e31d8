// Runs that use one file name in one directory take turns: the host BBS may
// start a run with a reply base name while an earlier run with that name is
// still going, and the two would otherwise write into each other's reply
// file and more file.
#pragma once

#include <string>

namespace kelvane {

// Holds the lock on `name` in the current directory (the name as written)
// until the process ends, however it ends, or until another name is locked.
// A lock held by another run is waited for, at most 30 seconds; then 70 (a
// sharing violation). Nothing is created in the directory. Where the host
// has no such lock to give, the run goes on without one.
void lock_file_name(const std::string& name);

}  // namespace kelvane
