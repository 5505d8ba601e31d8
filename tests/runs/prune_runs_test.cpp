// Whole runs of kelvane-check --config SPOOL --prune DAYS: the more files that
// nobody came back for go, and nothing else does: no link is followed, no
// file is removed that is not a more file as Kelvane writes it, and root
// refuses to prune a spool directory that another user may write.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "runs/run_fixture.h"

namespace runs {
namespace {

namespace fs = std::filesystem;

// Each test lays files in the spool directory, gives them chosen ages and runs kelvane-check there
// as a child process. The run is judged by its exit status, its output and screen text, and the
// directory before and after. Order matters: a file is dated after it is written, and as_nobody
// comes after the last file is laid, since it hands over only what is there by then and fills in
// the setup that check needs to run as that user.
class Prune : public RunTest {
  protected:
    void SetUp() override {
        RunTest::SetUp();
        configure();
    }

    // Sets access and modification time to the given age before now: 0 days and 11 minutes gives
    // 660 seconds ago. A symbolic link is dated itself, not its target, so LINK.MOR really is 31
    // days old and its age cannot be what spares it.
    void age(const std::string& name, int days, int minutes = 0) {
        timespec times[2];
        times[0].tv_sec = times[1].tv_sec = ::time(nullptr) - 86400L * days - 60L * minutes;
        times[0].tv_nsec = times[1].tv_nsec = 0;
        ::utimensat(AT_FDCWD, (dir / name).c_str(), times, AT_SYMLINK_NOFOLLOW);
    }

    // kelvane-check with these arguments in the spool directory, as `setup`
    // says.
    ProgramResult check(const std::vector<std::string>& args, const ChildSetup& setup = {}) {
        // The program's output goes to a file while its screen text comes back in the RunResult,
        // so the tests can compare the two apart. The file is read only after wait_for, when the
        // program has finished writing it.
        Started started = start_args(args, {}, dir, KELVANE_CHECK_BINARY, true, setup);
        RunResult run = wait_for(started);
        ProgramResult result{run.status, {}, run.screen};
        std::ifstream in(started.output_path, std::ios::binary);
        result.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        fs::remove(started.output_path);
        return result;
    }

