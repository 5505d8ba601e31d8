// The fault hook of the host seam: which calls a rule makes fail.
#include "services/host.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "services/scratch_directory.h"
#include "small_disk.h"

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

// Looks below the current directory go by the shorter way to the same
// entries; a directory beside it whose name begins with the same letters,
// and the current directory itself, are still the ones named.
TEST_F(Host, LookupsFindTheEntryNamedWhereverItLies) {
    const std::string here = host_current_directory();
    ASSERT_EQ(here, root_.string());
    const fs::path beside = here + "X";
    fs::create_directory(beside);
    put(beside / "F.TXT", "beside");
    fs::create_directory(root_ / "F.TXT");
    HostKind kind = HostKind::missing;
    EXPECT_EQ(host_file_kind((beside / "F.TXT").string(), kind), 0);
    EXPECT_EQ(kind, HostKind::regular);
    EXPECT_EQ(host_file_kind(path("F.TXT"), kind), 0);
    EXPECT_EQ(kind, HostKind::directory);
    bool present = false;
    EXPECT_EQ(host_entry_kind(here, present, kind), 0);
    EXPECT_TRUE(present);
    EXPECT_EQ(kind, HostKind::directory);
    EXPECT_EQ(host_entry_kind(here + "/", present, kind), 0);
    EXPECT_EQ(kind, HostKind::directory);
    EXPECT_EQ(host_entry_kind(here + "/NONE.TXT", present, kind), 0);
    EXPECT_FALSE(present);
    std::int64_t size = 0;
    EXPECT_EQ(host_file_length((beside / "F.TXT").string(), size), 0);
    EXPECT_EQ(size, 6);
    int fd = -1;
    EXPECT_EQ(host_open_file((beside / "F.TXT").string(), HostOpen::read, fd), 0);
    host_close(fd);
    EXPECT_NE(host_open_file(path("F.TXT"), HostOpen::read, fd), 0);
    EXPECT_EQ(host_remove_file((beside / "F.TXT").string()), 0);
    EXPECT_FALSE(fs::exists(beside / "F.TXT"));
    EXPECT_TRUE(fs::is_directory(root_ / "F.TXT"));
    fs::remove_all(beside);
}

