// Whole runs of kelvane-check --fix, run by root, against a local user who
// may write the directories it converts: files swapped for links between the
// look and the open, the database directory swapped for a link while the
// fixer works through it, a KELVANE.CFG that names a directory elsewhere or
// the spool directory itself under another name, and a text too large to
// hold in memory.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runs/run_fixture.h"
#include "scratch.h"

namespace runs {
namespace {

namespace fs = std::filesystem;

const std::string secret = "the root password is swordfish\n";

// Lines of LF-only text, enough that converting them takes a while.
std::string lf_text(const std::string& what, int lines) {
    std::string text;
    for (int line = 1; line <= lines; ++line)
        text += what + ", line " + std::to_string(line) + "\n";
    return text;
}

// A process that swaps two entries of a directory back and forth with
// renameat2's RENAME_EXCHANGE for as long as it lives, as `user` (-1: the
// test's own). Killed when it goes.
class Swapper {
  public:
    Swapper(const fs::path& directory, const std::string& a, const std::string& b, int user,
            int group) {
        pid_ = ::fork();
        if (pid_ != 0)
            return;
        if (user >= 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(static_cast<gid_t>(group)) != 0 ||
             ::setuid(static_cast<uid_t>(user)) != 0))
            ::_exit(126);
        int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0)
            ::_exit(127);
        for (;;)
            ::renameat2(fd, a.c_str(), fd, b.c_str(), RENAME_EXCHANGE);
    }
    Swapper(const Swapper&) = delete;
    Swapper& operator=(const Swapper&) = delete;
    ~Swapper() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

  private:
    pid_t pid_ = -1;
};

class FixerSafety : public RunTest {
  protected:
    void SetUp() override {
        RunTest::SetUp();
        if (::geteuid() == 0)
            nobody_ = ::getpwnam("nobody");
    }

    ProgramResult check(const std::vector<std::string>& args) {
        return run_program(KELVANE_CHECK_BINARY, args);
    }

    // The attackers of the races: root itself, and nobody, who owns the
    // directory it swaps in (when the tests run as root).
    struct Attacker {
        const char* what;
        int user;
        int group;
    };
    std::vector<Attacker> attackers() const {
        std::vector<Attacker> all = {{"root", -1, -1}};
        if (nobody_ != nullptr) {
            all.push_back(
                {"nobody", static_cast<int>(nobody_->pw_uid), static_cast<int>(nobody_->pw_gid)});
        }
        return all;
    }

    // Gives `path` to the attacker, and lets it reach it.
    void hand_over(const fs::path& path, const Attacker& attacker) {
        fs::permissions(parent, fs::perms(0711));
        if (attacker.user >= 0) {
            ASSERT_EQ(::chown(path.c_str(), static_cast<uid_t>(attacker.user),
                              static_cast<gid_t>(attacker.group)),
                      0);
        }
    }

    const passwd* nobody_ = nullptr;
};

