// Whole runs that share a reply base name at the same time, as a host BBS
// that reuses a base name while a request is still running starts them: they
// take turns, so that what they leave is what they leave one after the
// other; the wait is bounded, and runs with other base names are not held up.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "runs/run_fixture.h"

namespace runs {
namespace {

namespace fs = std::filesystem;

const std::string first = "@U123 <N0CALL> *READ RIG100.TXT";
const std::string second = "@U123 <N0CALL> *NEXT";

struct Outcome {
    std::vector<int> statuses;
    std::vector<std::string> screens;
    std::map<std::string, std::string> files;
    bool operator==(const Outcome&) const = default;
};

class SameBase : public RunTest {
  protected:
    void SetUp() override {
        RunTest::SetUp();
        configure();
        lay("SUP/KELVANE.TRL", std::vector<std::string>{"Good luck with the mod"});
        // Parts of a few hundred lines, so that two runs overlap for a while.
        for (int part = 1; part <= 3; ++part) {
            std::vector<std::string> lines;
            for (int line = 1; line <= 300; ++line) {
                lines.push_back("RIG 100 part " + std::to_string(part) + ", line " +
                                std::to_string(line));
            }
            if (part < 3)
                lines.push_back("Continued in RIG100." + std::to_string(part + 1));
            lay(part == 1 ? "DB/RIG100.TXT" : "DB/RIG100." + std::to_string(part), lines);
        }
    }

    void reset_spool() {
        for (const char* name : {"U123.OUT", "U123.MOR", "ERROR.LOG"})
            fs::remove(dir / name);
    }

