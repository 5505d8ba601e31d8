// Whole runs where the kernel says no: files the run may not read or write,
// a spool directory it may not write to. These need an unprivileged user,
// since root may read and write anything; .ci/run, which runs as root, runs
// them once more as one. As root they are skipped.
#include <unistd.h>

#include <string>
#include <vector>

#include "runs/run_fixture.h"

namespace runs {
namespace {

namespace fs = std::filesystem;

const std::string footer = "73 de N0CALL";
const std::string sorry = "Sorry, Bad search format, try again";
const std::string access_error = "Path/File access error";

class RealPermissions : public RunTest {
  protected:
    void SetUp() override {
        if (::geteuid() == 0)
            GTEST_SKIP() << "root may read and write anything: run as an unprivileged user "
                            "(.ci/run does)";
        RunTest::SetUp();
        lay_rig_database();
        lay("SUP/KELVANE.REP", std::vector<std::string>{"Send MOD ? for help"});
        lay("DB/RIGS.IDX", std::vector<std::string>{"RIG100.TXT  RIG 100 squelch mod"});
    }
    void TearDown() override {
        // Everything writable again, so that the test's directory goes.
        if (!parent.empty()) {
            fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
            for (const auto& entry : fs::recursive_directory_iterator(dir)) {
                fs::permissions(entry.path(), fs::perms::owner_read | fs::perms::owner_write,
                                fs::perm_options::add);
            }
        }
        RunTest::TearDown();
    }
    RunResult request(const std::string& command) {
        fs::remove(dir / "U123.OUT");
        fs::remove(dir / "ERROR.LOG");
        return run("@U123 <N0CALL> *" + command);
    }
    void deny(const std::string& path, fs::perms mode) { fs::permissions(dir / path, mode); }
};

// Files the run may not read: a failure where it is opened, trapped and
// recorded as 75, or in a listing its own Sorry line; before the trap is
// armed (the more file at start-up), the untrapped report.
TEST_F(RealPermissions, FilesTheRunMayNotRead) {
    struct {
        const char* file;
        const char* command;
        const char* last_opened;  // empty: the listing's own trap
    } cases[] = {
        {"DB/RIG100.TXT", "READ RIG100.TXT", "DB\\RIG100.TXT"},
        {"DB/RIG100.2", "ALL RIG100.TXT", "DB\\RIG100.2"},
        {"DB/RIG100.TXT", "W RIG*.*", ""},
        {"DB/RIG100.TXT", "W RIG*.* SQUELCH", ""},
        {"DB/RIGS.IDX", "INDEX RIG", "DB\\RIGS.IDX"},
        {"SUP/KELVANE.REP", "?", "SUP\\KELVANE.REP"},
        {"SUP/KELVANE.TRL", "READ RIG100.2", "SUP\\KELVANE.TRL"},
    };
    for (const auto& c : cases) {
        std::string what = std::string(c.file) + " for " + c.command;
        deny(c.file, fs::perms::none);
        RunResult result = request(c.command);
        deny(c.file, fs::perms(0644));
        EXPECT_EQ(result.status, 0) << what;
        if (*c.last_opened == '\0') {
            EXPECT_EQ(result.screen, "") << what;
            EXPECT_FALSE(result.has("ERROR.LOG")) << what;
            EXPECT_TRUE(reply_is(result, "U123.OUT", {sorry, "", banner, footer})) << what;
        } else {
            EXPECT_EQ(result.screen, trapped_screen(75, access_error)) << what;
            EXPECT_EQ(result.file("ERROR.LOG"), error_record(75, c.last_opened)) << what;
        }
    }

    lay("U123.MOR", std::vector<std::string>{"N0CALL", "RIG100.2"});
    deny("U123.MOR", fs::perms::none);
    RunResult more = request("N");
    EXPECT_EQ(more.status, 255);
    EXPECT_EQ(more.screen, "\r\n" + access_error + " in module KELVANE at open_file\r\n");
    EXPECT_FALSE(more.has("ERROR.LOG"));
}

// Files the run may read but not write: a read-only more file stays as it
// is (75), a read-only ERROR.LOG takes no record (the screen shows both
// failures), a read-only trail file is served all the same.
TEST_F(RealPermissions, FilesTheRunMayNotWrite) {
    const std::string pending = crlf({"N0CALL", "RIG100.9"});
    lay("U123.MOR", pending);
    deny("U123.MOR", fs::perms(0444));
    RunResult more = request("READ RIG100.TXT");
    EXPECT_EQ(more.status, 0);
    // It fails as the part ends, before the hint could promise the next part.
    EXPECT_TRUE(reply_is(more, "U123.OUT", rig::part1));
    EXPECT_EQ(more.file("U123.MOR"), pending);
    EXPECT_EQ(more.file("ERROR.LOG"), error_record(75, "U123.MOR"));
    for (const std::string& name : listing(dir))
        EXPECT_NE(name.front(), '.') << name;
    deny("U123.MOR", fs::perms(0644));
    fs::remove(dir / "U123.MOR");

    const std::string earlier = error_record(64, "DB\\A:B");
    fs::remove(dir / "U123.OUT");
    lay("ERROR.LOG", earlier);
    deny("ERROR.LOG", fs::perms(0444));
    RunResult log = run("@U123 <N0CALL> *D A:B");
    EXPECT_EQ(log.status, 0);
    EXPECT_EQ(log.screen, trapped_screen(64, "Bad file name") + "Execution Error # 75  " +
                              access_error + "\r\n");
    EXPECT_EQ(log.file("ERROR.LOG"), earlier);
    deny("ERROR.LOG", fs::perms(0644));

    deny("SUP/KELVANE.TRL", fs::perms(0444));
    RunResult help = request("?");
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(
        reply_is(help, "U123.OUT", {"Send MOD ? for help", rig::trail, "", banner, footer}));
    EXPECT_FALSE(help.has("ERROR.LOG"));
}

// A spool directory the run may not write to: no reply can be made, and the
// record goes only into an ERROR.LOG that is there and writable; nothing is
// made. An old reply file that cannot be deleted ends the start-up.
TEST_F(RealPermissions, SpoolDirectoryTheRunMayNotWrite) {
    struct {
        const char* command;
        const char* last_opened;  // a search names no file before its reply
    } cases[] = {{"I", "U123.OUT"},
                 {"READ RIG100.TXT", "U123.OUT"},
                 {"W RIG*.*", "KELVANE.CFG"},
                 {"?", "U123.OUT"}};
    for (const auto& [command, last_opened] : cases) {
        for (bool log_there : {false, true}) {
            std::string what = std::string(command) + (log_there ? ", ERROR.LOG there" : "");
            fs::remove(dir / "ERROR.LOG");
            if (log_there) {
                lay("ERROR.LOG", "");
                deny("ERROR.LOG", fs::perms(0666));
            }
            std::vector<std::string> before = listing(dir);
            deny(".", fs::perms(0555));
            RunResult result = run("@U123 <N0CALL> *" + std::string(command));
            deny(".", fs::perms(0755));
            EXPECT_EQ(result.status, 0) << what;
            EXPECT_EQ(listing(dir), before) << what;
            if (log_there) {
                EXPECT_EQ(result.screen, trapped_screen(75, access_error)) << what;
                EXPECT_EQ(result.file("ERROR.LOG"), error_record(75, last_opened)) << what;
            } else {
                EXPECT_EQ(result.screen, trapped_screen(75, access_error) +
                                             "Execution Error # 75  " + access_error + "\r\n")
                    << what;
            }
        }
    }

    lay("U123.OUT", "old reply\r\n");
    deny(".", fs::perms(0555));
    RunResult stuck = run("@U123 <N0CALL> *I");
    deny(".", fs::perms(0755));
    EXPECT_EQ(stuck.status, 255);
    EXPECT_EQ(stuck.screen, "\r\n" + access_error + " in module KELVANE at delete_files\r\n");
    EXPECT_EQ(stuck.file("U123.OUT"), "old reply\r\n");
}

// A database directory that may be entered but not read searches as empty:
// READ of a name that is there as given answers as for a name that is not.
TEST_F(RealPermissions, DatabaseDirectoryTheRunMayNotReadSearchesAsEmpty) {
    deny("DB", fs::perms::owner_exec);
    RunResult unreadable = request("READ RIG100.TXT");
    deny("DB", fs::perms::owner_all);
    fs::rename(dir / "DB/RIG100.TXT", dir / "DB/RIG100.OLD");
    RunResult missing = request("READ RIG100.TXT");
    EXPECT_EQ(unreadable.status, 0);
    EXPECT_EQ(unreadable.file("U123.OUT"), missing.file("U123.OUT"));
    EXPECT_NE(unreadable.file("U123.OUT").find("RIG100.TXT is not available"), std::string::npos);
    EXPECT_EQ(unreadable.file("ERROR.LOG"), missing.file("ERROR.LOG"));
}

}  // namespace
}  // namespace runs
