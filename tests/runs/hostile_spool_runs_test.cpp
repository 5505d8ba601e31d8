// Whole runs in a spool directory that someone else may write to: links
// planted under the names the run writes (the temporary more file, the reply
// file, the more file, ERROR.LOG, the trail file), a run stopped or killed
// while its temporary more file exists, and a more file the run may not
// write. Nothing outside may be made or changed, and nothing may be left
// half done.
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "runs/run_fixture.h"

namespace runs {
namespace {

namespace fs = std::filesystem;

const std::string footer = "73 de N0CALL";
const std::string precious = "precious\r\n";

const std::vector<std::string> whole_part1 =
    rig::part1 +
    std::vector<std::string>{rig::trail, banner, footer, "",
                             "RIG100.2 may be obtained by entering MOD N at this time "};

class HostileSpool : public RunTest {
  protected:
    void SetUp() override {
        RunTest::SetUp();
        lay_rig_database();
        lay("DB/RIGS.IDX", std::vector<std::string>{"RIG100.TXT  RIG 100 squelch mod"});
        victim = parent / "VICTIM.TXT";
        std::ofstream(victim, std::ios::binary) << precious;
    }

    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // The names in the spool directory that begin with a point.
    std::vector<std::string> hidden_names() const {
        std::vector<std::string> names;
        for (const std::string& name : listing(dir)) {
            if (name.front() == '.')
                names.push_back(name);
        }
        return names;
    }

    RunResult request(const std::string& command) { return run("@U123 <N0CALL> *" + command); }

    fs::path victim;  // a file of the BBS account beside the spool directory
};

// Links planted under the temporary names a run would use, for the next
// process ids: the more file is still made in the spool directory, as a file
// of its own, and the file the links point to is left alone.
TEST_F(HostileSpool, SprayedTemporaryNamesNeverCarryTheMoreFileOutside) {
    long last = 0;
    std::ifstream("/proc/sys/kernel/ns_last_pid") >> last;
    if (last == 0)
        last = ::getpid();
    for (long pid = last + 1; pid <= last + 1000; ++pid) {
        fs::create_symlink(victim, dir / (".U123.MOR." + std::to_string(pid)));
    }
    RunResult result = request("READ RIG100.TXT");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.screen, "");
    EXPECT_EQ(read(victim), precious);
    EXPECT_FALSE(fs::is_symlink(dir / "U123.MOR"));
    EXPECT_EQ(result.file("U123.MOR"), crlf({"N0CALL", "RIG100.2"}));
    EXPECT_TRUE(reply_is(result, "U123.OUT", whole_part1));
    EXPECT_EQ(hidden_names().size(), 1000u);  // the planted links, and nothing more
}

// A link under the name of a file the run writes is never written through:
// one under the reply file's name is removed at start-up (the search does not
// see one that points nowhere) and the reply made in its place; one under
// the more file's name is replaced by the more file; under ERROR.LOG or the
// trail file's name it makes that write fail.
TEST_F(HostileSpool, LinksUnderTheNamesOfFilesWrittenAreNeverFollowed) {
    const fs::path outside = parent / "OUTSIDE.TXT";  // does not exist
    struct {
        const char* name;  // the link, in the spool directory
        bool dangling;     // to OUTSIDE.TXT; else to VICTIM.TXT
        const char* command;
    } cases[] = {
        {"U123.OUT", true, "I"},
        {"U123.OUT", true, "XYZ"},
        {"U123.OUT", true, "?"},
        {"U123.OUT", true, "READ RIG100.TXT"},
        {"U123.OUT", true, "W RIG*.*"},
        {"U123.OUT", true, "INDEX RIG"},
        {"u123.out", true, "READ RIG100.TXT"},
        {"U123.OUT", false, "READ RIG100.TXT"},
        {"U123.MOR", true, "READ RIG100.TXT"},
        {"U123.MOR", false, "READ RIG100.TXT"},
    };
    for (const auto& c : cases) {
        std::string what =
            std::string(c.name) + (c.dangling ? " dangling, " : " to a file, ") + c.command;
        for (const char* name : {"U123.OUT", "u123.out", "U123.MOR"})
            fs::remove(dir / name);
        RunResult plain = request(c.command);
        fs::remove(dir / "U123.OUT");
        fs::remove(dir / "U123.MOR");
        fs::create_symlink(c.dangling ? outside : victim, dir / c.name);
        RunResult result = with_moments_masked(request(c.command), "U123.OUT");
        plain = with_moments_masked(plain, "U123.OUT");
        EXPECT_EQ(result.status, 0) << what;
        EXPECT_EQ(result.screen, "") << what;
        EXPECT_FALSE(fs::exists(fs::symlink_status(outside))) << what;
        EXPECT_EQ(read(victim), precious) << what;
        EXPECT_FALSE(fs::is_symlink(dir / "U123.OUT")) << what;
        EXPECT_FALSE(fs::is_symlink(dir / "U123.MOR")) << what;
        EXPECT_EQ(result.file("U123.OUT"), plain.file("U123.OUT")) << what;
        EXPECT_EQ(result.file("U123.MOR"), plain.file("U123.MOR")) << what;
        EXPECT_FALSE(result.has("ERROR.LOG")) << what;
    }

    // ERROR.LOG: the record is not written through the link; the screen
    // shows the failure and the run ends as after any failed record.
    for (bool dangling : {true, false}) {
        fs::remove(dir / "U123.OUT");
        fs::create_symlink(dangling ? outside : victim, dir / "ERROR.LOG");
        RunResult result = request("D A:B");
        EXPECT_EQ(result.status, 0) << dangling;
        EXPECT_EQ(result.screen,
                  "Execution Error # 64  Bad file name\r\n\a"
                  "Execution Error # 75  Path/File access error\r\n")
            << dangling;
        EXPECT_FALSE(fs::exists(fs::symlink_status(outside))) << dangling;
        EXPECT_EQ(read(victim), precious) << dangling;
        fs::remove(dir / "ERROR.LOG");
    }

    // The trail file, which the run creates when it is missing.
    fs::remove(dir / "SUP/KELVANE.TRL");
    fs::create_symlink(outside, dir / "SUP/KELVANE.TRL");
    RunResult help = request("?");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.file("ERROR.LOG"), error_record(75, "SUP\\KELVANE.TRL"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(outside)));
}

