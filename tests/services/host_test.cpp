// The fault hook of the host seam: which calls a rule makes fail.
#include "services/host.h"

#include <cerrno>
#include <chrono>
#include <filesystem>

#include "services/scratch_directory.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;

class Host : public ScratchDirectory {
  protected:
    std::string path(const char* name) const { return (root_ / name).string(); }
};

// A file written is the one under its name: a link there, dangling or not,
// is refused, and the file it points to is neither made nor changed.
TEST_F(Host, WritingNeverGoesThroughALink) {
    put("INSIDE.TXT", "inside");
    fs::create_symlink(root_ / "INSIDE.TXT", root_ / "LINK.OUT");
    fs::create_symlink(root_ / "NOWHERE.TXT", root_ / "DANGLING.OUT");
    for (const char* name : {"LINK.OUT", "DANGLING.OUT"}) {
        for (HostOpen mode : {HostOpen::create, HostOpen::append}) {
            int fd = -1;
            EXPECT_EQ(host_open_file(path(name), mode, fd), ELOOP) << name;
            EXPECT_EQ(fd, -1) << name;
        }
    }
    // Nor does a whole append, the adapter's way to its logs and the import file.
    for (const char* name : {"LINK.OUT", "DANGLING.OUT"})
        EXPECT_EQ(host_append_whole(path(name), "appended\n"), ELOOP) << name;
    EXPECT_EQ(contents(root_ / "INSIDE.TXT"), "inside");
    EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "NOWHERE.TXT")));
    // Reading follows links: the database may be made of them.
    int fd = -1;
    EXPECT_EQ(host_open_file(path("LINK.OUT"), HostOpen::read, fd), 0);
    host_close(fd);
}

TEST_F(Host, TemporaryIsCreatedOnlyWhereNothingIsYet) {
    put("TAKEN.TXT", "taken");
    fs::create_symlink(root_ / "NOWHERE.TXT", root_ / "DANGLING.TMP");
    int fd = -1;
    EXPECT_EQ(host_create_temporary(path("TAKEN.TXT"), fd), EEXIST);
    EXPECT_EQ(host_create_temporary(path("DANGLING.TMP"), fd), EEXIST);
    EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "NOWHERE.TXT")));
    ASSERT_EQ(host_create_temporary(path("NEW.TMP"), fd), 0);
    EXPECT_EQ(host_write(fd, "new"), 0);
    EXPECT_EQ(host_close(fd), 0);
    host_end_temporary();
    EXPECT_EQ(contents(root_ / "NEW.TMP"), "new");
    EXPECT_EQ(contents(root_ / "TAKEN.TXT"), "taken");
}

TEST_F(Host, AgeIsThatOfTheEntryItself) {
    put("OLD.TXT", "old");
    fs::create_symlink(root_ / "NOWHERE.TXT", root_ / "DANGLING.TXT");
    fs::last_write_time(root_ / "OLD.TXT",
                        fs::file_time_type::clock::now() - std::chrono::hours(1));
    std::int64_t seconds = 0;
    EXPECT_EQ(host_entry_age(path("OLD.TXT"), seconds), 0);
    EXPECT_GE(seconds, 3599);
    EXPECT_LT(seconds, 3700);
    EXPECT_EQ(host_entry_age(path("DANGLING.TXT"), seconds), 0);
    EXPECT_LT(seconds, 100);
    EXPECT_EQ(host_entry_age(path("MISSING.TXT"), seconds), ENOENT);
}

TEST_F(Host, RandomTextIsLettersAndDigitsAndDiffers) {
    std::string a = host_random_text(12);
    std::string b = host_random_text(12);
    EXPECT_EQ(a.size(), 12u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos);
    EXPECT_NE(a, b);
}

// One holder at a time: a second taker waits for the time it is given and
// is refused; once the lock is given up, it is taken at once. Another name
// in the same directory, or the same name in another one, is free.
TEST_F(Host, LockIsHeldByOneAtATime) {
    fs::create_directory(root_ / "OTHER");
    int first = -1;
    ASSERT_EQ(host_lock(root_.string(), "U123.OUT", 0, first), 0);
    int second = -1;
    EXPECT_EQ(host_lock(root_.string(), "U123.OUT", 30, second), EWOULDBLOCK);
    EXPECT_EQ(second, -1);
    int other_name = -1;
    EXPECT_EQ(host_lock(root_.string(), "U124.OUT", 0, other_name), 0);
    int other_directory = -1;
    EXPECT_EQ(host_lock((root_ / "OTHER").string(), "U123.OUT", 0, other_directory), 0);
    host_unlock(first);
    EXPECT_EQ(host_lock(root_.string(), "U123.OUT", 0, second), 0);
    // A name too long for an address still locks, by its hash.
    std::string long_name(300, 'L');
    int long_one = -1;
    EXPECT_EQ(host_lock(root_.string(), long_name, 0, long_one), 0);
    int long_two = -1;
    EXPECT_EQ(host_lock(root_.string(), long_name, 0, long_two), EWOULDBLOCK);
    for (int handle : {second, other_name, other_directory, long_one})
        host_unlock(handle);
    EXPECT_EQ(host_names(), (std::set<std::string>{"OTHER"}));
}

