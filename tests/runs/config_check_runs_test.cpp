// Whole runs of kelvane-check --config and --fix on spool directories laid
// out as a new sysop lays them out, and of kelvane on what they leave.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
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

// Binary mode keeps each CR and LF as it stands on disk, which is what these tests compare. A file
// that cannot be opened gives an empty string and no failure here, so a search for text in a
// missing file fails at the caller's expectation.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Two ways of running a program live side by side here. check runs kelvane-check as the user of
// the tests, which is enough where line ends and messages matter. run_unprivileged gives up root
// first, since root passes nearly every permission test and a file shut to others would look
// usable.
class ConfigCheckRun : public RunTest {
  protected:
    // The tests pass names such as "." and "DB" and expect them to be taken from the spool
    // directory, so the program has to start with that directory as its current one.
    ProgramResult check(const std::vector<std::string>& args) {
        return run_program(KELVANE_CHECK_BINARY, args);
    }

    // A spool directory as a sysop writes it with an ordinary Unix editor:
    // LF line ends everywhere, the directories and files in small letters,
    // no trail file; a reply and an error log of earlier runs beside it.
    void lay_edited_spool() {
        // The number of line feeds here comes back in the expected messages: 6 in KELVANE.CFG, 2
        // in rig100.txt and 1 each in RIG100.2, rigs.idx and kelvane.rep. A line added to one of
        // them changes the check, dry run and fix texts together. The settings name MODS and
        // SUPPORT in capitals while the directories are small, so the lookup across letter cases
        // is tried as well.
        lay("KELVANE.CFG", "N0CALL Test BBS\nMODS\\\nSUPPORT\\\n40\nMOD NEXT\n73 de N0CALL\n");
        lay("mods/rig100.txt", "Rig 100, part one\nContinued in RIG100.2\n");
        lay("mods/RIG100.2", "Rig 100, part two\n");
        lay("mods/rigs.idx", "RIG100.TXT  Rig 100\n");
        lay("support/kelvane.rep", "Help\n");
        // These two end in LF as well, so a fixer that converted too much would have something to
        // change.
        lay("U123.OUT", "old\n");
        lay("ERROR.LOG", "x\n");
    }

    // The judged line of a check that names no user: the user running the
    // tests, for whom root's line adds that root may do anything.
    static std::string judged_for_running_user() {
        // The effective user id is asked for, as that is the one file permissions go by. A user id
        // without a passwd entry gives a null pointer, and the "?" stands in for the name.
        const passwd* running = ::getpwuid(::geteuid());
        std::string line = "  judged for the user " +
                           std::string(running != nullptr ? running->pw_name : "?") +
                           " (the user running kelvane-check)";
        // The line end is added last so that root's addition stays on the same line: "... (the
        // user running kelvane-check), who may do anything: ..." and then the newline.
        if (::geteuid() == 0)
            line += ", who may do anything: name the BBS's user with --user";
        return line + "\n";
    }

    // The name of the user that run_unprivileged runs as.
    static std::string unprivileged_name() {
        // 65534 must stay the number that run_unprivileged hands to setuid; otherwise the expected
        // messages would name a different user from the one the program ran as.
        const passwd* user = ::getpwuid(::geteuid() == 0 ? 65534 : ::geteuid());
        return user != nullptr ? user->pw_name : "?";
    }

    // The status of a run whose user cannot reach the program.
    static constexpr int unreachable = 125;