    // The two requests in the given order, each started when the one before
    // has ended (`together`: both started at once).
    Outcome outcome(bool first_first, bool together) {
        const std::string& a = first_first ? first : second;
        const std::string& b = first_first ? second : first;
        Outcome result;
        std::vector<Started> runs;
        runs.push_back(start(a));
        if (!together) {
            RunResult one = wait_for(runs.back());
            result.statuses.push_back(one.status);
            result.screens.push_back(one.screen);
            runs.clear();
        }
        runs.push_back(start(b));
        for (Started& started : runs) {
            RunResult one = wait_for(started);
            result.statuses.push_back(one.status);
            result.screens.push_back(one.screen);
        }
        // Which run came first is the serial outcome's business, not the
        // order in which they were started.
        std::sort(result.statuses.begin(), result.statuses.end());
        std::sort(result.screens.begin(), result.screens.end());
        result.files = collect();
        return result;
    }
};

TEST_F(SameBase, RunsWithOneBaseNameTakeTurns) {
    reset_spool();
    const Outcome read_first = outcome(true, false);
    reset_spool();
    const Outcome next_first = outcome(false, false);
    ASSERT_NE(read_first, next_first);
    ASSERT_EQ(read_first.statuses, (std::vector<int>{0, 0}));

    int read_won = 0;
    int next_won = 0;
    int other = 0;
    for (int trial = 0; trial < 150; ++trial) {
        reset_spool();
        Outcome together = outcome(trial % 2 == 0, true);
        if (together == read_first) {
            ++read_won;
        } else if (together == next_first) {
            ++next_won;
        } else if (++other <= 3) {
            ADD_FAILURE() << "trial " << trial << " ended as neither order does: statuses "
                          << together.statuses[0] << ", " << together.statuses[1]
                          << "; more file naming "
                          << together.files["U123.MOR"].substr(
                                 together.files["U123.MOR"].find('\n') + 1)
                          << "; reply of " << together.files["U123.OUT"].size() << " bytes";
        }
    }
    EXPECT_EQ(other, 0) << read_won << " as READ first, " << next_won << " as NEXT first";
    // Nothing of the lock is left in the spool directory.
    for (const std::string& name : listing(dir))
        EXPECT_NE(name.front(), '.') << name;
}

// While a run with the base name U123 is held up (stopped as it writes its
// reply), a run with another base name goes through, one with U123 gives up
// after its bounded wait without touching anything, and one that waits long
// enough goes on when the first has ended.
TEST_F(SameBase, WaitIsBoundedAndHoldsUpNoOtherBaseName) {
    Started held =
        start(first, {"KELVANE_FAULT=write:1:SIGSTOP:U123.OUT"}, dir, KELVANE_FAULTS_BINARY);
    struct Resume {
        int pid;
        ~Resume() {
            if (pid > 0)
                ::kill(pid, SIGCONT);
        }
    } resume{held.pid};
    int state = 0;
    ASSERT_EQ(::waitpid(held.pid, &state, WUNTRACED), held.pid);
    ASSERT_TRUE(WIFSTOPPED(state));

    ChildSetup bounded;
    bounded.deadline_seconds = 20;
    RunResult other = run_set_up("@U124 <N0CALL> *I", bounded);
    EXPECT_EQ(other.status, 0);
    EXPECT_EQ(other.screen, "");
    EXPECT_TRUE(other.has("U124.OUT"));

    RunResult gave_up =
        run_set_up("@U123 <N0CALL> *I", bounded, {"KELVANE_LOCK_WAIT=200"}, KELVANE_FAULTS_BINARY);
    EXPECT_EQ(gave_up.status, 255);
    EXPECT_EQ(gave_up.screen, "\r\nPermission denied in module KELVANE at lock_file_name\r\n");
    EXPECT_TRUE(gave_up.has("U123.OUT"));  // the held run's, still empty
    EXPECT_EQ(gave_up.file("U123.OUT"), "");
    EXPECT_FALSE(gave_up.has("ERROR.LOG"));

    // Without a wait setting a run waits its full bound (30 seconds): held up
    // for well over a second, it still goes on.
    Started waiting = start("@U123 <N0CALL> *I");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ::kill(held.pid, SIGCONT);
    resume.pid = -1;
    RunResult held_result = wait_for(held);
    RunResult waited = wait_for(waiting);
    EXPECT_EQ(held_result.status, 0);
    EXPECT_EQ(waited.status, 0);
    std::map<std::string, std::string> files = collect();
    EXPECT_EQ(files["U123.MOR"], crlf({"N0CALL", "RIG100.2"}));
    EXPECT_EQ(files["U123.OUT"].rfind("Your sysop  has provided", 0), 0u);
}

// A local user who cannot even enter the spool directory tries to hold a
// caller's requests up: it binds the socket name that an address-only lock
// would use and tries to open or make the lock file, keeping whatever it
// gets while the caller's request runs. It gets nothing, and the request is
// served at once.
TEST_F(SameBase, UserWhoCannotEnterTheSpoolCannotHoldTheLock) {
    const passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || nobody == nullptr)
        GTEST_SKIP() << "needs root and the user nobody, to squat as another user";
    fs::permissions(parent, fs::perms(0700));  // nobody may not enter it
    struct stat spool {};
    ASSERT_EQ(::stat(dir.c_str(), &spool), 0);
    const std::string lock_file = (dir / ".U123.OUT.lock").string();
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    pid_t squatter = ::fork();
    if (squatter == 0) {
        ::close(report[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 ||
            ::setuid(nobody->pw_uid) != 0)
            ::_exit(126);
        // The address that names the spool by device and inode.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        int length = std::snprintf(address.sun_path + 1, sizeof address.sun_path - 1,
                                   "kelvane %llx %llx U123.OUT",
                                   static_cast<unsigned long long>(spool.st_dev),
                                   static_cast<unsigned long long>(spool.st_ino));
        int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ::bind(socket, reinterpret_cast<const sockaddr*>(&address),
               static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length));
        int held = ::open(lock_file.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW, 0644);
        if (held >= 0)
            ::flock(held, LOCK_EX);
        char got = held >= 0 ? 'y' : 'n';
        (void)!::write(report[1], &got, 1);
        ::sleep(20);
        ::_exit(0);
    }
    ::close(report[1]);
    char got = '?';
    ASSERT_EQ(::read(report[0], &got, 1), 1);
    ::close(report[0]);
    struct Reap {
        pid_t pid;
        ~Reap() {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } reap{squatter};
    EXPECT_EQ(got, 'n') << "the squatter opened the lock file";

    ChildSetup bounded;
    bounded.deadline_seconds = 20;
    RunResult served = run_set_up("@U123 <N0CALL> *READ RIG100.TXT", bounded,
                                  {"KELVANE_LOCK_WAIT=2000"}, KELVANE_FAULTS_BINARY);
    EXPECT_EQ(served.status, 0);
    EXPECT_EQ(served.screen, "");
    EXPECT_EQ(served.file("U123.OUT").rfind("RIG 100 part 1, line 1\r\n", 0), 0u);
    EXPECT_EQ(served.file("U123.MOR"), crlf({"N0CALL", "RIG100.2"}));
}

}  // namespace
}  // namespace runs
