// Whole runs in a hostile process environment, as a host BBS may leave it:
// a screen (standard error) whose reader has gone, has stopped reading, or
// that is not open at all; a limit on file sizes; little memory. Nothing of
// it may end a run by a signal or change what the run leaves: a failure is
// trapped and recorded like any other.
#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <string>
#include <vector>

#include "runs/run_fixture.h"

namespace runs {
namespace {

const std::string footer = "73 de N0CALL";

class HostileHost : public RunTest {
  protected:
    void SetUp() override {
        RunTest::SetUp();
        lay_rig_database();
    }

    void reset_spool(const char* more_file) {
        for (const char* name : {"U123.OUT", "U123.MOR", "ERROR.LOG"})
            std::filesystem::remove(dir / name);
        if (more_file != nullptr)
            lay("U123.MOR", more_file);
    }

    // No name with a leading point (a temporary more file) is left.
    static void expect_no_temporary(const std::filesystem::path& spool, const std::string& what) {
        for (const std::string& name : listing(spool))
            EXPECT_NE(name.front(), '.') << what << " left " << name;
    }
};

// Whatever the screen is, the run ends as it would with a screen that takes
// every byte, and leaves the same files: a trapped failure still reaches
// ERROR.LOG, and the reply carries nothing meant for the screen.
TEST_F(HostileHost, ScreenThatFailsNeitherEndsNorChangesTheRun) {
    const char* pending = "N0CALL\r\nRIG100.2\r\n";
    struct {
        const char* command;
        const char* more_file;  // laid before the run, or none
        bool configured;
    } requests[] = {
        {"D RIG100.TXT", nullptr, true},
        {"N", pending, true},
        {"D A:B", nullptr, true},             // trapped: 64, with its screen report
        {"D RIG100.TXT X:Y", nullptr, true},  // trapped after a whole first pass
        {"I", nullptr, false},                // the setup message alone
    };
    struct {
        ChildSetup::Screen screen;
        const char* name;
    } screens[] = {
        {ChildSetup::Screen::broken_pipe, "a pipe without reader"},
        {ChildSetup::Screen::full_pipe, "a full pipe nobody reads"},
        {ChildSetup::Screen::closed, "no standard error"},
    };
    for (const auto& r : requests) {
        if (!r.configured)
            std::filesystem::rename(dir / "KELVANE.CFG", dir / "SAVED.CFG");
        reset_spool(r.more_file);
        RunResult plain = run("@U123 <N0CALL> *" + std::string(r.command));
        for (const auto& s : screens) {
            std::string what = std::string(r.command) + " with " + s.name;
            reset_spool(r.more_file);
            ChildSetup setup;
            setup.screen = s.screen;
            setup.deadline_seconds = 60;
            RunResult result = run_set_up("@U123 <N0CALL> *" + std::string(r.command), setup);
            EXPECT_EQ(result.status, plain.status) << what;
            EXPECT_EQ(result.files, plain.files) << what;
            expect_no_temporary(dir, what);
        }
        if (!r.configured)
            std::filesystem::rename(dir / "SAVED.CFG", dir / "KELVANE.CFG");
    }
}

// A write that meets the limit on file sizes fails like a full disk: the
// failure is trapped (75) and recorded, the reply keeps what fitted, and the
// more file does not move on, since the reply that names the next part did
// not reach the user.
TEST_F(HostileHost, FileSizeLimitIsAFailureOfTheWriteThatMeetsIt) {
    const rlim_t limit = 1000;  // the reply needs three times that; a record fits
    // A first part of some 3,000 bytes, so that the reply meets the limit in
    // the middle of the part.
    std::vector<std::string> part1;
    for (int line = 1; line <= 60; ++line)
        part1.push_back("RIG 100 squelch mod, line " + std::to_string(line) + " of part 1");
    part1.push_back("Continued in RIG100.2");
    lay("DB/RIG100.TXT", part1);
    struct {
        const char* command;
        const char* more_file;
    } cases[] = {
        {"D RIG100.TXT", nullptr},
        {"N", "N0CALL\r\nRIG100.TXT\r\n"},
    };
    for (const auto& c : cases) {
        reset_spool(c.more_file);
        RunResult whole = run("@U123 <N0CALL> *" + std::string(c.command));
        ASSERT_GT(whole.file("U123.OUT").size(), 2 * limit);

        reset_spool(c.more_file);
        ChildSetup setup;
        setup.limits = {{RLIMIT_FSIZE, limit}};
        RunResult result = run_set_up("@U123 <N0CALL> *" + std::string(c.command), setup);
        EXPECT_EQ(result.status, 0) << c.command;
        EXPECT_EQ(result.screen, "Execution Error # 75  Path/File access error\r\n\a") << c.command;
        EXPECT_EQ(result.file("ERROR.LOG"), error_record(75, "SUP\\KELVANE.TRL")) << c.command;
        EXPECT_EQ(result.file("U123.OUT"), whole.file("U123.OUT").substr(0, limit)) << c.command;
        if (c.more_file == nullptr) {
            EXPECT_FALSE(result.has("U123.MOR")) << c.command;
        } else {
            EXPECT_EQ(result.file("U123.MOR"), c.more_file) << c.command;
        }
        expect_no_temporary(dir, c.command);
    }
}

// Memory that runs out while a listing collects its files goes to the
// listing's own trap, like every other failure of that step; in an index
// search, which has no trap of its own, it goes to the error trap (7). The
// database directory holds 40,000 empty index files RIGnnnnn.IDX, which both
// searches' patterns match and keep as they read the directory, so that
// reading it needs more memory than the limit leaves.
TEST_F(HostileHost, MemoryThatRunsOutInAListingGoesToItsOwnTrap) {
    if (sanitized_build)
        GTEST_SKIP() << "the sanitizers cannot run under a memory limit";
    for (int i = 0; i < 40000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "RIG%05d.IDX", i);
        std::ofstream(dir / "DB" / name);
    }
    lay("DB/RIGS.IDX", std::vector<std::string>{"RIG100.TXT  RIG 100 squelch mod"});
    RunResult unlimited = run("@U123 <N0CALL> *W RIG*.*");
    EXPECT_TRUE(unlimited.file("U123.OUT")
                    .starts_with("Kelvane found more files than the sysops maximum of  40\r\n"))
        << unlimited.file("U123.OUT").substr(0, 200);
    EXPECT_FALSE(unlimited.has("ERROR.LOG"));

    ChildSetup little_memory;
    little_memory.limits = {{RLIMIT_DATA, 3 * 512 * 1024}};
    RunResult listing = run_set_up("@U123 <N0CALL> *W RIG*.*", little_memory);
    EXPECT_EQ(listing.status, 0);
    EXPECT_EQ(listing.screen, "");
    EXPECT_FALSE(listing.has("ERROR.LOG"));
    EXPECT_TRUE(
        reply_is(listing, "U123.OUT", {"Sorry, Bad search format, try again", "", banner, footer}));

    std::filesystem::remove(dir / "ERROR.LOG");
    RunResult index = run_set_up("@U123 <N0CALL> *INDEX RIG", little_memory);
    EXPECT_EQ(index.status, 0);
    EXPECT_EQ(index.screen, "Execution Error # 7  Out of memory\r\n\a");
    EXPECT_EQ(index.file("ERROR.LOG"), error_record(7, "KELVANE.CFG"));
}

}  // namespace
}  // namespace runs