class HostFaults : public ScratchDirectory {
  protected:
    std::string path(const char* name) const { return (root_ / name).string(); }

    int open_code(const char* name, HostOpen mode) const {
        int fd = -1;
        int code = host_open_file(path(name), mode, fd);
        if (fd >= 0)
            host_close(fd);
        return code;
    }
};

TEST_F(HostFaults, FaultRuleWithANameCountsOnlyThatFile) {
    put("A.TXT", "a");
    put("B.TXT", "b");
    inject_faults("open:2:EIO:B.TXT");
    EXPECT_EQ(open_code("B.TXT", HostOpen::read), 0);
    EXPECT_EQ(open_code("A.TXT", HostOpen::read), 0);
    EXPECT_EQ(open_code("A.TXT", HostOpen::read), 0);
    EXPECT_EQ(open_code("B.TXT", HostOpen::read), EIO);
    EXPECT_EQ(open_code("B.TXT", HostOpen::read), 0);
}

TEST_F(HostFaults, FaultDescriptorCallsGoByTheNameTheFileWasOpenedUnder) {
    put("A.TXT", "a");
    put("B.TXT", "b");
    inject_faults("read:1:EIO:B.TXT,write:*:ENOSPC:B.TXT");
    for (const char* name : {"A.TXT", "B.TXT"}) {
        int fd = -1;
        ASSERT_EQ(host_open_file(path(name), HostOpen::append, fd), 0);
        char byte = 0;
        std::size_t got = 0;
        bool is_b = name[0] == 'B';
        EXPECT_EQ(host_read_at(fd, &byte, 1, 0, got), is_b ? EIO : 0) << name;
        EXPECT_EQ(host_write(fd, "x"), is_b ? ENOSPC : 0) << name;
        EXPECT_EQ(host_write(fd, "y"), is_b ? ENOSPC : 0) << name;
        EXPECT_EQ(host_close(fd), 0);
    }
    EXPECT_EQ(contents(root_ / "A.TXT"), "axy");
    EXPECT_EQ(contents(root_ / "B.TXT"), "b");
}

TEST_F(HostFaults, FaultCreateFailsOnlyNamesWithoutAnEntry) {
    put("OLD.TXT", "old");
    inject_faults("create:*:EACCES");
    EXPECT_EQ(open_code("OLD.TXT", HostOpen::append), 0);
    EXPECT_EQ(open_code("OLD.TXT", HostOpen::create), 0);
    EXPECT_EQ(open_code("NEW.TXT", HostOpen::create), EACCES);
    EXPECT_EQ(open_code("NEW.TXT", HostOpen::append), EACCES);
    EXPECT_EQ(open_code("NEW.TXT", HostOpen::read), ENOENT);
    EXPECT_EQ(host_names(), (std::set<std::string>{"OLD.TXT"}));
}

// A failed look at the file just opened reports its own code, and no
// descriptor is left.
TEST_F(HostFaults, FaultLookAtTheOpenedFileKeepsItsCode) {
    put("A.TXT", "a");
    inject_faults("status:*:EIO");
    for (HostOpen mode : {HostOpen::read, HostOpen::append}) {
        int fd = -1;
        EXPECT_EQ(host_open_file(path("A.TXT"), mode, fd), EIO);
        EXPECT_EQ(fd, -1);
    }
    int fd = -1;
    std::int64_t size = 0;
    EXPECT_EQ(host_open_known_file(path("A.TXT"), fd, size), EIO);
    EXPECT_EQ(fd, -1);
}

TEST_F(HostFaults, FaultRulesWithoutANameKeepTheirOldCounting) {
    put("A.TXT", "a");
    inject_faults("open:2:EIO,open:3:EMFILE");
    EXPECT_EQ(open_code("A.TXT", HostOpen::read), 0);
    EXPECT_EQ(open_code("A.TXT", HostOpen::read), EIO);
    EXPECT_EQ(open_code("A.TXT", HostOpen::read), EMFILE);
    EXPECT_EQ(open_code("A.TXT", HostOpen::read), 0);
}

}  // namespace
}  // namespace kelvane