// Removal takes the entry and nothing beyond it, whatever the entry is: a
// large file (held over its removal and let go by a thread of its own) goes
// like a small one, a link goes and its large target stays, a pipe is never
// opened.
TEST_F(Host, RemovalTakesTheEntryAndNothingBeyondIt) {
    const std::string large(5 * 1024 * 1024, 'l');
    put("LARGE.TXT", large);
    put("TARGET.TXT", large);
    put("SMALL.TXT", "small");
    fs::create_symlink(root_ / "TARGET.TXT", root_ / "LINK.TXT");
    ASSERT_EQ(::mkfifo(path("PIPE.TXT").c_str(), 0600), 0);
    fs::create_directory(root_ / "DIR.TXT");
    struct {
        const char* name;
        int code;
    } removals[] = {{"LARGE.TXT", 0}, {"SMALL.TXT", 0},        {"LINK.TXT", 0},
                    {"PIPE.TXT", 0},  {"NOWHERE.TXT", ENOENT}, {"DIR.TXT", EISDIR}};
    for (const auto& r : removals) {
        EXPECT_EQ(host_remove_file(path(r.name)), r.code) << r.name;
        EXPECT_EQ(fs::exists(fs::symlink_status(root_ / r.name)), r.code == EISDIR) << r.name;
    }
    EXPECT_EQ(contents(root_ / "TARGET.TXT"), large);
    // The name is free at once for a file of its own.
    put("LARGE.TXT", "new");
    EXPECT_EQ(contents(root_ / "LARGE.TXT"), "new");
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

// A new file is made only where nothing is yet: neither an existing file
// nor a link, dangling or not, is opened or written through.
TEST_F(Host, NewFileIsNeverCreatedOverAFileOrALink) {
    put("TARGET.TXT", "target\r\n");
    put("THERE.TXT", "there\r\n");
    fs::create_symlink(root_ / "TARGET.TXT", root_ / "LINK.TXT");
    fs::create_symlink(root_ / "NOWHERE.TXT", root_ / "DANGLING.TXT");
    int directory = -1;
    ASSERT_EQ(host_open_directory(root_.string(), directory), 0);
    for (const char* name : {"THERE.TXT", "LINK.TXT", "DANGLING.TXT"}) {
        int fd = -1;
        EXPECT_EQ(host_create_new_file((root_ / name).string(), fd), EEXIST) << name;
        EXPECT_EQ(fd, -1) << name;
        // The same from the directory's descriptor, as the line-end fixer
        // makes its temporary.
        EXPECT_EQ(host_create_new_file_at(directory, name, fd), EEXIST) << name;
        EXPECT_EQ(fd, -1) << name;
    }
    host_close(directory);
    EXPECT_EQ(contents("TARGET.TXT"), "target\r\n");
    EXPECT_EQ(contents("THERE.TXT"), "there\r\n");
    EXPECT_FALSE(fs::exists(root_ / "NOWHERE.TXT"));
}

// One holder at a time: a second taker waits for the time it is given and
// is refused; once the lock is given up, it is taken at once. Another name
// in the same directory, or the same name in another one, is free. Nothing
// is left once the locks are given up.
TEST_F(Host, LockIsHeldByOneAtATime) {
    fs::create_directory(root_ / "OTHER");
    HostLock first;
    ASSERT_EQ(host_lock(root_.string(), "U123.OUT", 0, first), 0);
    EXPECT_TRUE(fs::exists(root_ / ".U123.OUT.lock"));
    HostLock second;
    EXPECT_EQ(host_lock(root_.string(), "U123.OUT", 30, second), EWOULDBLOCK);
    EXPECT_EQ(second.fd, -1);
    // It waits the whole time it is given before it is refused.
    ::unsetenv("KELVANE_LOCK_WAIT");
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(host_lock(root_.string(), "U123.OUT", 300, second), EWOULDBLOCK);
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(300));
    HostLock other_name;
    EXPECT_EQ(host_lock(root_.string(), "U124.OUT", 0, other_name), 0);
    HostLock other_directory;
    EXPECT_EQ(host_lock((root_ / "OTHER").string(), "U123.OUT", 0, other_directory), 0);
    host_unlock(first);
    EXPECT_EQ(host_lock(root_.string(), "U123.OUT", 0, second), 0);
    // A name that is long or not plain locks by its hash, inside the
    // directory whatever it spells.
    std::vector<HostLock> odd(6);
    const std::string odd_names[] = {std::string(300, 'L'), "../U123", "A/B", ".hidden"};
    EXPECT_EQ(host_lock(root_.string(), odd_names[0], 0, odd[0]), 0);
    EXPECT_EQ(host_lock(root_.string(), odd_names[0], 0, odd[1]), EWOULDBLOCK);
    EXPECT_EQ(host_lock(root_.string(), odd_names[1], 0, odd[2]), 0);
    EXPECT_EQ(host_lock(root_.string(), odd_names[2], 0, odd[3]), 0);
    EXPECT_EQ(host_lock(root_.string(), odd_names[3], 0, odd[4]), 0);
    EXPECT_EQ(host_names(fs::path("..")).count(".U123.lock"), 0u);
    EXPECT_EQ(host_lock(root_.string(), odd_names[3], 0, odd[5]), EWOULDBLOCK);
    for (HostLock* lock :
         {&second, &other_name, &other_directory, &odd[0], &odd[2], &odd[3], &odd[4]})
        host_unlock(*lock);
    EXPECT_EQ(host_names(), (std::set<std::string>{"OTHER"}));
    EXPECT_EQ(host_names("OTHER"), (std::set<std::string>{}));
}

// What lies under a lock file's name is checked: a link is never followed
// (nor what it names made or changed), a file with a second name or one that
// is not a regular file is refused at once; a lock file made under a tight
// umask can still be opened by others, and one left behind is taken over.
TEST_F(Host, LockFileIsCheckedAndUsableByOthers) {
    put("TARGET", "target");
    fs::create_symlink(root_ / "TARGET", root_ / ".LINKED.lock");
    fs::create_symlink(root_ / "NOWHERE", root_ / ".DANGLING.lock");
    fs::create_hard_link(root_ / "TARGET", root_ / ".TWICE.lock");
    ASSERT_EQ(::mkfifo((root_ / ".PIPE.lock").c_str(), 0600), 0);
    fs::create_directory(root_ / ".DIR.lock");
    struct {
        const char* name;
        int code;
    } refused[] = {
        {"LINKED", ELOOP}, {"DANGLING", ELOOP}, {"TWICE", EMLINK}, {"PIPE", ENXIO}, {"DIR", ENXIO}};
    for (const auto& r : refused) {
        HostLock lock;
        EXPECT_EQ(host_lock(root_.string(), r.name, 5000, lock), r.code) << r.name;
        EXPECT_EQ(lock.fd, -1) << r.name;
    }
    EXPECT_EQ(contents(root_ / "TARGET"), "target");
    EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "NOWHERE")));

    mode_t saved = ::umask(077);
    HostLock made;
    EXPECT_EQ(host_lock(root_.string(), "U123", 0, made), 0);
    ::umask(saved);
    EXPECT_EQ(fs::status(root_ / ".U123.lock").permissions(), fs::perms(0644));
    host_close(made.fd);  // as a killed run leaves it
    host_close(made.directory);
    HostLock again;
    EXPECT_EQ(host_lock(root_.string(), "U123", 0, again), 0);
    host_unlock(again);
    EXPECT_FALSE(fs::exists(root_ / ".U123.lock"));
}