    // Runs a built program in the spool directory as a user who is not root
    // (nobody, when the tests run as root), so that permissions count.
    ProgramResult run_unprivileged(const char* binary, const std::vector<std::string>& args) {
        // Both files lie beside the spool directory and not in it, so that they do not turn up in
        // a listing of the spool. Each run truncates them, so a result holds only the output of
        // its own run.
        const std::string out_path = (parent / "unprivileged.out").string();
        const std::string err_path = (parent / "unprivileged.err").string();
        // The vector holds bare pointers into `binary` and `args`, which both outlive the fork.
        // execve does not write through them, so casting the const away is harmless; it is needed
        // only because the call takes char* pointers.
        std::vector<char*> argv{const_cast<char*>(binary)};
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        // execve finds the end of the argument list by this null pointer.
        argv.push_back(nullptr);
        // The strings and the argument vector are made ready before the fork, so that the child
        // has only system calls left to make.
        const std::string spool = dir.string();
        pid_t pid = ::fork();
        if (pid == 0) {
            // Opened while the child still has the rights of the user running the tests: a
            // descriptor stays usable after the change of user, even where the unprivileged user
            // could not have created the file.
            int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
                ::_exit(127);
            // Groups go first, then the group id, and the user id last, because a process that has
            // given up root may no longer change its groups. If one step fails the child ends with
            // 126, so the program is not started with root's rights left over.
            if (::geteuid() == 0 &&
                (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
                ::_exit(126);
            // This comes after the change of user, so the unprivileged user must be able to enter
            // the spool directory; if not, the run ends with 127 before the program starts.
            if (::chdir(spool.c_str()) != 0)
                ::_exit(127);
            // A build under a home that only root may enter (as in CI):
            // the program cannot be started at all.
            if (::access(binary, X_OK) != 0)
                ::_exit(unreachable);
            // With an empty environment nothing set in the tester's shell, such as
            // KELVANE_FBB_CONF, can alter what the program does.
            char* no_environment[] = {nullptr};
            ::execve(binary, argv.data(), no_environment);
            ::_exit(127);
        }
        int status = 0;
        ProgramResult result;
        // Only a normal exit sets the status; a child ended by a signal leaves the value that
        // ProgramResult starts with. Waiting first also means that both output files are complete
        // when they are read below.
        if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
            result.status = WEXITSTATUS(status);
        // Standard output becomes `output` and standard error becomes `screen`, the same split
        // that the tests expect from check.
        result.output = read_file(out_path);
        result.screen = read_file(err_path);
        return result;
    }

    // Opens the test's directories to the unprivileged user.
    void open_to_everyone() {
        // The parent needs no more than reading and entering, but without the latter the spool
        // could not be reached however open it is. The spool itself is opened for writing too,
        // since the run creates its reply and its error log there.
        fs::permissions(parent, fs::perms(0755));
        fs::permissions(dir, fs::perms(0777));
    }
};

TEST_F(ConfigCheckRun, TheExampleSetUpHasNoProblem) {
    fs::copy(KELVANE_EXAMPLES, dir, fs::copy_options::recursive);
    ProgramResult result = check({"--config", dir.string()});
    const std::string spool = dir.string() + "/";
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.screen, "");
    // Only the part before the database report is compared in full. Should the words "Database
    // directory" be missing, find gives npos, substr returns the whole output, and the comparison
    // shows all of it.
    EXPECT_EQ(result.output.substr(0, result.output.find("Database directory")),
              "Spool directory " + spool + "\n" + judged_for_running_user() +
                  "  KELVANE.CFG as kelvane reads it:\n"
                  "    line 1, site name: N0CALL EXAMPLE BBS\n"
                  "    line 2, database directory: DB\\ is " +
                  spool +
                  "DB/\n"
                  "    line 3, support directory: SUPPORT\\ is " +
                  spool +
                  "SUPPORT/\n"
                  "    line 4, max files: 40\n"
                  "    line 5, next command: MOD NEXT\n"
                  "    line 6, footer line: Sysop N1CALL - corrections and new texts are welcome "
                  "by private message\n"
                  "kelvane-check: the spool directory, 0 problems\n");
    // The number of database files is left open here, so a text added to the examples does not
    // break the test as long as it has no problem.
    EXPECT_TRUE(result.output.ends_with("files, 0 problems\n")) << result.output;
}

// The whole way of a new sysop: the check names every mistake, the fixer
// mends the configuration, database and support files, and kelvane then
// serves what was meant.
TEST_F(ConfigCheckRun, AnEditedSetUpIsCheckedFixedAndThenServed) {
    lay_edited_spool();
    const std::string spool = dir.string() + "/";
    // The tail shared by the three database messages. It begins after the verb, because that
    // changes with the count: "1 line ends" but "2 lines end".
    const std::string lf_alone =
        " in LF alone, and only CR ends a line, so the program reads such lines as one: convert "
        "the file to CR LF (kelvane-check --fix)\n";

    ProgramResult first = check({"--config", "."});
    EXPECT_EQ(first.status, 1);
    // The missing trail and about files and the LF in the help text are notes, not problems, so
    // the spool directory counts 1 problem for KELVANE.CFG alone. The three database files add 3
    // of their own. Paths show the spelling found on disk, "mods/", next to the setting as
    // written, "MODS\".
    EXPECT_EQ(first.output,
              "Spool directory " + spool + "\n" + judged_for_running_user() +
                  "  KELVANE.CFG as if its line ends were CR LF:\n"
                  "    line 1, site name: N0CALL TEST BBS\n"
                  "    line 2, database directory: MODS\\ is " +
                  spool +
                  "mods/\n"
                  "    line 3, support directory: SUPPORT\\ is " +
                  spool +
                  "support/\n"
                  "    line 4, max files: 40\n"
                  "    line 5, next command: MOD NEXT\n"
                  "    line 6, footer line: 73 de N0CALL\n"
                  "  SUPPORT\\KELVANE.TRL: missing; the first help or retrieval request creates "
                  "it empty\n"
                  "  SUPPORT\\KELVANE.INF: missing; the about text (MOD I) names the sysop of "
                  "this site, by private message, as the contact\n"
                  "KELVANE.CFG: 6 lines end in LF alone, and only CR ends a line, so kelvane "
                  "reads the file as 1 line: every run ends with \"Input past end of file in "
                  "module KELVANE at read_line\" and exit status 255, and no reply; convert it "
                  "to CR LF line ends: kelvane-check --fix --config " +
                  spool +
                  "\n"
                  "SUPPORT\\KELVANE.REP: for information: 1 line ends in LF alone; kelvane sends "
                  "the text as it is, so users see its lines, but converting it to CR LF "
                  "(kelvane-check --fix) makes it like the rest of the reply\n"
                  "kelvane-check: the spool directory, 1 problem\n"
                  "Database directory " +
                  spool +
                  "mods/\n"
                  "RIG100.2: 1 line ends" +
                  lf_alone + "rig100.txt: 2 lines end" + lf_alone + "rigs.idx: 1 line ends" +
                  lf_alone + "kelvane-check: 3 files, 3 problems\n");
    // What the check foretells: the run fails before it reads a setting.
    RunResult before = run("@U123 <N0CALL> *READ RIG100.TXT");
    // The old U123.OUT was laid beforehand, so the next expectation also shows that a failed run
    // does not leave an earlier reply lying there as if it were the answer.
    EXPECT_EQ(before.status, 255);
    EXPECT_FALSE(before.has("U123.OUT"));

    // Taken after the failed run, which may itself have changed the spool, so that the dry run is
    // measured only against what it found.
    auto untouched = snapshot();
    ProgramResult dry = check({"--fix", "--dry-run", "--config", "."});
    // Files waiting to be converted do not make a dry run fail: it ends with 0, although the check
    // of the same files ended with 1.
    EXPECT_EQ(dry.status, 0);
    EXPECT_EQ(snapshot(), untouched);
    EXPECT_NE(dry.output.find("rig100.txt: would convert 2 LF line ends to CR LF\n"),
              std::string::npos)
        << dry.output;
    EXPECT_NE(dry.output.find("KELVANE.CFG: would convert 6 LF line ends to CR LF\n"),
              std::string::npos)
        << dry.output;

    ProgramResult fix = check({"--fix", "--config", "."});
    EXPECT_EQ(fix.status, 0);
    // The total of 5 is KELVANE.CFG, one support file and three database files. The configuration
    // and the support file come before the heading of the database directory.
    EXPECT_EQ(fix.output,
              "KELVANE.CFG: converted 6 LF line ends to CR LF\n"
              "SUPPORT\\KELVANE.REP: converted 1 LF line end to CR LF\n"
              "Database directory " +
                  spool +
                  "mods/\n"
                  "RIG100.2: converted 1 LF line end to CR LF\n"
                  "rig100.txt: converted 2 LF line ends to CR LF\n"
                  "rigs.idx: converted 1 LF line end to CR LF\n"
                  "kelvane-check: 5 files converted, 0 right already\n");
    auto after = snapshot();
    // The sysop's KELVANE.CFG is converted; the files the runs leave are not.
    EXPECT_EQ(after["KELVANE.CFG"],
              crlf({"N0CALL Test BBS", "MODS\\", "SUPPORT\\", "40", "MOD NEXT", "73 de N0CALL"}));
    // Looking up a name that is absent adds an empty entry, but it does so in both maps alike, so
    // the comparison of sizes below still holds.
    for (const char* own : {"U123.OUT", "ERROR.LOG"})
        EXPECT_EQ(after[own], untouched[own]) << own;
    EXPECT_EQ(after["mods/rig100.txt"], crlf({"Rig 100, part one", "Continued in RIG100.2"}));
    EXPECT_EQ(after["support/kelvane.rep"], crlf({"Help"}));
    EXPECT_EQ(after.size(), untouched.size());  // no temporary file left

    ProgramResult mended = check({"--config", "."});
    EXPECT_EQ(mended.status, 0) << mended.output;
    EXPECT_TRUE(mended.output.ends_with("kelvane-check: 3 files, 0 problems\n")) << mended.output;
    ProgramResult again = check({"--fix", "--config", "."});
    EXPECT_EQ(again.status, 0);
    // Five files were converted, yet only 4 are right already: three in the database and
    // KELVANE.REP. A KELVANE.CFG that needs no conversion is not counted, as the tests below with
    // a CR LF configuration also show by their "0 right already".
    EXPECT_EQ(again.output, "Database directory " + spool +
                                "mods/\n"
                                "kelvane-check: 0 files converted, 4 right already\n");

    RunResult served = run("@U123 <N0CALL> *READ RIG100.TXT");
    EXPECT_TRUE(reply_is(served, "U123.OUT",
                         {"Rig 100, part one", "Continued in RIG100.2 ", banner, "73 de N0CALL", "",
                          "RIG100.2 may be obtained by entering MOD NEXT at this time "}));
}

// KELVANE.CFG is converted under the rules of every other file: its owner
// and mode kept, never through a link, and the other files of the spool
// directory never.
TEST_F(ConfigCheckRun, TheFixerConvertsKelvaneCfgAsEveryOtherFile) {
    // The last two settings are empty, but their line ends count too: four filled lines and two
    // empty ones make the 6 in the message below.
    const std::string lf_config = "Site\nDB\\\nSUP\\\n40\n\n\n";
    make_dir("DB");
    make_dir("SUP");
    lay("kelvane.cfg", lf_config);
    lay("U123.MOR", "N0CALL\nRIG100.2\n");
    // A mode that a newly created file would hardly get by default, so a fixer that wrote a new
    // file without carrying the mode over would be caught.
    fs::permissions(dir / "kelvane.cfg", fs::perms(0640));
    // Only root may give the file to another user; anyone else sees their own
    // ownership kept.
    const bool as_root = ::geteuid() == 0;
    const uid_t owner = as_root ? 65534 : ::geteuid();
    if (as_root) {
        // An assertion and not an expectation: without the foreign owner the later comparison of
        // st_uid would mean nothing.
        ASSERT_EQ(::chown((dir / "kelvane.cfg").c_str(), 65534, 65534), 0);
    }
    ProgramResult fix = check({"--fix", "--config", "."});
    EXPECT_EQ(fix.status, 0) << fix.output;
    EXPECT_NE(fix.output.find("kelvane.cfg: converted 6 LF line ends to CR LF\n"),
              std::string::npos)
        << fix.output;
    EXPECT_EQ(read_file(dir / "kelvane.cfg"), crlf({"Site", "DB\\", "SUP\\", "40", "", ""}));
    struct stat info {};
    ASSERT_EQ(::stat((dir / "kelvane.cfg").c_str(), &info), 0);
    // st_mode also holds the file type; the mask leaves the permission bits with setuid, setgid
    // and sticky, so 0640 must match exactly.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(info.st_uid, owner);
    EXPECT_EQ(read_file(dir / "U123.MOR"), "N0CALL\nRIG100.2\n");
    // The exact listing shows two things at once: no temporary file is left behind, and the file
    // keeps its spelling in small letters.
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"DB", "SUP", "U123.MOR", "kelvane.cfg"}));

    // Through a link it is never written: the file the link leads to stays.
    fs::remove(dir / "kelvane.cfg");
    lay("../elsewhere.cfg", lf_config);
    // The converted kelvane.cfg was removed first, so that the link is the only file that can
    // answer to the name. Its target lies outside the spool and has LF line ends, so a write
    // through the link would show in its contents.
    fs::create_symlink(parent / "elsewhere.cfg", dir / "KELVANE.CFG");
    ProgramResult linked = check({"--fix", "--config", "."});
    EXPECT_EQ(linked.status, 1) << linked.output;
    EXPECT_NE(linked.output.find("KELVANE.CFG: not converted (6 LF line ends): a symbolic link"),
              std::string::npos)
        << linked.output;
    EXPECT_EQ(read_file(parent / "elsewhere.cfg"), lf_config);
    EXPECT_TRUE(fs::is_symlink(dir / "KELVANE.CFG"));
    // The skip stands at the end so that everything an ordinary user can try has been tried by
    // then.
    if (!as_root)
        GTEST_SKIP() << "not root: a file of another user could not be laid, so only the "
                        "keeping of one's own ownership was tried";
}

