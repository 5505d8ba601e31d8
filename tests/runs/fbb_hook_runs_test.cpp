// Whole runs of kelvane-fbb --hook-fbb and --unhook-fbb on a copy of the
// fbb.conf that Debian's fbb package ships as its sample, with the BBS's
// server and PG directories in the test's own directory.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "runs/run_fixture.h"
#include "scratch.h"

namespace runs {
namespace {

namespace fs = std::filesystem;

const fs::path debian_sample = "/usr/share/doc/fbb/fbb.conf.sample";

// The sample's lines, with sdir and pg moved to `server` and `pg`.
std::string sample_with(const std::string& server, const std::string& pg) {
    std::istringstream in(scratch::contents(debian_sample));
    std::string text;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("sdir = ", 0) == 0)
            line = "sdir = " + server;
        else if (line.rfind("pg = ", 0) == 0)
            line = "pg = " + pg;
        text += line + "\n";
    }
    return text;
}

class FbbHook : public RunTest {
  protected:
    void SetUp() override {
        RunTest::SetUp();
        if (!fs::exists(debian_sample))
            GTEST_SKIP() << "no " << debian_sample << " (apt-get install fbb)";
        server = dir / "server";
        pg = dir / "pg";
        conf = dir / "fbb.conf";
        fs::create_directories(server);
        fs::create_directories(pg);
        original = sample_with(server.string(), pg.string());
        lay("fbb.conf", original);
        fs::permissions(conf, fs::perms(0640));
        fs::permissions(dir, fs::perms(0755));
    }

    ProgramResult fbb(const std::vector<std::string>& args) {
        std::vector<std::string> all = args;
        all.push_back("--fbb-conf");
        all.push_back(conf.string());
        return run_program(KELVANE_FBB_BINARY, all);
    }

    static std::string link_of(const fs::path& path) {
        return fs::is_symlink(path) ? fs::read_symlink(path).string() : std::string();
    }

    fs::path server, pg, conf;
    std::string original;
};