// A file of the attacker's, swapped again and again with a link to a file
// only root may read: whatever moment the swap meets, the fixer never reads
// the secret into a file, never writes through the link, and every file there
// is the attacker's text, old or converted. (A swap just before the rename
// may put the converted text in place of the link: the attacker's own link
// in its own directory, gone for its own text.)
TEST_F(FixerSafety, AFileSwappedForALinkIsNeverReadOrWrittenThrough) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the fixer must be root for the secret to be at stake";
    const fs::path secret_file = parent / "SECRET";
    std::ofstream(secret_file) << secret;
    fs::permissions(secret_file, fs::perms(0600));
    const std::string victim = lf_text("victim", 400);
    std::string converted;
    for (char c : victim)
        converted += c == '\n' ? std::string("\r\n") : std::string(1, c);
    for (const Attacker& attacker : attackers()) {
        fs::remove_all(dir / "DB");
        make_dir("DB");
        lay("DB/VICTIM.TXT", victim);
        fs::create_symlink(secret_file, dir / "DB/SWAP.TXT");
        hand_over(dir / "DB", attacker);
        hand_over(dir / "DB/VICTIM.TXT", attacker);
        {
            Swapper swapper(dir / "DB", "VICTIM.TXT", "SWAP.TXT", attacker.user, attacker.group);
            for (int run = 0; run < 40; ++run)
                check({"--fix", "DB"});
        }
        EXPECT_EQ(scratch::contents(secret_file), secret) << attacker.what;
        struct stat info {};
        ASSERT_EQ(::lstat(secret_file.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 0u) << attacker.what;
        EXPECT_EQ(info.st_mode & 07777, 0600u) << attacker.what;
        for (const auto& entry : fs::directory_iterator(dir / "DB")) {
            const std::string name = entry.path().filename().string();
            if (entry.is_symlink()) {
                EXPECT_EQ(fs::read_symlink(entry.path()), secret_file) << attacker.what;
                continue;
            }
            EXPECT_NE(name.front(), '.') << attacker.what << " left " << name;
            const std::string bytes = scratch::contents(entry.path());
            EXPECT_EQ(bytes.find("swordfish"), std::string::npos) << attacker.what << " " << name;
            EXPECT_TRUE(bytes == victim || bytes == converted) << attacker.what << " " << name;
        }
    }
}

// The database directory that KELVANE.CFG names, swapped again and again
// with a link to a directory outside the spool directory while the fixer
// works through it: the directory is opened once and every file reached from
// it, and a directory outside the spool directory is never converted, so the
// files elsewhere stay as they are whenever the swap comes.
TEST_F(FixerSafety, ADatabaseDirectorySwappedForALinkNeverLeadsElsewhere) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the fixer must be root for files elsewhere to be at stake";
    const fs::path elsewhere = parent / "ELSEWHRE";
    const std::string text = lf_text("a line of text", 20);
    for (const Attacker& attacker : attackers()) {
        fs::remove_all(elsewhere);
        fs::create_directory(elsewhere);
        for (int file = 0; file < 100; ++file)
            std::ofstream(elsewhere / ("F" + std::to_string(file) + ".TXT")) << text;
        fs::remove_all(dir / "DB");
        fs::remove_all(dir / "DBLINK");
        lay("KELVANE.CFG", crlf({"Site", "DB\\", "DB\\", "40", "", ""}));
        for (int file = 0; file < 100; ++file)
            lay("DB/F" + std::to_string(file) + ".TXT", text);
        fs::create_symlink(elsewhere, dir / "DBLINK");
        hand_over(dir, attacker);
        {
            Swapper swapper(dir, "DB", "DBLINK", attacker.user, attacker.group);
            for (int run = 0; run < 20; ++run)
                check({"--fix", "--config", "."});
        }
        for (const auto& entry : fs::directory_iterator(elsewhere))
            EXPECT_EQ(scratch::contents(entry.path()), text)
                << attacker.what << " " << entry.path();
    }
}

