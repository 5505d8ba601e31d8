// Whole runs of kelvane-check on a database directory: what it prints, its
// exit status, and that it leaves the directory as it found it.
#include <sys/stat.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "runs/run_fixture.h"

namespace runs {
namespace {

namespace fs = std::filesystem;

class CheckRun : public RunTest {
  protected:
    // In the result, `output` is standard output, where the report goes, and `screen` holds the
    // messages about wrong usage.
    ProgramResult check(const std::vector<std::string>& args) {
        return run_program(KELVANE_CHECK_BINARY, args);
    }

    // A database that moved from DOS with a little of everything that goes wrong.
    void lay_moved_database() {
        // The first link holds although the file's name is in small letters; only RIG100.3 is
        // missing, so the report names RIG100.2 and not the start of the chain.
        lay("DB/rig100.txt", std::vector<std::string>{"Part one", "Continued in file RIG100.2"});
        lay("DB/RIG100.2", std::vector<std::string>{"Part two", "Continued in RIG100.3"});
        // These two names need a file system that tells case apart; on another the second would
        // overwrite the first.
        lay("DB/Rig200.txt", std::vector<std::string>{"Rig 200"});
        lay("DB/rig200.txt", std::vector<std::string>{"rig 200, an old copy"});
        lay("DB/AMP30.TXT", std::vector<std::string>{"See also AMP30.2", "To be continued..."});
        // Given as one string to keep the bare LF ends that the report counts.
        lay("DB/HT50.TXT", "Line one\nLine two\n");
        lay("DB/LOOP.1", std::vector<std::string>{"continued in LOOP.2"});
        lay("DB/LOOP.2", std::vector<std::string>{"continued in LOOP.1"});
        // 33000 bytes are just over the limit of 32,767 for a line.
        lay("DB/RIGS.IDX", std::string(33000, 'x') + "\r\n");
        lay("DB/readme.first", std::vector<std::string>{"Moved from the DOS machine"});
        make_dir("DB/OLD");
        // Opening a pipe to read normally waits for a writer, and there is none here: a check that
        // opened FEED like a text would hang.
        ASSERT_EQ(::mkfifo((dir / "DB/FEED").c_str(), 0600), 0);
        fs::create_symlink("nowhere", dir / "DB/GONE.TXT");
    }
};

// The lines are sorted by name without regard to case, so readme.first stands before RIG100.2 and
// rig200.txt before RIGS.IDX. Ten regular files are laid, but readme.first and rig200.txt are not
// seen by the search, which leaves 8. Of the ten findings the one on OLD is for information only,
// which leaves 9 problems.
const std::string moved_database_report =
    "AMP30.TXT: the word \"continued\" makes line 2 a continuation line, which names the next "
    "part CONTINUED..., a name the program refuses to look up (Bad file name)\n"
    "FEED: not a regular file (a pipe, socket or device); the directory search does not see it\n"
    "GONE.TXT: a symbolic link that leads nowhere; the directory search does not see it\n"
    "HT50.TXT: 2 lines end in LF alone, and only CR ends a line, so the program reads such lines "
    "as one: convert the file to CR LF (kelvane-check --fix)\n"
    "LOOP.1: the chain of parts loops: LOOP.1 -> LOOP.2 -> LOOP.1\n"
    "OLD: for information: a directory; the directory search does not see it, so nothing in "
    "it is served\n"
    "readme.first: not an 8.3 name (an extension longer than 3 characters); the directory "
    "search does not see it\n"
    "RIG100.2: the word \"Continued\" makes line 2 a continuation line, which names the next "
    "part RIG100.3, which the directory search does not find\n"
    "rig200.txt: differs only in case from Rig200.txt, which the program sees as RIG200.TXT; it "
    "does not see this one\n"
    "RIGS.IDX: line 1 is longer than 32,767 bytes; the program fails reading it\n"
    "kelvane-check: 8 files, 9 problems\n";

TEST_F(CheckRun, ReportsAMovedDatabaseTheSameWayHoweverTheDirectoryIsNamed) {
    lay_moved_database();
    // The second name below passes through "db", which must exist for the ".." after it to lead
    // anywhere.
    make_dir("db");
    for (const std::string& name :
         {std::string("DB"), std::string("db/../DB/"), (dir / "DB").string()}) {
        ProgramResult result = check({name});
        EXPECT_EQ(result.status, 1) << name;
        EXPECT_EQ(result.output, moved_database_report) << name;
        EXPECT_EQ(result.screen, "") << name;
    }
}

TEST_F(CheckRun, ChangesNothingInTheDirectory) {
    lay_moved_database();
    // Taken after the laying out, so that only what the check does can make a difference. HT50.TXT
    // is a file that --fix would convert, so a check that wrote without being asked would show.
    auto before = snapshot();
    check({"DB"});
    EXPECT_EQ(snapshot(), before);
}

TEST_F(CheckRun, TheExampleDatabaseHasNoProblem) {
    ProgramResult result = check({KELVANE_EXAMPLE_DATABASE});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_TRUE(result.output.rfind("kelvane-check: ", 0) == 0) << result.output;
    EXPECT_TRUE(result.output.ends_with(" files, 0 problems\n")) << result.output;
    // The first line end is also the last character: the summary is the whole output, without even
    // a line for information. The number of files is left open, so the examples can grow.
    EXPECT_EQ(result.output.find('\n'), result.output.size() - 1) << result.output;
}

TEST_F(CheckRun, AnEmptyDirectoryHasNoProblem) {
    make_dir("DB");
    ProgramResult result = check({"DB"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "kelvane-check: 0 files, 0 problems\n");
}

TEST_F(CheckRun, UsageErrorsEndWithStatusTwoAndPrintNoReport) {
    // Gives the last case a name that exists but is no directory. DB is not made here, so the case
    // with two names shows that the arguments are counted before any directory is looked for.
    lay("FILE.TXT", "x\r\n");
    const std::string usage =
        "usage: kelvane-check [--fix [--dry-run]] DIR | [--fix [--dry-run]] --config SPOOL "
        "| --config SPOOL --user NAME "
        "(kelvane-check --help for more)\n";
    struct {
        std::vector<std::string> args;
        std::string screen;
    } cases[] = {
        {{}, usage},
        {{"DB", "DB"}, usage},
        {{"-v"}, usage},
        {{""}, usage},
        {{"NOPE"}, "kelvane-check: NOPE: no such directory\n"},
        {{"FILE.TXT"}, "kelvane-check: FILE.TXT is not a directory\n"},
    };
    for (const auto& [args, screen] : cases) {
        ProgramResult result = check(args);
        // front() must not be called on the empty list of the first case.
        std::string shown = args.empty() ? "(none)" : args.front();
        EXPECT_EQ(result.status, 2) << shown;
        EXPECT_EQ(result.output, "") << shown;
        EXPECT_EQ(result.screen, screen) << shown;
    }
}

TEST_F(CheckRun, HelpAndVersionGoToStandardOutput) {
    ProgramResult help = check({"--help"});
    EXPECT_EQ(help.status, 0);
    // Only the start is compared, so the rest of the help may change; of the version only the
    // leading 2 is fixed.
    EXPECT_EQ(help.output.rfind("usage: kelvane-check DIR\n", 0), 0u) << help.output;
    EXPECT_EQ(help.screen, "");
    ProgramResult version = check({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output.rfind("kelvane-check 2.", 0), 0u) << version.output;
    EXPECT_EQ(version.screen, "");
}

}  // namespace
}  // namespace runs