// What a forked child as the user nobody gives back: its exit status, or
// -1 when there is no root to become another user.
template <typename Body>
int as_nobody(Body body) {
    pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(126);
        ::_exit(body());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// A user who cannot enter the directory cannot take, make or hold its locks:
// the squatter of a caller's lock is refused at the directory, so the lock
// is free for the directory's own users at once.
TEST_F(Host, LockCannotBeTakenByAUserWhoCannotEnterTheDirectory) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to try the lock as the user nobody";
    fs::permissions(root_, fs::perms(0700));
    HostLock left;  // a lock file there already, as a killed run leaves it
    ASSERT_EQ(host_lock(root_.string(), "N0CALL", 0, left), 0);
    host_close(left.fd);
    host_close(left.directory);
    const std::string directory = root_.string();
    int squatter = as_nobody([&directory] {
        int refused = 0;
        for (const char* name : {"U123.OUT", "N0CALL"}) {
            HostLock lock;
            refused += host_lock(directory, name, 0, lock) == EACCES;
            int fd = ::open((directory + "/." + name + ".lock").c_str(), O_RDONLY | O_CREAT, 0644);
            refused += fd < 0 && errno == EACCES;
        }
        return refused == 4 ? 0 : 1;
    });
    EXPECT_EQ(squatter, 0);
    for (const char* name : {"U123.OUT", "N0CALL"}) {
        HostLock lock;
        EXPECT_EQ(host_lock(directory, name, 0, lock), 0) << name;
        host_unlock(lock);
    }
    EXPECT_EQ(host_names(), (std::set<std::string>{}));
}

// A lock file that root made (under a tight umask) and left behind, as a run
// started by root that was killed leaves it, is taken and removed by the
// unprivileged user who serves the spool directory afterwards.
TEST_F(Host, LockFileThatRootLeftIsUsableByTheSpoolUser) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to leave a lock file of root's for the user nobody";
    fs::permissions(root_, fs::perms(0711));
    fs::create_directory(root_ / "SPOOL");
    fs::permissions(root_ / "SPOOL", fs::perms(0777));
    const std::string spool = (root_ / "SPOOL").string();
    mode_t saved = ::umask(077);
    HostLock left;
    ASSERT_EQ(host_lock(spool, "N0CALL", 0, left), 0);
    ::umask(saved);
    host_close(left.fd);
    host_close(left.directory);
    int user = as_nobody([&spool] {
        HostLock lock;
        if (host_lock(spool, "N0CALL", 0, lock) != 0)
            return 1;
        host_unlock(lock);
        return 0;
    });
    EXPECT_EQ(user, 0);
    EXPECT_EQ(host_names("SPOOL"), (std::set<std::string>{}));
}