// --fix --config converts only what lies in the spool directory's own tree:
// a database directory elsewhere, however KELVANE.CFG reaches it (a drive
// path, a link in the spool directory), only when the sysop names it on the
// command line too; the spool directory reached through a link is still the
// spool directory.
TEST_F(FixerSafety, OnlyTheSpoolDirectorysTreeOrWhatTheSysopNamesIsConverted) {
    const fs::path elsewhere = parent / "ELSEWHRE";
    fs::create_directory(elsewhere);
    std::ofstream(elsewhere / "RIG100.TXT") << "a\nb\n";
    fs::create_symlink(elsewhere, dir / "OUT");
    fs::create_symlink(".", dir / "SELF");
    lay("SUP/KELVANE.REP", "help\r\n");
    lay("RIG100.TXT", "spool's own\n");
    lay("KELVANE.CFG", crlf({"Site", "OUT\\", "SUP\\", "40", "", ""}));
    ProgramResult refused = check({"--fix", "--config", "."});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.output,
              "kelvane-check: the database directory " + dir.string() +
                  "/OUT/ lies outside the spool directory, and anyone who may write KELVANE.CFG "
                  "could name any directory: name it on the command line too to have it "
                  "converted (kelvane-check --fix --config . " +
                  dir.string() +
                  "/OUT/)\n"
                  "kelvane-check: 0 files converted, 1 right already, 1 left alone\n");
    EXPECT_EQ(scratch::contents(elsewhere / "RIG100.TXT"), "a\nb\n");

    ProgramResult named = check({"--fix", "--config", ".", elsewhere.string()});
    EXPECT_EQ(named.status, 0) << named.output;
    EXPECT_EQ(named.output, "Database directory " + dir.string() +
                                "/OUT/\n"
                                "RIG100.TXT: converted 2 LF line ends to CR LF\n"
                                "kelvane-check: 1 file converted, 1 right already\n");
    EXPECT_EQ(scratch::contents(elsewhere / "RIG100.TXT"), "a\r\nb\r\n");

    // A directory elsewhere by its drive path, only said, in a dry run.
    lay("KELVANE.CFG", crlf({"Site", "C:\\ETC\\", "SUP\\", "40", "", ""}));
    ProgramResult etc = check({"--fix", "--dry-run", "--config", "."});
    EXPECT_EQ(etc.status, 1);
    EXPECT_NE(etc.output.find("kelvane-check: the database directory /etc/ lies outside the "
                              "spool directory"),
              std::string::npos)
        << etc.output;

    // The spool directory itself, under another name.
    lay("KELVANE.CFG", crlf({"Site", "SELF\\", "SUP\\", "40", "", ""}));
    ProgramResult self = check({"--fix", "--config", "."});
    EXPECT_EQ(self.status, 1);
    EXPECT_EQ(self.output,
              "kelvane-check: the database directory is the spool directory, whose own files are "
              "never converted: move the database into a directory of its own\n"
              "kelvane-check: 0 files converted, 1 right already, 1 left alone\n");
    EXPECT_EQ(scratch::contents(dir / "RIG100.TXT"), "spool's own\n");
    // And the check says so too.
    EXPECT_NE(check({"--config", "."})
                  .output.find("the database directory is the spool directory itself"),
              std::string::npos);
}

// A text of three gigabytes (sparse on the disk) is read in blocks, never
// whole: under a memory limit far below its size the fixer still reads all
// of it and says why it is left alone.
TEST_F(FixerSafety, AHugeFileIsReadInBlocks) {
    if (sanitized_build)
        GTEST_SKIP() << "the sanitizers cannot run under a memory limit";
    make_dir("DB");
    const fs::path huge = dir / "DB/HUGE.TXT";
    {
        std::ofstream out(huge, std::ios::binary);
        out << "first line\n";
    }
    fs::resize_file(huge, std::uintmax_t{3} << 30);
    {
        std::ofstream out(huge, std::ios::binary | std::ios::app);
        out << "last line\n";
    }
    ChildSetup little_memory;
    little_memory.limits = {{RLIMIT_AS, rlim_t{256} << 20}};
    little_memory.deadline_seconds = 120;
    Started started =
        start_args({"--fix", "DB"}, {}, dir, KELVANE_CHECK_BINARY, true, little_memory);
    RunResult result = wait_for(started);
    EXPECT_EQ(result.status, 1) << result.screen;
    EXPECT_EQ(result.screen, "");
    EXPECT_EQ(scratch::contents(started.output_path),
              "HUGE.TXT: not converted (2 LF line ends): it holds a byte 0, so it is no text file\n"
              "kelvane-check: 0 files converted, 0 right already, 1 left alone\n");
    fs::remove(started.output_path);
}

}  // namespace
}  // namespace runs