TEST_F(ConfigCheckRun, TheFixerLeavesTheSpoolDirectorysOwnFilesAlone) {
    // A database in the spool directory itself: nothing there is converted.
    lay("KELVANE.CFG", crlf({"Site", " ", "SUP\\", "40", "", ""}));
    lay("RIG100.TXT", "a\nb\n");
    lay("U123.OUT", "old\n");
    lay("SUP/KELVANE.REP", "help\n");
    auto before = snapshot();
    ProgramResult fix = check({"--fix", "--config", "."});
    EXPECT_EQ(fix.status, 1);
    // The database directory counts as one thing left alone, whatever number of files it holds.
    // That one is enough for exit status 1, although the support file was converted.
    EXPECT_EQ(fix.output,
              "SUP\\KELVANE.REP: converted 1 LF line end to CR LF\n"
              "kelvane-check: the database directory is the spool directory, whose own files are "
              "never converted: move the database into a directory of its own\n"
              "kelvane-check: 1 file converted, 0 right already, 1 left alone\n");
    auto after = snapshot();
    for (const char* own : {"KELVANE.CFG", "RIG100.TXT", "U123.OUT"})
        EXPECT_EQ(after[own], before[own]) << own;

    // Named as a database directory, a spool directory is refused whole.
    ProgramResult refused = check({"--fix", "."});
    // Status 2 marks a request that is refused outright, with the message on standard error and
    // nothing on standard output. Status 1 above meant that the work was done in part.
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.output, "");
    EXPECT_EQ(refused.screen,
              "kelvane-check: . holds KELVANE.CFG: a spool directory, whose own files are never "
              "converted; kelvane-check --fix --config . converts its database and support "
              "files\n");
    // Compared with the state after the first fix and not with `before`, since that fix did
    // convert KELVANE.REP.
    EXPECT_EQ(snapshot(), after);
}