// A trail file that the sysop keeps as a link to a file elsewhere is still
// read, and nothing is written into it.
TEST_F(HostileSpool, TrailFileThatIsALinkIsStillServed) {
    const fs::path shared = parent / "SHARED.TRL";
    std::ofstream(shared, std::ios::binary) << "Shared trail\r\n";
    fs::permissions(shared, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::remove(dir / "SUP/KELVANE.TRL");
    fs::create_symlink(shared, dir / "SUP/KELVANE.TRL");
    RunResult result = request("D RIG300.TXT");
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(
        reply_is(result, "U123.OUT", {"RIG 300 in one part", "Shared trail", banner, footer}));
    EXPECT_EQ(read(shared), "Shared trail\r\n");
}

// A SIGTERM, SIGINT or SIGHUP while the temporary more file exists ends the
// run as the signal says, and takes the temporary with it; the more file is
// as it was. The temporary lives from the end of the part until the reply
// has closed whole: the signal comes as it is written, or as the trail file
// is read after it. A signal the run was started with ignored (nohup) stays
// ignored.
TEST_F(HostileSpool, TemporaryIsRemovedWhenAStopSignalEndsTheRun) {
    struct {
        const char* signal;
        int status;
    } cases[] = {{"SIGTERM", 128 + SIGTERM}, {"SIGINT", 128 + SIGINT}, {"SIGHUP", 128 + SIGHUP}};
    for (const auto& c : cases) {
        for (const char* point : {"write:1:%:U123.MOR", "read:1:%:KELVANE.TRL"}) {
            std::string fault = point;
            fault.replace(fault.find('%'), 1, c.signal);
            for (bool pending : {false, true}) {
                std::string what = fault + (pending ? " over a more file" : "");
                fs::remove(dir / "U123.MOR");
                if (pending)
                    lay("U123.MOR", std::vector<std::string>{"N0CALL", "RIG100.9"});
                RunResult result =
                    run_faulty("@U123 <N0CALL> *READ RIG100.TXT", {"KELVANE_FAULT=" + fault});
                EXPECT_EQ(result.status, c.status) << what;
                EXPECT_EQ(hidden_names(), std::vector<std::string>{}) << what;
                EXPECT_EQ(result.has("U123.MOR"), pending) << what;
                if (pending) {
                    EXPECT_EQ(result.file("U123.MOR"), crlf({"N0CALL", "RIG100.9"})) << what;
                }
                // The reply was still in its buffer.
                EXPECT_EQ(result.file("U123.OUT"), "") << what;
            }
        }
    }
    fs::remove(dir / "U123.MOR");
    ChildSetup nohup;
    nohup.ignored_signals = {SIGHUP};
    RunResult ignored =
        run_set_up("@U123 <N0CALL> *READ RIG100.TXT", nohup,
                   {"KELVANE_FAULT=write:1:SIGHUP:U123.MOR"}, KELVANE_FAULTS_BINARY);
    EXPECT_EQ(ignored.status, 0);
    EXPECT_EQ(ignored.file("U123.MOR"), crlf({"N0CALL", "RIG100.2"}));
    EXPECT_EQ(hidden_names(), std::vector<std::string>{});
}

// A run killed outright (SIGKILL) leaves its temporary more file and its lock
// file; a later run with the same reply base name takes the lock over and
// removes it when done, removes the temporary once it is clearly stale, and
// leaves alone what is not a temporary of its own more file.
TEST_F(HostileSpool, TemporaryLeftByAKilledRunIsRemovedOnceStale) {
    RunResult killed =
        run_faulty("@U123 <N0CALL> *READ RIG100.TXT", {"KELVANE_FAULT=write:1:SIGKILL:U123.MOR"});
    EXPECT_EQ(killed.status, 128 + SIGKILL);
    // The temporary, the mark that tells later runs to look for it, and the
    // lock file.
    std::vector<std::string> left = hidden_names();
    ASSERT_EQ(left.size(), 3u);
    EXPECT_EQ(left[0], ".U123.MOR");
    EXPECT_EQ(left[1].rfind(".U123.MOR.", 0), 0u) << left[1];
    EXPECT_EQ(left[2], ".U123.OUT.lock");
    left.pop_back();

    const std::vector<std::string> others = {".U124.MOR.0123456789ab", ".U123.MOR.not-ours",
                                             ".U123.MORE.0123456789ab"};
    for (const std::string& name : others)
        lay(name, "not ours\r\n");
    auto age = [&](const std::string& name, std::chrono::minutes minutes) {
        fs::last_write_time(dir / name, fs::file_time_type::clock::now() - minutes);
    };
    for (const std::string& name : others)
        age(name, std::chrono::minutes(60));

    // Still fresh: it might be a live run's.
    request("I");
    EXPECT_EQ(hidden_names().size(), 2 + others.size());
    age(left[1], std::chrono::minutes(11));
    RunResult later = request("I");
    EXPECT_EQ(later.status, 0);
    std::vector<std::string> expected = others;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(hidden_names(), expected);
}

// A more file of another user that this run may not write stays as it is
// (75), although replacing it needs only the spool directory's permission;
// one that the run may write is replaced. Needs root, to lay a file of
// another user and run the program as an unprivileged one.
TEST_F(HostileSpool, MoreFileThatTheRunMayNotWriteStaysAsItWas) {
    const passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || nobody == nullptr)
        GTEST_SKIP() << "needs root and the user nobody, to run as another user than the owner";
    // The unprivileged run must reach the spool directory and create there.
    fs::permissions(parent, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        fs::permissions(entry.path(), entry.is_directory() ? fs::perms(0755) : fs::perms(0644));
    }
    fs::permissions(dir, fs::perms(0777));
    ChildSetup as_nobody;
    as_nobody.user = static_cast<int>(nobody->pw_uid);
    as_nobody.group = static_cast<int>(nobody->pw_gid);
    const std::string pending = crlf({"N0CALL", "RIG100.9"});
    struct {
        fs::perms mode;
        const char* what;
    } modes[] = {{fs::perms(0644), "mode 0644"},
                 {fs::perms(0444), "mode 0444"},
                 {fs::perms(0666), "mode 0666"}};
    for (const auto& [mode, what] : modes) {
        const bool writable = mode == fs::perms(0666);
        for (const char* name : {"U123.OUT", "U123.MOR", "ERROR.LOG"})
            fs::remove(dir / name);
        lay("U123.MOR", pending);  // the test's own: root's
        fs::permissions(dir / "U123.MOR", mode);
        RunResult result = run_set_up("@U123 <N0CALL> *READ RIG100.TXT", as_nobody);
        if (result.status == unreachable_status)
            GTEST_SKIP() << "nobody cannot reach the built program";
        EXPECT_EQ(result.status, 0) << what;
        // A more file that cannot be replaced fails as the part ends, before
        // the hint could promise the next part.
        EXPECT_TRUE(reply_is(result, "U123.OUT", writable ? whole_part1 : rig::part1)) << what;
        EXPECT_EQ(hidden_names(), std::vector<std::string>{}) << what;
        if (writable) {
            EXPECT_EQ(result.file("U123.MOR"), crlf({"N0CALL", "RIG100.2"})) << what;
            EXPECT_FALSE(result.has("ERROR.LOG")) << what;
        } else {
            EXPECT_EQ(result.file("U123.MOR"), pending) << what;
            EXPECT_EQ(fs::status(dir / "U123.MOR").permissions(), mode) << what;
            EXPECT_EQ(result.file("ERROR.LOG"), error_record(75, "U123.MOR")) << what;
        }
    }
}

}  // namespace
}  // namespace runs
