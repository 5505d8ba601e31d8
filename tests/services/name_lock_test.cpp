// The run's lock on its reply name.
#include "services/name_lock.h"

#include <filesystem>

#include "services/scratch_directory.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;

using NameLockRun = ScratchDirectory;

// A run served in a process that goes on (the fuzzer's) gives its lock up as
// an ended process does: the lock file goes, and the name can be taken again
// at once, by this process or by another holder.
TEST_F(NameLockRun, UnlockingTheRunsNameRemovesItsLockFile) {
    host_forget_current_directory();
    lock_file_name("U123.OUT");
    EXPECT_TRUE(fs::exists(root_ / ".U123.OUT.lock"));
    NameLock other;
    EXPECT_EQ(other.take(root_.string(), "U123.OUT", 0), EWOULDBLOCK);
    unlock_file_name();
    EXPECT_FALSE(fs::exists(root_ / ".U123.OUT.lock"));
    EXPECT_EQ(other.take(root_.string(), "U123.OUT", 0), 0);
    other.give_up();
    // Nothing held: nothing to give up.
    unlock_file_name();
    EXPECT_EQ(host_names(), (std::set<std::string>{}));
}

}  // namespace
}  // namespace kelvane