    // The spool as a user who is not root finds it: owned by nobody, with
    // the program run as nobody; false when that cannot be.
    bool as_nobody(ChildSetup& setup) {
        // Giving files away needs root, and getpwnam returns null where there is no such user. In
        // either case the return comes before any owner or mode is changed, and setup stays as it
        // was.
        const passwd* nobody = ::getpwnam("nobody");
        if (::geteuid() != 0 || nobody == nullptr)
            return false;
        // The other user has to pass through the parent directory to reach the spool at all.
        fs::permissions(parent, fs::perms(0755));
        // chown follows symbolic links, so links are skipped: otherwise OUTSIDE.MOR would change
        // owner through LINK.MOR. The iterator does not yield the top directory itself, which is
        // handed over separately; without that the user could not delete entries in it.
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            if (!entry.is_symlink())
                ::chown(entry.path().c_str(), nobody->pw_uid, nobody->pw_gid);
        }
        ::chown(dir.c_str(), nobody->pw_uid, nobody->pw_gid);
        setup.user = static_cast<int>(nobody->pw_uid);
        setup.group = static_cast<int>(nobody->pw_gid);
        return true;
    }
};

// Two lines, each ended by CR LF: the caller, then a file name. OUTSIDE.MOR gets the same bytes,
// so the content behind LINK.MOR would pass as a more file and only its being a link keeps it.
const std::string pending = "N0CALL\r\nRIG100.2\r\n";

TEST_F(Prune, OldMoreFilesGoAndNothingElse) {
    const std::string outside = (parent / "OUTSIDE.MOR").string();
    std::ofstream(outside, std::ios::binary) << pending;
    // The ages 29 and 31 days lie on either side of the limit of 30. Among the old files, an empty
    // one and one with a blank caller still go, while a third line, bare LF line ends or a base
    // name of nine characters keep a file.
    struct {
        const char* name;
        const char* bytes;  // nullptr: a link to OUTSIDE.MOR; "/": a directory
        int days;
        // Marks and temporaries belong together whatever their case: .fresh.mor.000000000000, one
        // minute old, keeps the mark .FRESH.MOR although that is 30 minutes old.
        int minutes;
        bool goes;
    } entries[] = {
        {"OLD.MOR", "N0CALL\r\nRIG100.2\r\n", 31, 0, true},
        {"old2.mor", "N1CALL\r\nRIG100.3\r\n", 40, 0, true},
        {"STALE.MOR", "", 31, 0, true},
        {"NOCALL.MOR", "\r\nRIG100.2\r\n", 31, 0, true},
        {"FRESH.MOR", "N2CALL\r\nRIG100.2\r\n", 29, 0, false},
        {"ODD.MOR", "a text of the sysop's\r\n", 31, 0, false},
        {"THREE.MOR", "N0CALL\r\nRIG100.2\r\nmore\r\n", 31, 0, false},
        {"LF.MOR", "N0CALL\nRIG100.2\n", 31, 0, false},
        {"LINK.MOR", nullptr, 31, 0, false},
        {"DIR.MOR", "/", 31, 0, false},
        {"LONGNAME1.MOR", "N0CALL\r\nRIG100.2\r\n", 31, 0, false},
        {"OLD.TXT", "N0CALL\r\nRIG100.2\r\n", 31, 0, false},
        {"ERROR.LOG", "a record\r\n", 31, 0, false},
        // A killed run's temporaries and their marks go once stale, by the
        // runs' own rule of ten minutes; a mark stays while a fresh one is
        // there.
        {".OLD.MOR.abcdefghijkl", "N0CALL\r\n", 0, 11, true},
        {".OLD.MOR", "", 0, 11, true},
        {".FRESH.MOR.abcdefghijkl", "N0CALL\r\n", 0, 11, true},
        {".fresh.mor.000000000000", "N0CALL\r\n", 0, 1, false},
        {".FRESH.MOR", "", 0, 30, false},
        {".OLD.MOR.not-ours", "x", 31, 0, false},
        {".OLD.TXT.abcdefghijkl", "x", 31, 0, false},
    };
    for (const auto& entry : entries) {
        if (entry.bytes == nullptr)
            fs::create_symlink(outside, dir / entry.name);
        else if (std::string(entry.bytes) == "/")
            fs::create_directory(dir / entry.name);
        else
            lay(entry.name, entry.bytes);
        // Dated last, because creating or writing an entry sets its time to now.
        age(entry.name, entry.days, entry.minutes);
    }
    ChildSetup setup;
    if (!as_nobody(setup))
        GTEST_SKIP() << "needs root and the user nobody, to prune as an unprivileged user";
    std::map<std::string, std::string> before = snapshot();
    // The dry run comes first, while the files to be removed are still there for it to report.
    ProgramResult dry = check({"--config", ".", "--prune", "30", "--dry-run"}, setup);
    if (dry.status == unreachable_status)
        GTEST_SKIP() << "an unprivileged user cannot reach " << KELVANE_CHECK_BINARY;
    EXPECT_EQ(dry.status, 0) << dry.screen;
    EXPECT_EQ(snapshot(), before);
    EXPECT_NE(dry.output.find("would remove OLD.MOR (N0CALL, 31 days old)\n"), std::string::npos)
        << dry.output;

    ProgramResult pruned = check({"--config", ".", "--prune=30"}, setup);
    EXPECT_EQ(pruned.status, 0) << pruned.screen;
    EXPECT_EQ(pruned.screen, "");
    for (const auto& entry : entries) {
        // symlink_status looks at the link itself. Following it would report LINK.MOR as gone if
        // only its target had been removed.
        bool there = fs::exists(fs::symlink_status(dir / entry.name));
        EXPECT_EQ(there, !entry.goes) << entry.name << "\n" << pruned.output;
        if (entry.goes) {
            EXPECT_NE(pruned.output.find("removed " + std::string(entry.name) + " ("),
                      std::string::npos)
                << entry.name << "\n"
                << pruned.output;
        }
    }
    EXPECT_NE(pruned.output.find("left LINK.MOR: a symbolic link\n"), std::string::npos);
    EXPECT_NE(pruned.output.find("left ODD.MOR: not a more file as Kelvane writes it\n"),
              std::string::npos);
    // The seven are OLD.MOR, old2.mor, STALE.MOR and NOCALL.MOR, two stale temporaries and the
    // mark .OLD.MOR. A new entry that goes must raise this number too.
    EXPECT_NE(pruned.output.find("kelvane-check: 7 removed from .\n"), std::string::npos)
        << pruned.output;
    std::ifstream in(outside, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
              pending);

    // A second pruning finds nothing more to remove.
    ProgramResult again = check({"--config", ".", "--prune", "30"}, setup);
    EXPECT_EQ(again.status, 0);
    EXPECT_NE(again.output.find("kelvane-check: 0 removed from .\n"), std::string::npos)
        << again.output;
}

TEST_F(Prune, RootRefusesASpoolThatAnotherUserMayWrite) {
    lay("OLD.MOR", pending);
    age("OLD.MOR", 40);
    ChildSetup setup;
    if (!as_nobody(setup))
        GTEST_SKIP() << "needs root and the user nobody, to lay a spool of another user";
    std::map<std::string, std::string> before = snapshot();
    // No setup is passed, so the program keeps the test's own user, which is root once as_nobody
    // has returned true. That call serves here only to make nobody the owner of the spool.
    ProgramResult refused = check({"--config", ".", "--prune", "30"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.output, "");
    EXPECT_EQ(refused.screen,
              "kelvane-check: --prune does not run as root in a spool directory that another "
              "user may write: run it as the user the BBS runs Kelvane as\n");
    // At 40 days OLD.MOR is past the limit, so the unchanged snapshot shows that nothing was
    // removed before the refusal.
    EXPECT_EQ(snapshot(), before);
}

TEST_F(Prune, WhatItTakesAndWhatItRefuses) {
    lay("OLD.MOR", pending);
    age("OLD.MOR", 40);
    // Bad day counts get a message of their own, at both ends of the range (0 and 36601).
    // Arguments that do not fit together, such as --fix beside --prune, get the usage text.
    struct {
        std::vector<std::string> args;
        const char* screen;  // begins with
    } cases[] = {
        {{"--config", ".", "--prune", "0"}, "kelvane-check: --prune wants a number of days"},
        {{"--config", ".", "--prune", "-3"}, "kelvane-check: --prune wants a number of days"},
        {{"--config", ".", "--prune", "3x"}, "kelvane-check: --prune wants a number of days"},
        {{"--config", ".", "--prune", "36601"}, "kelvane-check: --prune wants a number of days"},
        {{"--config", "DB", "--prune", "30"}, "kelvane-check: DB holds no KELVANE.CFG"},
        {{".", "--prune", "30"}, "usage: kelvane-check"},
        {{"--config", ".", "--prune"}, "usage: kelvane-check"},
        {{"--fix", "--config", ".", "--prune", "30"}, "usage: kelvane-check"},
    };
    std::map<std::string, std::string> before = snapshot();
    for (const auto& c : cases) {
        ProgramResult result = check(c.args);
        EXPECT_EQ(result.status, 2) << c.args.back();
        // With start position 0, rfind can match only at the very beginning, so the rest of the
        // message is left open.
        EXPECT_EQ(result.screen.rfind(c.screen, 0), 0u) << result.screen;
        EXPECT_EQ(snapshot(), before);
    }
    // Root prunes a spool directory that root alone may write.
    fs::permissions(dir, fs::perms(0755));
    // The same OLD.MOR that outlived every refused call now goes, which shows that the refusals
    // had kept it and not its age or content.
    ProgramResult result = check({"--config", ".", "--prune", "30"});
    EXPECT_EQ(result.status, 0) << result.screen;
    EXPECT_FALSE(fs::exists(dir / "OLD.MOR"));
}

}  // namespace
}  // namespace runs