TEST_F(ConfigCheckRun, FixingASetUpWhoseDirectoriesAreNotThereSaysSo) {
    lay("KELVANE.CFG", crlf({"Site", "NODB\\", "NOSUP\\", "40", "", ""}));
    ProgramResult fix = check({"--fix", "--config", "."});
    EXPECT_EQ(fix.status, 1);
    // Each directory that is not found counts once as left alone, which makes the 2. The fixer
    // goes on to the database directory after the support directory has failed, so both are
    // reported in one run.
    EXPECT_EQ(fix.output,
              "kelvane-check: the support directory cannot be found: see kelvane-check --config "
              ".\n"
              "kelvane-check: the database directory cannot be found: see kelvane-check --config "
              ".\n"
              "kelvane-check: 0 files converted, 0 right already, 2 left alone\n");
}

TEST_F(ConfigCheckRun, FixingADatabaseDirectoryTwiceChangesNothingTheSecondTime) {
    lay("DB/A.TXT", "one\ntwo\n");
    // Here each line end is CR CR LF, and the doubled CR has to shrink: "one\r\r\n" becomes
    // "one\r\n". Such an end counts once, so two lines give 2.
    lay("DB/B.TXT", "one\r\r\ntwo\r\r\n");
    lay("DB/C.TXT", crlf({"right"}));
    ProgramResult first = check({"--fix", "DB"});
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.output,
              "A.TXT: converted 2 LF line ends to CR LF\n"
              "B.TXT: converted 2 CR CR LF line ends to CR LF\n"
              "kelvane-check: 2 files converted, 1 right already\n");
    auto once = snapshot();
    ProgramResult second = check({"--fix", "DB"});
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.output, "kelvane-check: 0 files converted, 3 right already\n");
    // The count of files right already is only what the program says; the equal snapshots show
    // that the second run changed nothing.
    EXPECT_EQ(snapshot(), once);
    ProgramResult checked = check({"DB"});
    EXPECT_EQ(checked.output, "kelvane-check: 3 files, 0 problems\n");
}