// A record that the host takes only in part (the fault hook writes half of
// it, then fails) is undone, at the end of the file and over a Ctrl-Z near
// it alike: the file is what it was, and the next record follows the last
// whole one.
TEST_F(Host, RecordIsWholeOrAbsent) {
    struct {
        std::string before;
        std::int64_t offset;  // -1: at the end
        std::string after;    // once "NEXT RECORD\r\n" went in whole
    } cases[] = {
        {"", -1, "NEXT RECORD\r\n"},
        {"first record\r\n", -1, "first record\r\nNEXT RECORD\r\n"},
        {"first\r\n\x1a", 7, "first\r\nNEXT RECORD\r\n"},
        {"first\r\n\x1a and a long tail after it\r\n", 7,
         "first\r\nNEXT RECORD\r\ntail after it\r\n"},
    };
    for (const auto& c : cases) {
        put("ERROR.LOG", c.before);
        int fd = -1;
        ASSERT_EQ(host_open_file(path("ERROR.LOG"), HostOpen::append, fd), 0);
        if (c.offset >= 0) {
            ASSERT_EQ(host_set_append(fd, false), 0);
        }
        ::setenv("KELVANE_FAULT", "write:1:ENOSPC,write:2:EFBIG", 1);
        host_reset_faults();
        EXPECT_EQ(host_append_record(fd, "NEXT RECORD\r\n", c.offset), ENOSPC) << c.before;
        EXPECT_EQ(contents(root_ / "ERROR.LOG"), c.before);
        EXPECT_EQ(host_append_record(fd, "NEXT RECORD\r\n", c.offset), EFBIG) << c.before;
        EXPECT_EQ(contents(root_ / "ERROR.LOG"), c.before);
        EXPECT_EQ(host_append_record(fd, "NEXT RECORD\r\n", c.offset), 0) << c.before;
        EXPECT_EQ(contents(root_ / "ERROR.LOG"), c.after);
        host_close(fd);
    }
    // The adapter's appends by name go the same way.
    put("MAIL.IN", "SP N1CALL < MOD\r\nwhole\r\n/EX\r\n");
    ::setenv("KELVANE_FAULT", "write:1:ENOSPC", 1);
    host_reset_faults();
    EXPECT_EQ(host_append_whole(path("MAIL.IN"), "SP N2CALL < MOD\r\ntorn\r\n/EX\r\n"), ENOSPC);
    EXPECT_EQ(contents(root_ / "MAIL.IN"), "SP N1CALL < MOD\r\nwhole\r\n/EX\r\n");
}

// Appenders take turns on the file while each writes its record; a holder
// that keeps the file's lock (anyone who may read the file can) holds a
// record up for a second at most.
TEST_F(Host, RecordWaitsBrieflyForAnotherAppender) {
    put("ERROR.LOG", "");
    int holder = ::open(path("ERROR.LOG").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(host_append_whole(path("ERROR.LOG"), "record\r\n"), 0);
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_LT(waited, std::chrono::seconds(5));
    EXPECT_EQ(contents(root_ / "ERROR.LOG"), "record\r\n");
    ::close(holder);
}

// Appends on a real full disk: a small tmpfs (KELVANE_TEST_TMPFS, which
// .ci/run mounts, or one of the test's own as root: tests/small_disk.h),
// filled up, and a file whose last page has less room than the record.
class FullDiskAppend : public ScratchDirectory {
  protected:
    void SetUp() override {
        ScratchDirectory::SetUp();
        const scratch::SmallDisk& tmpfs = scratch::small_disk();
        if (tmpfs.path.empty()) {
            GTEST_SKIP() << tmpfs.why_not;
        }
        std::string pattern = (tmpfs.path / "kelvane-append-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        disk_ = pattern;
        page_ = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    }
    void TearDown() override {
        if (!disk_.empty())
            fs::remove_all(disk_);
        ScratchDirectory::TearDown();
    }

    // Fills what is left of the disk with whole pages.
    void fill() {
        std::ofstream out(disk_ / "FILLER", std::ios::binary);
        const std::string block(page_, 'f');
        while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {
        }
        out.close();
        fs::resize_file(disk_ / "FILLER", fs::file_size(disk_ / "FILLER") / page_ * page_);
    }

    fs::path disk_;
    std::size_t page_ = 4096;
};

TEST_F(FullDiskAppend, RecordThatDoesNotFitLeavesTheFileAsItWas) {
    const std::string record =
        "SP N2CALL < MOD\r\nRIG 100 squelch mod, the antenna part\r\n/EX\r\n";
    for (std::size_t room : {std::size_t{0}, std::size_t{1}, record.size() - 1, record.size()}) {
        const std::string before(2 * page_ - room, 'w');
        const fs::path file = disk_ / "MAIL.IN";
        fs::remove(disk_ / "FILLER");
        put(file, before);
        fill();
        int code = host_append_whole(file.string(), record);
        if (room >= record.size()) {
            EXPECT_EQ(code, 0) << room;
            EXPECT_EQ(contents(file), before + record) << room;
        } else {
            EXPECT_EQ(code, ENOSPC) << room;
            EXPECT_EQ(contents(file), before) << room;
            // Nothing of it stays to glue the next record onto once there is room.
            fs::remove(disk_ / "FILLER");
            EXPECT_EQ(host_append_whole(file.string(), record), 0) << room;
            EXPECT_EQ(contents(file), before + record) << room;
        }
    }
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