TEST_F(FbbHook, HookOnceKeepingEveryOtherLineThenUnhookToTheFileAsItWas) {
    ProgramResult hooked = fbb({"--hook-fbb"});
    EXPECT_EQ(hooked.status, 0) << hooked.screen;
    EXPECT_EQ(hooked.screen, "");
    const std::string adapter = fs::canonical(KELVANE_FBB_BINARY).string();
    EXPECT_EQ(link_of(server / "mod"), adapter);
    EXPECT_EQ(link_of(pg / "mod"), adapter);
    // The sample's own server line stays; the new one follows it.
    const std::string theirs = "server = REQDIR  reqdir     Directory request\n";
    ASSERT_NE(original.find(theirs), std::string::npos);
    std::string expected = original;
    expected.insert(original.find(theirs) + theirs.size(),
                    "# kelvane-fbb --hook-fbb added the next line; kelvane-fbb --unhook-fbb takes "
                    "it away\nserver = MOD  mod  Modifications database\n");
    EXPECT_EQ(scratch::contents(conf), expected);
    EXPECT_EQ(scratch::contents(dir / "fbb.conf.kelvane-old"), original);
    EXPECT_EQ(fs::status(conf).permissions(), fs::perms(0640));
    EXPECT_NE(hooked.output.find("restart the BBS"), std::string::npos) << hooked.output;

    ProgramResult again = fbb({"--hook-fbb"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(scratch::contents(conf), expected);
    EXPECT_EQ(again.output.find("restart the BBS"), std::string::npos) << again.output;

    ProgramResult unhooked = fbb({"--unhook-fbb"});
    EXPECT_EQ(unhooked.status, 0) << unhooked.screen;
    EXPECT_EQ(scratch::contents(conf), original);
    EXPECT_FALSE(fs::exists(fs::symlink_status(server / "mod")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(pg / "mod")));
    // Nothing left behind but the backup of the last change.
    std::vector<std::string> left = listing(dir);
    EXPECT_EQ(left, (std::vector<std::string>{"fbb.conf", "fbb.conf.kelvane-old", "pg", "server"}));
}

TEST_F(FbbHook, AnOldCopyOfTheAdapterIsReplacedByTheLink) {
    fs::copy_file(KELVANE_FBB_BINARY, server / "mod");
    fs::copy_file(KELVANE_FBB_BINARY, pg / "mod");
    ProgramResult hooked = fbb({"--hook-fbb"});
    EXPECT_EQ(hooked.status, 0) << hooked.screen;
    EXPECT_TRUE(fs::is_symlink(server / "mod"));
    EXPECT_TRUE(fs::is_symlink(pg / "mod"));
    EXPECT_NE(hooked.output.find("in place of the copy that was there"), std::string::npos)
        << hooked.output;
}

// The package's removal takes away what the hook made and names what was
// made by hand; the sysop's own unhook takes away both.
TEST_F(FbbHook, ThePackagesRemovalTakesAwayOnlyWhatTheHookMade) {
    ASSERT_EQ(fbb({"--hook-fbb"}).status, 0);
    fs::remove(pg / "mod");
    fs::copy_file(KELVANE_FBB_BINARY, pg / "mod");  // a copy made by hand
    ProgramResult removal = fbb({"--unhook-fbb", "--package-removal"});
    EXPECT_EQ(removal.status, 0) << removal.screen;
    EXPECT_EQ(scratch::contents(conf), original);
    EXPECT_FALSE(fs::exists(fs::symlink_status(server / "mod")));
    EXPECT_TRUE(fs::is_regular_file(pg / "mod"));
    EXPECT_NE(removal.screen.find(pg.string() + "/mod is a copy of kelvane-fbb made by hand"),
              std::string::npos)
        << removal.screen;

    lay("fbb.conf", original + "server = MOD mod By hand\n");
    removal = fbb({"--unhook-fbb", "--package-removal"});
    EXPECT_EQ(scratch::contents(conf), original + "server = MOD mod By hand\n");
    EXPECT_NE(removal.screen.find("sets the server MOD in a line made by hand, left alone"),
              std::string::npos)
        << removal.screen;
    ProgramResult by_sysop = fbb({"--unhook-fbb"});
    EXPECT_EQ(by_sysop.status, 0);
    EXPECT_EQ(scratch::contents(conf), original);
    EXPECT_FALSE(fs::exists(fs::symlink_status(pg / "mod")));
}

TEST_F(FbbHook, RefusesToChangeWhatIsNotItsOwnOrWhatOthersMayWrite) {
    struct {
        const char* what;
        std::function<void()> lay_out;
        std::string said;
    } cases[] = {
        {"another program named mod",
         [&] { lay("server/mod", "#!/bin/sh\necho another server\n"); },
         "/server/mod is another program, left alone"},
        {"a PG directory others may write", [&] { fs::permissions(pg, fs::perms(0777)); },
         "/pg may be written by other users, so kelvane-fbb does not change anything there; "
         "mend: chown root "},
        {"fbb.conf a symbolic link",
         [&] {
             fs::rename(conf, dir / "real.conf");
             fs::create_symlink(dir / "real.conf", conf);
         },
         "/fbb.conf is a symbolic link: name the file it points to with --fbb-conf"},
        {"no fbb.conf", [&] { fs::remove(conf); },
         "cannot be read (No such file or directory); Debian's fbb ships only samples: copy "
         "/usr/share/doc/fbb/fbb.conf.sample there and edit it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir);
        SetUp();
        c.lay_out();
        std::string before = fs::exists(conf) ? scratch::contents(conf) : "";
        ProgramResult result = fbb({"--hook-fbb"});
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.screen.find(c.said), std::string::npos) << result.screen;
        EXPECT_EQ(fs::exists(conf) ? scratch::contents(conf) : "", before);
        EXPECT_FALSE(fs::is_symlink(pg / "mod"));
        EXPECT_FALSE(fs::exists(dir / "fbb.conf.kelvane-old"));
    }
}

}  // namespace
}  // namespace runs