TEST_F(ConfigCheckRun, ASupportDirectoryTheBbsUserMayNotWriteIsFoundBeforeUsersMeetIt) {
    configure();
    lay("SUP/KELVANE.REP", crlf({"Help"}));
    lay("DB/RIG100.TXT", crlf({"Rig 100"}));
    open_to_everyone();
    // The directory is closed only after its files are laid, since a tester who is not root could
    // not add them afterwards. Mode 0555 still lets KELVANE.REP be read, so creating the trail
    // file is the one step that fails.
    fs::permissions(dir / "SUP", fs::perms(0555));
    const std::string trail_fails =
        ": every help and retrieval request fails with error 75 (Path/File access error) ";

    // No trail file, and none can be created.
    ProgramResult result = run_unprivileged(KELVANE_CHECK_BINARY, {"--config", "."});
    if (result.status == unreachable)
        GTEST_SKIP() << "an unprivileged user cannot reach " << KELVANE_CHECK_BINARY;
    EXPECT_EQ(result.status, 1) << result.screen;
    EXPECT_NE(
        result.output.find("SUP\\KELVANE.TRL: missing, and " + unprivileged_name() +
                           " may not create files in " + dir.string() + "/SUP/" + trail_fails +
                           "creating it; mend: touch " + dir.string() + "/SUP/KELVANE.TRL"),
        std::string::npos)
        << result.output;
    // The result of the run is not looked at; the proof is the error number in ERROR.LOG, which
    // the user can create because the spool directory itself is open to everyone.
    run_unprivileged(KELVANE_BINARY, {"@U123 <N0CALL> *?"});
    EXPECT_NE(read_file(dir / "ERROR.LOG").find("Execution error # 75"), std::string::npos);

    // A trail file that this user may read but not write is only read: no
    // problem, and the requests that carry it are served.
    fs::permissions(dir / "SUP", fs::perms(0755));
    // SUP has to be writable again before this file can be laid, and the file is made read-only
    // after that. In the other order a tester who is not root could not write it.
    lay("SUP/KELVANE.TRL", crlf({"73"}));
    fs::permissions(dir / "SUP/KELVANE.TRL", fs::perms(0444));
    result = run_unprivileged(KELVANE_CHECK_BINARY, {"--config", "."});
    EXPECT_EQ(result.output.find("KELVANE.TRL"), std::string::npos) << result.output;
    // The first run left its failure here. With the log gone, its absence after the next run means
    // that no new failure was recorded.
    fs::remove(dir / "ERROR.LOG");
    run_unprivileged(KELVANE_BINARY, {"@U123 <N0CALL> *READ RIG100.TXT"});
    EXPECT_FALSE(fs::exists(dir / "ERROR.LOG"));
    EXPECT_NE(read_file(dir / "U123.OUT").find("Rig 100\r\n73\r\n"), std::string::npos);
}

// The sysop's first trial: a spool directory made by root, as root makes
// it. Every request of the BBS's user would fail; the check, judging for that
// user, names each file with the command that mends it, and once the sysop
// has typed them kelvane serves that user.
class SpoolOfRoot : public ConfigCheckRun {
  protected:
    // The base set-up comes first because it provides the directories used here. A skip in SetUp
    // also keeps the test body from running, so the tests of this class can count on being root.
    void SetUp() override {
        ConfigCheckRun::SetUp();
        if (::geteuid() != 0)
            GTEST_SKIP() << "not root: a spool directory of root's cannot be laid out, nor "
                            "another user judged";
        fs::copy(KELVANE_EXAMPLES, dir, fs::copy_options::recursive);
        lay("ERROR.LOG", "");
        lay("REQUEST.LOG", "");
        lay("N0CALL.MOR", crlf({"N0CALL", "RIG100.2"}));
        lay(".N0CALL.lock", "");
        // Set outright and not left to the umask: with 0600 no one but the owner gets in. Together
        // with a spool that others may enter but not write to, and two logs of root's, this makes
        // the five problems counted later.
        fs::permissions(dir / "N0CALL.MOR", fs::perms(0600));
        fs::permissions(dir / ".N0CALL.lock", fs::perms(0600));
        fs::permissions(parent, fs::perms(0755));
        fs::permissions(dir, fs::perms(0755));
    }

    // Standard output and the status of kelvane-check with `env` added.
    ProgramResult check_with(const std::vector<std::string>& args,
                             const std::vector<std::string>& env) {
        // check offers no way to pass environment variables, hence this longer path. The output
        // file is read only once wait_for has returned, and is removed after that.
        Started started = start_args(args, env, dir, KELVANE_CHECK_BINARY, true);
        RunResult run = wait_for(started);
        ProgramResult result{run.status, read_file(started.output_path), run.screen};
        fs::remove(started.output_path);
        return result;
    }

    // The mends the report names, one shell command each.
    static std::vector<std::string> mends(const std::string& report) {
        std::vector<std::string> commands;
        for (std::size_t at = report.find("; mend: "); at != std::string::npos;
             at = report.find("; mend: ", at + 1)) {
            // "; mend: " is 8 characters long, so `from` is the first character of the command.
            // From "X: missing; mend: touch X\n" this takes "touch X". If the last line had no
            // line end, the length would be far too large and substr would stop at the end of the
            // text.
            std::size_t from = at + 8;
            commands.push_back(report.substr(from, report.find('\n', from) - from));
        }
        return commands;
    }
};

TEST_F(SpoolOfRoot, TheCheckJudgesForTheBbsUserAndItsMendsLetThatUserBeServed) {
    ProgramResult served = run_unprivileged(KELVANE_BINARY, {"@N0CALL <N0CALL> *NEXT"});
    if (served.status == unreachable)
        GTEST_SKIP() << "an unprivileged user cannot reach " << KELVANE_BINARY;
    EXPECT_FALSE(fs::exists(dir / "N0CALL.OUT"));  // what the user meets

    const std::string spool = dir.string();
    // The same spool is judged twice, once by root on behalf of nobody and once by nobody itself.
    // The loop holds both reports to the same five problems; only the line that says how the user
    // was chosen may differ.
    ProgramResult by_root = check({"--config", spool, "--user", "nobody"});
    ProgramResult by_user = run_unprivileged(KELVANE_CHECK_BINARY, {"--config", spool});
    for (const ProgramResult* result : {&by_root, &by_user}) {
        EXPECT_EQ(result->status, 1) << result->screen;
        const std::string& out = result->output;
        for (const std::string& line : std::vector<std::string>{
                 spool + ": nobody may not create or delete files in the spool directory: no "
                         "request gets a reply",
                 "ERROR.LOG: nobody may not write it: no failure is recorded in it",
                 "REQUEST.LOG: nobody may not write it: kelvane-fbb writes no line",
                 "N0CALL.MOR: nobody may not read or write it: every request with that reply "
                 "base name fails",
                 ".N0CALL.lock: nobody may not read it: every request with that name fails"}) {
            // The newline in front ties each text to the start of a line. The end is left open,
            // because the mend that follows is compared separately below.
            EXPECT_NE(out.find("\n" + line), std::string::npos) << line << "\n" << out;
        }
        EXPECT_NE(out.find("the spool directory, 5 problems\n"), std::string::npos) << out;
    }
    EXPECT_NE(by_root.output.find("  judged for the user nobody (named with --user)\n"),
              std::string::npos)
        << by_root.output;
    EXPECT_NE(by_user.output.find("  judged for the user nobody (the user running "
                                  "kelvane-check)\n"),
              std::string::npos)
        << by_user.output;
    // Here the order counts, unlike in the loop above. For the more file and the lock a chown is
    // enough, because mode 0600 already lets the owner read and write.
    EXPECT_EQ(
        mends(by_root.output),
        (std::vector<std::string>{
            "chown nobody " + spool + " && chmod u+rwx " + spool,
            "chown nobody " + spool + "/ERROR.LOG", "chown nobody " + spool + "/REQUEST.LOG",
            "chown nobody " + spool + "/.N0CALL.lock", "chown nobody " + spool + "/N0CALL.MOR"}));

    // The commands are run as printed, by a shell with root's rights, just as a sysop would type
    // them. Wrong quoting or a wrong path would show here even if the text looked right.
    for (const std::string& mend : mends(by_root.output))
        EXPECT_EQ(std::system(mend.c_str()), 0) << mend;
    ProgramResult mended = check({"--config", spool, "--user", "nobody"});
    EXPECT_EQ(mended.status, 0) << mended.output;
    EXPECT_NE(mended.output.find("the spool directory, 0 problems\n"), std::string::npos)
        << mended.output;
    served = run_unprivileged(KELVANE_BINARY, {"@N0CALL <N0CALL> *NEXT"});
    EXPECT_EQ(served.status, 0);
    // The more file laid in SetUp names RIG100.2, so NEXT has to deliver the second part. This is
    // the same request that left no reply before the mends.
    EXPECT_NE(read_file(dir / "N0CALL.OUT").find("Part 2 of 3"), std::string::npos);
}

// Each file or directory that the BBS's user cannot use, in a spool
// directory that is otherwise that user's: the check, run as root for that
// user, names it with what it costs and its mend.
TEST_F(SpoolOfRoot, EachFileTheBbsUserCannotUseIsNamedWithItsMend) {
    const std::string spool = dir.string();
    struct Case {
        const char* what;
        std::vector<std::string> root_only;  // made root's, 0600 (0700 for a directory)
        bool sticky;                         // the spool directory root's, 1777
        std::string line;                    // the problem line the check prints
    };
    // The mend follows from what the program does with the file. What is only read gets chmod a+r,
    // and a directory a+rx so that it can be entered too. The old reply has to be deleted, and
    // reading rights do not help with that, so it gets a new owner.
    const std::vector<Case> cases{
        {"a database file",
         {"DB/AMP30.TXT"},
         false,
         "AMP30.TXT: the program cannot read it (Path/File access error); mend: chmod a+r " +
             spool + "/DB/AMP30.TXT"},
        {"an index file",
         {"DB/RIGS.IDX"},
         false,
         "RIGS.IDX: the program cannot read it (Path/File access error); mend: chmod a+r " + spool +
             "/DB/RIGS.IDX"},
        {"the database directory",
         {"DB"},
         false,
         "KELVANE.CFG: line 2, the database directory DB\\: it is " + spool +
             "/DB/, which nobody may not read (Path/File access error): the directory search "
             "finds nothing in it; mend: chmod a+rx " +
             spool + "/DB"},
        {"the configuration",
         {"KELVANE.CFG"},
         false,
         "KELVANE.CFG: cannot be read by nobody: every run ends with \"Path/File access error "
         "in module KELVANE at open_file\" and exit status 255, and no reply; mend: chmod a+r " +
             spool + "/KELVANE.CFG"},
        {"the help text",
         {"SUPPORT/KELVANE.REP"},
         false,
         "SUPPORT\\KELVANE.REP: cannot be read by nobody: every help request fails with error 75 "
         "(Path/File access error); mend: chmod a+r " +
             spool + "/SUPPORT/KELVANE.REP"},
        {"the trail text",
         {"SUPPORT/KELVANE.TRL"},
         false,
         "SUPPORT\\KELVANE.TRL: cannot be read by nobody: every help and retrieval request fails "
         "with error 75 (Path/File access error); mend: chmod a+r " +
             spool + "/SUPPORT/KELVANE.TRL"},
        {"an old reply in a sticky spool directory",
         {"N0CALL.OUT"},
         true,
         "N0CALL.OUT: nobody may not delete it (the spool directory is sticky and the file is "
         "another user's): every request with that reply base name fails, as the old reply "
         "cannot be deleted; mend: chown nobody " +
             spool + "/N0CALL.OUT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starting afresh removes the logs, lock and more file from SetUp as well as the damage of
        // the case before, so each case has only its own obstacle.
        fs::remove_all(dir);
        fs::copy(KELVANE_EXAMPLES, dir, fs::copy_options::recursive);
        lay("N0CALL.OUT", crlf({"old"}));
        // The capital X gives the right to enter directories without making plain texts
        // executable. If this fails, the case would be judged on a wrong spool, so the test stops.
        ASSERT_EQ(std::system(("chown -R nobody " + spool + " && chmod -R a+rX " + spool).c_str()),
                  0);
        if (c.sticky) {
            // In a sticky directory a file may be deleted by its own owner, by the directory's
            // owner or by root. The directory therefore has to become root's too; as its owner
            // nobody could still delete the old reply.
            ASSERT_EQ(::chown(spool.c_str(), 0, 0), 0);
            fs::permissions(dir, fs::perms(01777));
        }
        for (const std::string& path : c.root_only) {
            const fs::path at = dir / path;
            ASSERT_EQ(::chown(at.c_str(), 0, 0), 0);
            // Neither mode leaves anything for group or others, so nobody is shut out while root,
            // who runs the check, is not.
            fs::permissions(at, fs::is_directory(at) ? fs::perms(0700) : fs::perms(0600));
        }
        ProgramResult result = check({"--config", spool, "--user", "nobody"});
        EXPECT_EQ(result.status, 1) << result.output;
        // A line end on both sides makes this a match of the whole line, mend included.
        EXPECT_NE(result.output.find("\n" + c.line + "\n"), std::string::npos) << c.line << "\n"
                                                                               << result.output;
    }
}

TEST_F(SpoolOfRoot, TheSettingsFilesUserIsJudgedForWhenItServesTheSpool) {
    const std::string settings = (parent / "kelvane-fbb.conf").string();
    // The unnamed stream closes at the end of the statement, so the file is complete before the
    // program starts. The path is written with a closing slash while --config gets it without one,
    // and both must count as the same directory.
    std::ofstream(settings) << "spool = " << dir.string() << "/\nuser = nobody\n";
    const std::string env = "KELVANE_FBB_CONF=" + settings;
    ProgramResult named = check_with({"--config", dir.string()}, {env});
    EXPECT_NE(
        named.output.find("  judged for the user nobody (the user setting of " + settings + ")\n"),
        std::string::npos)
        << named.output;
    EXPECT_EQ(named.status, 1);
    // --user wins; a settings file of another spool directory names nobody.
    ProgramResult own = check_with({"--config", dir.string(), "--user", "root"}, {env});
    EXPECT_NE(
        own.output.find("  judged for the user root (named with --user), who may do anything"),
        std::string::npos)
        << own.output;
    // The file is written anew with the same user but another spool directory. Its user must not
    // be taken over, and the judgement falls back to whoever runs the check, here root.
    std::ofstream(settings) << "spool = /var/lib/elsewhere\nuser = nobody\n";
    ProgramResult other = check_with({"--config", dir.string()}, {env});
    EXPECT_NE(other.output.find("  judged for the user root (the user running kelvane-check)"),
              std::string::npos)
        << other.output;
}

TEST_F(SpoolOfRoot, ASpoolDirectoryTheUserMayNotEnterAndAUserThatIsNotThere) {
    // The spool directory itself stays at 0755. The obstacle is the directory above it, and the
    // report has to name that one, since a mend of the spool would change nothing.
    fs::permissions(parent, fs::perms(0700));
    ProgramResult result = check({"--config", dir.string(), "--user", "nobody"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find("\n" + parent.string() +
                                 ": nobody may not enter it, so no request is ever served; mend: "
                                 "chmod a+x " +
                                 parent.string() + "\n"),
              std::string::npos)
        << result.output;
    ProgramResult nobody_there = check({"--config", dir.string(), "--user", "no-such-user-x"});
    // An unknown user is refused before anything is judged: status 2, and not even the heading of
    // a report on standard output.
    EXPECT_EQ(nobody_there.status, 2);
    EXPECT_EQ(nobody_there.screen,
              "kelvane-check: there is no user no-such-user-x (named with --user)\n");
    EXPECT_EQ(nobody_there.output, "");
}

TEST_F(ConfigCheckRun, AMissingConfigurationAndAMissingSpoolDirectory) {
    ProgramResult missing = check({"--config", "."});
    EXPECT_EQ(missing.status, 1);
    // No database report follows, because only the configuration could say where the database is.
    // The missing file is a finding with status 1; a spool directory that does not exist, below,
    // is a refusal with status 2.
    EXPECT_EQ(missing.output,
              "Spool directory " + dir.string() + "/\n" + judged_for_running_user() +
                  "KELVANE.CFG: missing from the spool directory " + dir.string() +
                  "/: every run sounds the bell, shows \"*** Kelvane ERROR *** Can't find setup "
                  "file, have you edited Kelvane.cfg ? \" on standard error and ends with exit "
                  "status 0 and no reply; write it, six lines (see kelvane(1))\n"
                  "kelvane-check: the spool directory, 1 problem\n");
    ProgramResult nowhere = check({"--config", "NOPE"});
    EXPECT_EQ(nowhere.status, 2);
    EXPECT_EQ(nowhere.output, "");
    EXPECT_EQ(nowhere.screen, "kelvane-check: NOPE: no such directory\n");
}

TEST_F(ConfigCheckRun, OptionsThatDoNotGoTogetherAreUsageErrors) {
    // DB exists so that the refusals below come from the combination of options and not from a
    // directory that cannot be found.
    make_dir("DB");
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--dry-run", "DB"},
             {"--config"},
             {"--config", ""},
             {"--config", "DB", "DB"},
             {"DB", "--config", "DB"},
             {"--fix"},
             {"--fix", "--dry-run"},
         }) {
        ProgramResult result = check(args);
        EXPECT_EQ(result.status, 2) << args.front();
        EXPECT_EQ(result.output, "") << args.front();
        EXPECT_TRUE(result.screen.starts_with("usage: kelvane-check ")) << result.screen;
    }
    // The form with an equals sign is accepted: status 1 shows that the check went as far as
    // looking for the configuration, where a usage error would have given 2.
    EXPECT_EQ(check({"--config=."}).status, 1);  // no KELVANE.CFG here
}

}  // namespace
}  // namespace runs
