// Whole runs of kelvane-fbb as the BBS starts it: a request file in the
// server directory, a PG call, line mode through pipes; the spool directory
// holds the example database, and what the user gets is compared byte for
// byte with what kelvane itself replies. Stand-ins for kelvane (small shell
// scripts) fail the ways kelvane cannot be made to fail.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "runs/run_fixture.h"
#include "scratch.h"
#include "small_disk.h"

namespace runs {
namespace {

namespace fs = std::filesystem;

// The tests reach the adapter in three ways: message lays a request file and passes its path,
// adapter passes the arguments of a PG call, and lines feeds line mode. kelvane_reply runs kelvane
// directly for another caller to get the expected text, which lf, doubled or a local helper turns
// into the form each way delivers. SetUp fills the spool directory and lays the server directory
// and both settings files under parent. The import file, request log and more files last from run
// to run within a test, so a test removes them where it needs a fresh one.
const fs::path examples = fs::path(KELVANE_EXAMPLE_DATABASE).parent_path();

// Holds both characters that doubled() repeats, so the PG test can tell a raw reply from one
// prepared for the BBS.
const std::string price_text = "PRICE LIST\r\nPrice $5, 10% off; $W and %W stay.\r\n";

// CR LF lines as LF lines.
std::string lf(std::string text) {
    std::string out;
    for (std::size_t at = 0; at < text.size(); ++at) {
        // Drops a CR only when an LF follows: "a\r\nb\r" becomes "a\nb\r". The bound is checked
        // before the next byte is read.
        if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n')
            continue;
        out += text[at];
    }
    return out;
}

// Counts line ends, so a last line without one is not counted.
std::size_t line_count(const std::string& crlf_text) {
    return static_cast<std::size_t>(std::count(crlf_text.begin(), crlf_text.end(), '\n'));
}

// The form in which PG output is expected: "$5, 10%" becomes "$$5, 10%%".
std::string doubled(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '$' || c == '%')
            out += c;
        out += c;
    }
    return out;
}

// A system log of the test's own: a datagram socket that a run reaches as
// /dev/log. Such a run has a mount namespace of its own whose /dev is a small
// tmpfs holding null, zero and urandom and, as log, a link to the socket:
// neither the host's /dev nor its system log is touched. Only root may make
// one.
class TestSystemLog {
  public:
    // Whether one can be made here: a run's /dev set up in a child.
    static std::unique_ptr<TestSystemLog> made_at(const fs::path& path) {
        if (::geteuid() != 0)
            return nullptr;
        auto log = std::unique_ptr<TestSystemLog>(new TestSystemLog(path));
        if (log->fd < 0)
            return nullptr;
        pid_t pid = ::fork();
        if (pid == 0)
            ::_exit(log->enter() ? 0 : 1);
        int raw = -1;
        if (pid < 0 || ::waitpid(pid, &raw, 0) != pid || !WIFEXITED(raw) || WEXITSTATUS(raw) != 0)
            return nullptr;
        return log;
    }
    ~TestSystemLog() {
        if (fd >= 0)
            ::close(fd);
    }

    // In the child of a run before it starts the program: its own /dev.
    bool enter() const {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("kelvane-test-dev", "/dev", "tmpfs", MS_NOSUID | MS_NOEXEC,
                    "mode=0755,size=64k") != 0) {
            return false;
        }
        struct Node {
            const char* path;
            unsigned minor;  // of major 1, the memory devices
        };
        for (const Node& node :
             {Node{"/dev/null", 3}, Node{"/dev/zero", 5}, Node{"/dev/urandom", 9}}) {
            if (::mknod(node.path, S_IFCHR | 0666, makedev(1, node.minor)) != 0 ||
                ::chmod(node.path, 0666) != 0) {
                return false;
            }
        }
        return ::symlink(path.c_str(), "/dev/log") == 0;
    }

    // The lines logged since last asked, their moment and process id masked:
    // "<12>MMM DD HH:MM:SS kelvane-fbb[PID]: what went wrong".
    std::vector<std::string> taken() {
        static const std::regex head(
            "^<([0-9]+)>[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} "
            "([a-z-]+)\\[[0-9]+\\]: ");
        std::vector<std::string> lines;
        char buffer[4096];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) >= 0;) {
            lines.push_back(std::regex_replace(
                std::string(buffer, static_cast<std::size_t>(n)), head,
                "<$1>MMM DD HH:MM:SS $2[PID]: ", std::regex_constants::format_first_only));
        }
        return lines;
    }

  private:
    explicit TestSystemLog(fs::path at) : path(std::move(at)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.string().size() >= sizeof address.sun_path)
            return;
        path.string().copy(address.sun_path, sizeof address.sun_path - 1);
        fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
                        ::chmod(path.c_str(), 0666) != 0)) {
            ::close(fd);
            fd = -1;
        }
    }

    fs::path path;
    int fd = -1;
};

// What the adapter logs as warnings of the user facility.
std::string system_logged(const std::string& text) {
    return "<12>MMM DD HH:MM:SS kelvane-fbb[PID]: " + text;
}

struct AdapterResult {
    int status = -1;
    std::string output;  // standard output: the PG output or the terminal
    std::string screen;  // standard error: the BBS's log
};

// The spool directory belongs to the user who serves: the test's own, or,
// when the tests run as root (as the BBS starts the adapter), an
// unprivileged one, since the adapter never serves as root.
class FbbAdapter : public RunTest {
  protected:
    void SetUp() override {
        RunTest::SetUp();
        fs::copy_file(examples / "KELVANE.CFG", dir / "KELVANE.CFG");
        fs::copy(examples / "DB", dir / "DB", fs::copy_options::recursive);
        fs::copy(examples / "SUPPORT", dir / "SUPPORT", fs::copy_options::recursive);
        lay("DB/PRICE.TXT", price_text);
        fs::create_directories(parent / "sdir");
        put(parent / "fbb.conf",
            "callsign = N0BBS.#TEST.XX.EU\nsysop = N1CALL\nimport = " + import_path() + "\n");
        settings();
        if (::geteuid() == 0)
            serve_as_unprivileged_user();
    }

    // Gives the spool directory to the unprivileged user (kelvane-ci where
    // CI made it, else nobody), who must reach it and the programs.
    void serve_as_unprivileged_user() {
        const passwd* user = scratch::unprivileged_user_reaching(KELVANE_BINARY);
        if (user == nullptr)
            GTEST_SKIP() << "no unprivileged user reaches " << KELVANE_BINARY
                         << ": the adapter never serves as root";
        serving_uid = user->pw_uid;
        serving_gid = user->pw_gid;
        fs::permissions(parent, fs::perms(0711));
        for (const auto& entry : fs::recursive_directory_iterator(dir))
            own(entry.path());
        own(dir);
    }

    // Hands a path in the spool directory to the serving user.
    void own(const fs::path& path) const {
        if (serving_uid != 0 && ::lchown(path.c_str(), serving_uid, serving_gid) != 0)
            ADD_FAILURE() << "cannot give " << path << " away";
    }

    // Replaces the whole file and keeps line ends as given. The stream is a temporary, so the
    // bytes are written out by the end of the statement, before a run can read them.
    static void put(const fs::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }

    std::string import_path() const { return (parent / "mail.in").string(); }
    std::string import_file() const { return scratch::contents(parent / "mail.in"); }
    std::string request_log() const { return scratch::contents(dir / "REQUEST.LOG"); }

    // The settings file; `extra` lines are added at its end.
    void settings(const std::string& extra = "", const std::string& kelvane = KELVANE_BINARY) {
        put(parent / "kelvane-fbb.conf", "spool = " + dir.string() + "\nkelvane = " + kelvane +
                                             "\nfbb_conf = " + (parent / "fbb.conf").string() +
                                             "\n" + extra);
    }

    // A stand-in for kelvane, which the serving user may run.
    std::string fake_kelvane(const std::string& body) {
        fs::path path = parent / ("fake" + std::to_string(++fakes));
        put(path, "#!/bin/sh\n" + body + "\n");
        fs::permissions(path, fs::perms(0755));
        return path.string();
    }

    // kelvane's own reply to a request, run in the spool directory for a
    // caller of its own so that no more file of the test's callers changes.
    std::string kelvane_reply(const std::vector<std::string>& words,
                              const std::string& base = "ZZCALL") {
        // For READ and PRICE.TXT the arguments become @ZZCALL, <ZZCALL>, *READ and PRICE.TXT. The
        // list must not be empty, as at(0) would throw.
        std::vector<std::string> args{"@" + base, "<" + base + ">", "*" + words.at(0)};
        args.insert(args.end(), words.begin() + 1, words.end());
        RunResult result = run_args(args);
        EXPECT_EQ(result.status, 0);
        // The reply is still read from result after this removal. The more file stays, so a second
        // call with the same base can ask for NEXT.
        fs::remove(dir / (base + ".OUT"));
        return result.file(base + ".OUT");
    }

    // A run as the BBS starts it, set up as `setup` says.
    AdapterResult adapter(const std::vector<std::string>& args, std::vector<std::string> env = {},
                          const ChildSetup& setup = {}) {
        env.push_back("KELVANE_FBB_CONF=" + (parent / "kelvane-fbb.conf").string());
        env.push_back("FBBCONF=" + (parent / "fbb.conf").string());
        Started started = start_args(args, env, parent / "sdir", KELVANE_FBB_BINARY, true, setup);
        RunResult run = wait_for(started);
        AdapterResult result{run.status, scratch::contents(started.output_path), run.screen};
        fs::remove(started.output_path);
        return result;
    }

    // A request file in the server directory, as the BBS lays it, and the run.
    AdapterResult message(const std::string& bytes, std::vector<std::string> env = {}) {
        // The file has to be laid anew for each run, since the adapter removes a request it has
        // served or refused.
        put(request_file(), bytes);
        return adapter({request_file()}, std::move(env));
    }
    std::string request_file() const { return (parent / "sdir" / "l_serv01.in").string(); }

    // Line mode with `input` on standard input; with `one_file` standard
    // error is standard output, as a node program gives them.
    // With `output_fd`, standard output is that descriptor (and `output`
    // is left empty); with `input_fd`, standard input is that descriptor
    // (and `input` is not read). With a system_log, the run logs to it.
    AdapterResult lines(const std::vector<std::string>& options, const std::string& input,
                        bool one_file = false, int output_fd = -1, int input_fd = -1) {
        put(parent / "typed", input);
        std::vector<std::string> args{KELVANE_FBB_BINARY, "--lines"};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::string conf = "KELVANE_FBB_CONF=" + (parent / "kelvane-fbb.conf").string();
        std::string fbb_conf = "FBBCONF=" + (parent / "fbb.conf").string();
        std::string typed = (parent / "typed").string();
        std::string output = (parent / "terminal").string();
        std::string screen = (parent / "screen").string();
        pid_t pid = ::fork();
        if (pid == 0) {
            ::putenv(conf.data());
            ::putenv(fbb_conf.data());
            if (system_log && !system_log->enter())
                ::_exit(127);
            int in = ::open(typed.c_str(), O_RDONLY);
            int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = ::open(screen.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (output_fd >= 0)
                out = output_fd;
            if (input_fd >= 0)
                in = input_fd;
            if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
                ::dup2(one_file ? out : err, 2) < 0) {
                ::_exit(127);
            }
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        int raw = 0;
        ::waitpid(pid, &raw, 0);
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : 128, scratch::contents(output),
                scratch::contents(screen)};
    }

    // Whether runs in line mode log to a system log of the test's own, which
    // only root may give them; with none, they log to the host's.
    bool watch_system_log() {
        system_log = TestSystemLog::made_at(parent / "log");
        return system_log != nullptr;
    }

    int fakes = 0;
    std::unique_ptr<TestSystemLog> system_log;
    uid_t serving_uid = 0;  // 0: the test's own user serves
    gid_t serving_gid = 0;
};

TEST_F(FbbAdapter, AMessageIsAnsweredByAMessageInTheImportFile) {
    std::string expected = kelvane_reply({"READ", "RIG100.TXT"});
    ASSERT_NE(expected.find("RIG100.2"), std::string::npos);
    // Another server's message already waits in the import file.
    const std::string waiting = "SP N5CALL < WP\nWP Update\nx\n/EX\n";
    put(import_path(), waiting);
    AdapterResult result = message("SP MOD < N0CALL\r\nmod read rig100.txt\r\nplease\r\n\n/EX\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.screen, "");
    EXPECT_EQ(import_file(),
              waiting + "SP N0CALL < MOD\nMOD: READ RIG100.TXT\n" + lf(expected) + "/EX\n");
    EXPECT_FALSE(fs::exists(request_file()));
    // The more file waits for the caller's NEXT; the reply file is gone.
    EXPECT_TRUE(fs::exists(dir / "N0CALL.MOR"));
    EXPECT_FALSE(fs::exists(dir / "N0CALL.OUT"));
    EXPECT_NE(request_log().find(" N0CALL message \"mod read rig100.txt\" " +
                                 std::to_string(line_count(expected)) + " lines " +
                                 std::to_string(expected.size()) + " bytes served "),
              std::string::npos)
        << request_log();

    // NEXT, with the request in the text under an empty title, gives the
    // caller's part 2.
    kelvane_reply({"READ", "RIG100.TXT"}, "ZZNEXT");
    std::string part2 = kelvane_reply({"NEXT"}, "ZZNEXT");
    ASSERT_NE(part2.find("Part 2 of 3"), std::string::npos);
    fs::remove(import_path());
    message("SP MOD < N0CALL\n\nNEXT\n/EX\n");
    EXPECT_EQ(import_file(), "SP N0CALL < MOD\nMOD: NEXT\n" + lf(part2) + "/EX\n");
}

// Each typed line is timed from when it was typed: the request log gives
// each of two requests of a second about a second, not the second one two.
TEST_F(FbbAdapter, LineModeTimesEachTypedLineFromItsOwnStart) {
    settings("", fake_kelvane("sleep 1; printf 'done\\r\\n' > \"${1#@}.OUT\""));
    AdapterResult result = lines({"N0CALL"}, "I\rI\r");
    EXPECT_EQ(result.status, 0);
    std::string log = request_log();
    // The duration ends each line: " 1.005 s".
    std::vector<double> seconds;
    for (std::size_t end = 0; (end = log.find(" s\n", end)) != std::string::npos; end += 3)
        seconds.push_back(std::stod(log.substr(log.rfind(' ', end - 1) + 1)));
    ASSERT_EQ(seconds.size(), 2u) << log;
    for (double taken : seconds) {
        EXPECT_GE(taken, 1.0) << log;
        EXPECT_LT(taken, 1.9) << log;
    }
}

TEST_F(FbbAdapter, AForwardedRequestIsAnsweredAtTheCallersBbs) {
    message(
        "SP MOD < N2CALL@N9BBS.#XX.EU\nI\nR:261224/0310Z @:N0BBS.#TEST.XX.EU\n"
        "R:261224/0300Z @:N9BBS.#XX.EU #:123 $:123_N9BBS\n\n/EX\n");
    EXPECT_EQ(import_file().substr(0, 40), "SP N2CALL @ N9BBS.#XX.EU < MOD\nMOD: I\nYo");
    // One that came from this BBS itself is answered here.
    fs::remove(import_path());
    message("SP MOD < N2CALL@N0BBS\nI\nR:261224/0300Z @:N0BBS.#TEST.XX.EU\n/EX\n");
    EXPECT_EQ(import_file().substr(0, 23), "SP N2CALL < MOD\nMOD: I\n");
    // A local user's routing lines route nothing.
    fs::remove(import_path());
    message("SP MOD < N2CALL\nI\nR:261224/0300Z @:N7EVIL.#XX\n/EX\n");
    EXPECT_EQ(import_file().substr(0, 23), "SP N2CALL < MOD\nMOD: I\n");
}

TEST_F(FbbAdapter, AForwardedCallerNeverMovesALocalCallersPendingPart) {
    message("SP MOD < N2CALL\nREAD RIG100.TXT\n/EX\n");
    const std::string pending = scratch::contents(dir / "N2CALL.MOR");
    ASSERT_NE(pending.find("RIG100.2"), std::string::npos);
    // The same call at another BBS reads and goes on with a text of its own.
    fs::remove(import_path());
    message("SP MOD < N2CALL@N9BBS.#XX.EU\nREAD PRICE.TXT\n/EX\n");
    message("SP MOD < N2CALL@N9BBS.#XX.EU\nREAD RIG100.TXT\n/EX\n");
    message("SP MOD < N2CALL@N9BBS.#XX.EU\nNEXT\n/EX\n");
    EXPECT_EQ(scratch::contents(dir / "N2CALL.MOR"), pending);
    const std::string sent = import_file();
    EXPECT_NE(sent.find("SP N2CALL @ N9BBS.#XX.EU < MOD\nMOD: NEXT\n"), std::string::npos);
    EXPECT_NE(sent.find("Part 2 of 3"), std::string::npos) << sent;
    // The local caller's NEXT still finds part 2.
    fs::remove(import_path());
    message("SP MOD < N2CALL\nNEXT\n/EX\n");
    EXPECT_NE(import_file().find("Part 2 of 3"), std::string::npos) << import_file();
}

TEST_F(FbbAdapter, APgCallWritesTheReplyForTheBbs) {
    std::string expected = kelvane_reply({"READ", "PRICE.TXT"});
    // Without these characters in the reply the check on doubling would prove nothing.
    ASSERT_NE(expected.find("$W and %W"), std::string::npos);
    // The request starts at the fifth argument, after the call sign and three numbers.
    AdapterResult result = adapter({"N0CALL-0", "0", "3744", "12", "read", "price.txt"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, doubled(lf(expected)));
    EXPECT_EQ(result.screen, "");
    EXPECT_FALSE(fs::exists(import_path()));
    EXPECT_NE(request_log().find(" N0CALL-0 pg \"read price.txt\" " +
                                 std::to_string(line_count(expected)) + " lines "),
              std::string::npos)
        << request_log();
}

// What the users asked for and did not get: the request log tells each
// outcome from kelvane's own reply.
// The request log without the time of each line and the time it took.
std::string without_times(const std::string& log) {
    std::string out;
    std::size_t at = 0;
    while (at < log.size()) {
        std::size_t end = log.find('\n', at);
        std::string line = log.substr(at, end == std::string::npos ? end : end - at);
        at = end == std::string::npos ? log.size() : end + 1;
        std::size_t from = line.find(' ', line.find(' ') + 1);
        std::size_t to = line.rfind(' ', line.size() - 3);
        out += from < to && to != std::string::npos ? line.substr(from + 1, to - from - 1) : line;
        out += '\n';
    }
    return out;
}

// A reply with the date and time of a listing's heading blanked out: two
// runs of the same request may fall in different seconds.
std::string without_clock(const std::string& reply) {
    static const std::regex clock(" on [0-9]{2}-[0-9]{2}-[0-9]{4} at [0-9]{2}:[0-9]{2}:[0-9]{2}");
    return std::regex_replace(reply, clock, " on (date) at (time)");
}

// The kelvane beside the adapter is served by its own run, carried by the
// adapter; the same kelvane named by another path is started. A session of
// requests gives the same output, status, log, more file, request log and
// error log both ways.
TEST_F(FbbAdapter, TheOwnKelvaneServesAsTheStartedOne) {
    const std::vector<std::vector<std::string>> session = {{"I"},
                                                           {"?"},
                                                           {"INDEX", "RECEIVE"},
                                                           {"W", "RIG*.*"},
                                                           {"READ", "RIG100.TXT"},
                                                           {"NEXT"},
                                                           {"NEXT"},
                                                           {"NEXT"},
                                                           {"READ", "A+B"},
                                                           {"XYZ"},
                                                           {"W", "*.TXT"},
                                                           {"READ", "PRICE.TXT", "NOPE.TXT"}};
    auto serve_session = [&](const std::string& kelvane) {
        settings("", kelvane);
        for (const char* name : {"REQUEST.LOG", "ERROR.LOG", "N0CALL.MOR"})
            fs::remove(dir / name);
        std::vector<std::string> seen;
        for (const std::vector<std::string>& words : session) {
            std::vector<std::string> args = {"N0CALL-0", "0", "3744", "12"};
            args.insert(args.end(), words.begin(), words.end());
            AdapterResult result = adapter(args);
            seen.push_back(words.at(0) + ": status " + std::to_string(result.status) + "\n" +
                           without_clock(result.output) + "\nlog: " + result.screen +
                           "\nmore file: " + scratch::contents(dir / "N0CALL.MOR"));
        }
        seen.push_back("request log: " + without_times(request_log()));
        seen.push_back("error log: " + scratch::contents(dir / "ERROR.LOG"));
        return seen;
    };
    fs::create_directories(parent / "bin");
    fs::create_symlink(KELVANE_BINARY, parent / "bin" / "kelvane");
    const std::vector<std::string> own = serve_session(KELVANE_BINARY);
    const std::vector<std::string> started = serve_session((parent / "bin" / "kelvane").string());
    ASSERT_EQ(own.size(), started.size());
    for (std::size_t i = 0; i < own.size(); ++i)
        EXPECT_EQ(own[i], started[i]);
    // The session met a pending part, an error record and a refused pattern.
    EXPECT_NE(own[4].find("more file: N0CALL\r\n"), std::string::npos) << own[4];
    EXPECT_NE(own.back().find("Last file opened DB\\A+B"), std::string::npos) << own.back();
    EXPECT_NE(own[own.size() - 2].find("what?: a search pattern kelvane refuses"),
              std::string::npos)
        << own[own.size() - 2];
}

// The kelvane beside the adapter is never started: whatever lies at its
// path, the adapter's own run serves.
TEST_F(FbbAdapter, TheKelvaneBesideTheAdapterIsNotStartedAgain) {
    const std::string expected = kelvane_reply({"READ", "PRICE.TXT"});
    fs::create_directories(parent / "own");
    fs::copy_file(KELVANE_FBB_BINARY, parent / "own" / "kelvane-fbb");
    const fs::path beside = parent / "own" / "kelvane";
    put(beside, "#!/bin/sh\ntouch " + (parent / "started").string() + "\n");
    fs::permissions(beside, fs::perms(0755));
    settings("", beside.string());
    std::vector<std::string> env{"KELVANE_FBB_CONF=" + (parent / "kelvane-fbb.conf").string(),
                                 "FBBCONF=" + (parent / "fbb.conf").string()};
    const std::string adapter_copy = (parent / "own" / "kelvane-fbb").string();
    Started started = start_args({"N0CALL-0", "0", "0", "0", "READ", "PRICE.TXT"}, env,
                                 parent / "sdir", adapter_copy.c_str(), true);
    RunResult run = wait_for(started);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(scratch::contents(started.output_path), doubled(lf(expected)));
    EXPECT_FALSE(fs::exists(parent / "started"));
}

TEST_F(FbbAdapter, TheRequestLogTellsWhatEachRequestCameTo) {
    struct Case {
        std::string call;
        std::vector<std::string> words;
        std::string outcome;
    };
    const std::vector<Case> cases = {
        {"N0CALL-0", {"READ", "RIG100.TXT"}, "served"},
        {"N0CALL-0", {"INDEX", "RECEIVE"}, "served"},
        {"N0CALL-0", {"READ", "NOPE.TXT"}, "not available: NOPE.TXT"},
        {"N0CALL-0",
         {"READ", "NOPE.TXT", "RIG300.TXT", "ZZZ.TXT"},
         "not available: NOPE.TXT ZZZ.TXT"},
        {"N0CALL-0", {"INDEX", "zzzq"}, "nothing found: ZZZQ"},
        {"N0CALL-0", {"W", "ZZ*.*"}, "nothing found: ZZ*.*"},
        {"N0CALL-0", {"W", "RIG*.*", "ZZZQ", "YYY"}, "nothing found: RIG*.* ZZZQ YYY"},
        {"N0CALL-0", {"XYZ"}, "what?"},
        {"N0CALL-0", {"W", "*.TXT"}, "what?: a search pattern kelvane refuses"},
        {"N7CALL-0", {"NEXT"}, "nothing found: no part pending"},
        {"N0CALL-0", {"READ"}, "empty"},
        {"N0CALL-0", {"READ", "A+B"}, "empty: Execution Error # 64  Bad file name"},
    };
    for (const Case& c : cases) {
        fs::remove(dir / "REQUEST.LOG");
        std::vector<std::string> args = {c.call, "0", "3744", "12"};
        args.insert(args.end(), c.words.begin(), c.words.end());
        adapter(args);
        std::string log = request_log();
        std::string request;
        for (const std::string& word : c.words)
            request += (request.empty() ? "" : " ") + word;
        EXPECT_NE(log.find(" pg \"" + request + "\" "), std::string::npos) << log;
        EXPECT_NE(log.find(" bytes " + c.outcome + " "), std::string::npos)
            << request << ": " << log;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    }
}

TEST_F(FbbAdapter, LineModeAnswersEachTypedLine) {
    // The two calls share ZZLINE, so NEXT continues the READ, as the typed lines do below.
    std::string first = kelvane_reply({"READ", "RIG100.TXT"}, "ZZLINE");
    std::string second = kelvane_reply({"NEXT"}, "ZZLINE");
    const std::string greeting =
        "MOD, the modifications database: send a request such as HELP; BYE ends.";
    // Line mode ends its lines with a lone CR unless told otherwise.
    auto cr = [](const std::string& text) {
        std::string out = lf(text);
        std::replace(out.begin(), out.end(), '\n', '\r');
        return out;
    };
    // An empty line is passed over; nothing after BYE is served.
    AdapterResult result = lines({"N0CALL-5"}, "read rig100.txt\r\n\r\nNEXT\nbye\rI\r\n");
    EXPECT_EQ(result.status, 0);
    // The input ends its lines with CR LF, LF and a lone CR, and each of them must end a request.
    EXPECT_EQ(result.output, greeting + "\r" + cr(first) + cr(second));
    EXPECT_EQ(result.screen, "");
    std::string log = request_log();
    EXPECT_NE(log.find(" N0CALL-5 line \"read rig100.txt\" "), std::string::npos) << log;
    EXPECT_NE(log.find(" N0CALL-5 line \"NEXT\" "), std::string::npos) << log;
    // Two entries, for READ and NEXT: the empty line, the BYE and the "I" after it leave none.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);

    // A last line without a line end counts; CR LF when asked.
    AdapterResult crlf = lines({"--line-end=crlf", "N0CALL"}, "I");
    // kelvane's reply already has CR LF, so it is compared without conversion.
    EXPECT_EQ(crlf.output, greeting + "\r\n" + kelvane_reply({"I"}));
}

TEST_F(FbbAdapter, LineModeServesTheWordsOfTheCallFirst) {
    const std::string greeting =
        "MOD, the modifications database: send a request such as HELP; BYE ends.\n";
    std::string read = kelvane_reply({"READ", "RIG100.TXT"}, "ZZLINE");
    std::string next = kelvane_reply({"NEXT"}, "ZZLINE");
    // The words not typed come as empty arguments, as a node passes them.
    AdapterResult once =
        lines({"--once", "--line-end=lf", "N0CALL", "READ", "RIG100.TXT", "", ""}, "NEXT\n");
    EXPECT_EQ(once.status, 0);
    EXPECT_EQ(once.output, lf(read));  // no greeting; the typed NEXT is left
    // Without --once the session goes on.
    AdapterResult session = lines({"--line-end=lf", "N0CALL", "READ", "RIG100.TXT"}, "NEXT\nBYE\n");
    EXPECT_EQ(session.output, greeting + lf(read) + lf(next));
    std::string log = request_log();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log;
    // --once without words is a session as ever; lines of control keys ask
    // for nothing (Ctrl-C, an arrow key).
    AdapterResult bare =
        lines({"--once", "--line-end=lf", "N0CALL", "", ""}, "\x03\n\x1b[A\n \x1bOB\nI\n");
    EXPECT_EQ(bare.output, greeting + lf(kelvane_reply({"I"}, "ZZLINE")));
    // Words that are BYE, or control keys alone, ask for nothing with --once
    // too: the user is back at the node at once, and nothing is logged.
    fs::remove(dir / "REQUEST.LOG");
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"BYE", ""}, std::vector<std::string>{"\x1b[A", "\x03"}}) {
        std::vector<std::string> args{"--once", "--line-end=lf", "N0CALL"};
        args.insert(args.end(), words.begin(), words.end());
        AdapterResult nothing = lines(args, "I\n");
        EXPECT_EQ(nothing.status, 0);
        EXPECT_EQ(nothing.output, "") << words.front();
    }
    EXPECT_FALSE(fs::exists(dir / "REQUEST.LOG")) << request_log();
}

TEST_F(FbbAdapter, LineModeWaitsForAConnectionSetNotToBlock) {
    // A node program may hand over its own connection to the user, set not
    // to block; a long reply then goes out as the user takes it, whole.
    std::string text;
    for (int i = 0; i < 1500; ++i)
        text += "Line " + std::to_string(i) + " of a long text about the RIG-900 front end.\r\n";
    lay("DB/LONG.TXT", text);
    own(dir / "DB" / "LONG.TXT");
    std::string expected = lf(kelvane_reply({"READ", "LONG.TXT"}, "ZZLINE"));
    ASSERT_GT(expected.size(), 80000u);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    int small = 4096;
    ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ::fcntl(pair[0], F_SETFL, ::fcntl(pair[0], F_GETFL) | O_NONBLOCK);
    std::string got;
    std::thread user([&] {
        char chunk[2048];
        for (ssize_t n; (n = ::recv(pair[1], chunk, sizeof chunk, 0)) > 0;) {
            got.append(chunk, static_cast<std::size_t>(n));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    AdapterResult result =
        lines({"--once", "--line-end=lf", "N0CALL", "READ", "LONG.TXT"}, "", false, pair[0]);
    ::close(pair[0]);  // the adapter's copy has gone with it: the user sees the end
    user.join();
    ::close(pair[1]);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
}

TEST_F(FbbAdapter, RefusalsAreNotAnswered) {
    struct Case {
        const char* file;
        const char* reason;
    };
    for (const Case& c : {
             // The first two cases go by the sender, the next two by a title that begins like
             // MOD's own replies, even behind "Re:", and the last by a sender with a slash in the
             // call.
             Case{"SP MOD < MOD\nREAD RIG100.TXT\n/EX\n", "sent by MOD itself"},
             Case{"SP MOD < N0BBS\nREAD RIG100.TXT\n/EX\n", "sent by the BBS itself"},
             Case{"SP MOD < N0CALL\nMOD: READ RIG100.TXT\n/EX\n", "already a reply from MOD"},
             Case{"SP MOD < N0CALL\nRe: MOD: W RIG*.*\n/EX\n", "already a reply from MOD"},
             Case{"SP MOD < N0/CALL\nI\n/EX\n", "the sender is not a call sign"},
         }) {
        AdapterResult result = message(c.file);
        EXPECT_EQ(result.status, 0);
        // A refused request still counts as handled: status 0 and the request file removed, with
        // the reason in the log and nothing sent.
        EXPECT_FALSE(fs::exists(import_path())) << c.file;
        EXPECT_FALSE(fs::exists(request_file()));
        std::string log = request_log();
        EXPECT_NE(log.find(std::string(" 0 lines 0 bytes refused: ") + c.reason + " "),
                  std::string::npos)
            << log;
        // Two cases share a reason, so an old log could make the second of them pass by itself.
        fs::remove(dir / "REQUEST.LOG");
    }
}

// On the PG path and in line mode as well: the BBS's own call and MOD itself
// get no reply of kelvane's, only the refusal in the request log.
TEST_F(FbbAdapter, PgAndLineModeRefuseTheBbsAndMod) {
    const std::string greeting = "MOD, the modifications database";
    AdapterResult pg = adapter({"N0BBS-0", "0", "0", "0", "READ", "RIG100.TXT"});
    EXPECT_EQ(pg.status, 0);
    EXPECT_EQ(pg.output, "");
    AdapterResult typed = lines({"MOD"}, "READ RIG100.TXT\r");
    EXPECT_EQ(typed.status, 0);
    EXPECT_EQ(typed.output.find(greeting), std::string::npos) << typed.output;
    EXPECT_EQ(typed.output.find("RIG 100"), std::string::npos) << typed.output;
    std::string log = request_log();
    EXPECT_NE(log.find(" N0BBS-0 pg \"READ RIG100.TXT\" 0 lines 0 bytes refused: sent by the BBS "
                       "itself "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(" MOD line \"\" 0 lines 0 bytes refused: sent by MOD itself "),
              std::string::npos)
        << log;
    for (const char* name : {"N0BBS.OUT", "N0BBS.MOR", "MOD.OUT", "MOD.MOR"})
        EXPECT_FALSE(fs::exists(dir / name)) << name;
}

TEST_F(FbbAdapter, AFileThatIsNoRequestIsLeftAlone) {
    const std::string precious = "root:x:0:0:root:/root:/bin/sh\n";
    AdapterResult result = message(precious);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(scratch::contents(request_file()), precious);
    EXPECT_EQ(result.screen, "kelvane-fbb: " + request_file() +
                                 " is not a request file of the BBS; it is left alone\n");
    EXPECT_FALSE(fs::exists(import_path()));
}

TEST_F(FbbAdapter, NoWordReachesAShell) {
    // The numbers tell the ways in apart: 1 to 4 come by PG, 5 to 7 by message, 8 and 9 by line
    // mode.
    AdapterResult pg = adapter({"N0CALL-0", "0", "0", "0", "READ", "$(touch PWNED1)",
                                "`touch PWNED2`", ";touch", "PWNED3", "|touch", "PWNED4"});
    EXPECT_EQ(pg.status, 0);
    message("SP MOD < N0CALL\nW $(touch PWNED5) `touch PWNED6`;touch PWNED7\n/EX\n");
    lines({"N0CALL"}, "READ $(touch PWNED8) ;touch PWNED9\r");
    for (const auto& entry : fs::recursive_directory_iterator(parent))
        EXPECT_EQ(entry.path().filename().string().find("PWNED"), std::string::npos)
            << entry.path();
    // The words came through as words: "$(touch PWNED1)" is two of them.
    EXPECT_NE(pg.output.find("$$(TOUCH is not available"), std::string::npos) << pg.output;
}

TEST_F(FbbAdapter, EachFailureGetsAnApologyAndAReason) {
    const std::string apology =
        "*** Sorry, MOD could not serve your request just now; please try again later.";
    const std::string nothing =
        "*** Your request named nothing that MOD can serve; send MOD ? for help.";
    struct Case {
        const char* name;
        std::string kelvane;  // the program the settings name
        std::string status;   // in the request log and the BBS's log
        int time_limit;
        std::string size = "0 lines 0 bytes";  // of kelvane's reply
        bool nothing_served = false;           // the user is told so, not to try again
        bool sysop = false;                    // the sysop hears of it, once
    };
    const std::string missing = (parent / "no-kelvane").string();
    const bool logged = watch_system_log();
    std::vector<Case> cases{
        {"missing", missing,
         "failed: " + missing + " cannot be started (No such file or directory)", 5,
         "0 lines 0 bytes", false, true},
        {"status 255",
         fake_kelvane("echo 'Bad file name in module KELVANE at open_file' >&2; exit 255"),
         "failed: kelvane ended with status 255: Bad file name in module KELVANE at open_file", 5,
         "0 lines 0 bytes", false, true},
        {"no reply", fake_kelvane("exit 0"), "empty", 5, "0 lines 0 bytes", true},
        {"no reply, no KELVANE.CFG",
         fake_kelvane("printf '\\a*** Kelvane ERROR *** Can'\\''t find setup file\\r\\n' >&2"),
         "failed: kelvane left no reply: *** Kelvane ERROR *** Can't find setup file", 5,
         "0 lines 0 bytes", false, true},
        {"empty reply", fake_kelvane("printf '\\032' > N0CALL.OUT"), "empty", 5, "0 lines 1 bytes",
         true},
        {"time limit", fake_kelvane("echo part > N0CALL.OUT; exec sleep 20"),
         "failed: kelvane ran past the time limit of 1 s and was stopped", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings("time_limit = " + std::to_string(c.time_limit) + "\n", c.kelvane);
        fs::remove(import_path());
        fs::remove(dir / "REQUEST.LOG");

        AdapterResult sent = message("SP MOD < N0CALL\nREAD RIG100.TXT\n/EX\n");
        EXPECT_EQ(sent.status, 0);
        EXPECT_FALSE(fs::exists(request_file()));
        const std::string& told = c.nothing_served ? nothing : apology;
        const std::string notice =
            c.sysop ? "SP N1CALL < MOD\nMOD: kelvane problem\nkelvane-fbb cannot serve requests "
                      "through kelvane, so requests to MOD get an apology:\n" +
                          c.status + "\nSee kelvane-fbb(1) and kelvane(1).\n/EX\n"
                    : std::string();
        const std::string replied =
            notice + "SP N0CALL < MOD\nMOD: READ RIG100.TXT\n" + told + "\n/EX\n";
        EXPECT_EQ(import_file(), replied);
        EXPECT_EQ(sent.screen, "kelvane-fbb: " + c.status + " (N0CALL: READ RIG100.TXT)\n");

        AdapterResult pg = adapter({"N0CALL-0", "0", "0", "0", "READ", "RIG100.TXT"});
        EXPECT_EQ(pg.status, 0);
        EXPECT_EQ(pg.output, told + "\n");

        // In line mode the user sees that line alone; the reason goes to
        // standard error only when that is not the user's connection too.
        AdapterResult node =
            lines({"--once", "--line-end=lf", "N0CALL", "READ", "RIG100.TXT"}, "", true);
        EXPECT_EQ(node.output, told + "\n");
        AdapterResult apart = lines({"--once", "N0CALL", "READ", "RIG100.TXT"}, "");
        EXPECT_EQ(apart.output, told + "\r");
        EXPECT_EQ(apart.screen, "kelvane-fbb: " + c.status + " (N0CALL: READ RIG100.TXT)\n");
        // The system log hears of it both times.
        if (logged) {
            const std::string why = system_logged(c.status + " (N0CALL: READ RIG100.TXT)");
            EXPECT_EQ(system_log->taken(), (std::vector<std::string>{why, why}));
        }
        // The same problem again the same day: no second notice.
        AdapterResult again = message("SP MOD < N0CALL\nREAD RIG100.TXT\n/EX\n");
        EXPECT_EQ(import_file(),
                  replied + "SP N0CALL < MOD\nMOD: READ RIG100.TXT\n" + told + "\n/EX\n");

        std::string log = request_log();
        EXPECT_NE(log.find(" N0CALL message \"READ RIG100.TXT\" " + c.size + " " + c.status + " "),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find(" N0CALL-0 pg \"READ RIG100.TXT\" " + c.size + " " + c.status + " "),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find(" N0CALL line \"READ RIG100.TXT\" " + c.size + " " + c.status + " "),
                  std::string::npos)
            << log;
        EXPECT_FALSE(fs::exists(dir / "N0CALL.OUT"));
    }
}

// Names kelvane refuses leave an empty reply, or none; the user is told that
// the request named nothing to serve, which asking again cannot change.
TEST_F(FbbAdapter, ARequestThatNamesNothingServableIsToldSo) {
    const std::string nothing =
        "*** Your request named nothing that MOD can serve; send MOD ? for help.";
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"READ", "LONGFILENAME.TXT"}, std::vector<std::string>{"READ"}}) {
        std::vector<std::string> args{"N0CALL-0", "0", "0", "0"};
        args.insert(args.end(), words.begin(), words.end());
        AdapterResult pg = adapter(args);
        EXPECT_EQ(pg.status, 0);
        EXPECT_EQ(pg.output, nothing + "\n") << words.size();
    }
}

TEST_F(FbbAdapter, ABadSettingsFileTellsTheSysopAndApologises) {
    const std::string apology =
        "*** Sorry, MOD could not serve your request just now; please try again later.";
    const std::string conf = (parent / "kelvane-fbb.conf").string();
    put(conf, "spool = " + dir.string() + "\ntimelimit = 5\n");
    const std::string problem =
        conf + ", line 2: unknown setting \"timelimit\" (did you mean \"time_limit\"?)";

    AdapterResult sent = message("SP MOD < N0CALL\nREAD RIG100.TXT\n/EX\n");
    EXPECT_EQ(sent.status, 0);
    EXPECT_FALSE(fs::exists(request_file()));
    EXPECT_EQ(sent.screen, "kelvane-fbb: requests to MOD are not served: " + problem + "\n");
    EXPECT_EQ(import_file(),
              "SP N1CALL < MOD\nMOD: settings problem\n"
              "kelvane-fbb cannot use its settings file, so requests to MOD get an apology:\n" +
                  problem +
                  "\nSee kelvane-fbb(1) for the settings.\n/EX\n"
                  "SP N0CALL < MOD\nMOD: READ RIG100.TXT\n" +
                  apology + "\n/EX\n");

    // No settings file at all: the PG user gets the apology as well.
    fs::remove(conf);
    fs::remove(import_path());
    AdapterResult pg = adapter({"N0CALL-0", "0", "0", "0", "I"});
    EXPECT_EQ(pg.status, 0);
    EXPECT_EQ(pg.output, apology + "\n");
    EXPECT_EQ(pg.screen, "kelvane-fbb: requests to MOD are not served: the settings file " + conf +
                             " cannot be read (No such file or directory)\n");
    EXPECT_NE(import_file().find("SP N1CALL < MOD\nMOD: settings problem\n"), std::string::npos);

    // Never an apology to MOD itself, whatever the settings, nor a notice
    // for a request from MOD (with the memory gone, one would be due).
    fs::remove(import_path());
    fs::remove(parent / ".kelvane-fbb-notices");
    message("SP MOD < MOD\nI\n/EX\n");
    EXPECT_FALSE(fs::exists(import_path())) << import_file();

    // Nine requests with the settings still unusable, paths mixed: the
    // sysop hears of it once that day.
    for (int i = 0; i < 3; ++i) {
        message("SP MOD < N0CALL\nI\n/EX\n");
        adapter({"N0CALL-0", "0", "0", "0", "I"});
        lines({"--once", "N0CALL", "I"}, "");
    }
    const std::string told = import_file();
    std::size_t notices = 0;
    for (std::size_t at = told.find("MOD: settings problem"); at != std::string::npos;
         at = told.find("MOD: settings problem", at + 1))
        ++notices;
    EXPECT_EQ(notices, 1u) << told;
    EXPECT_NE(told.find("SP N0CALL < MOD\nMOD: I\n"), std::string::npos);
}

// In line mode the sysop's own paths never reach the user either: what
// keeps the settings file or the request log from being used goes to the
// system log, and to standard error only when that is not the user's
// connection as well.
TEST_F(FbbAdapter, LineModeShowsTheUserNoneOfTheSysopsPaths) {
    const std::string apology =
        "*** Sorry, MOD could not serve your request just now; please try again later.\n";
    const std::string reply = lf(kelvane_reply({"I"}));
    const std::string conf = (parent / "kelvane-fbb.conf").string();
    const std::string log = (dir / "REQUEST.LOG").string();
    const bool logged = watch_system_log();
    struct Case {
        const char* name;
        std::function<void()> lay;  // what the sysop got wrong
        std::string told;           // all the user sees
        std::string reason;         // the sysop's
    };
    const std::vector<Case> cases{
        {"a bad line in the settings file",
         [&] { put(conf, "spool = " + dir.string() + "\ntimelimit = 5\n"); }, apology,
         "requests to MOD are not served: " + conf +
             ", line 2: unknown setting \"timelimit\" (did you mean \"time_limit\"?)"},
        {"no settings file", [&] { fs::remove(conf); }, apology,
         "requests to MOD are not served: the settings file " + conf +
             " cannot be read (No such file or directory)"},
        {"a request log that is a directory",
         [&] {
             fs::create_directory(log);
             own(log);
         },
         reply, "the request log " + log + " cannot be written (Is a directory)"},
        {"a request log the serving user may not write",
         [&] {
             put(log, "");
             own(log);
             fs::permissions(log, fs::perms(0444));
         },
         reply, "the request log " + log + " cannot be written (Permission denied)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings();
        fs::remove_all(log);
        c.lay();
        AdapterResult node = lines({"--once", "--line-end=lf", "N0CALL", "I"}, "", true);
        EXPECT_EQ(node.status, 0);
        EXPECT_EQ(node.output, c.told);
        AdapterResult apart = lines({"--once", "--line-end=lf", "N0CALL", "I"}, "");
        EXPECT_EQ(apart.output, c.told);
        EXPECT_EQ(apart.screen, "kelvane-fbb: " + c.reason + "\n");
        if (logged) {
            EXPECT_EQ(system_log->taken(),
                      (std::vector<std::string>{system_logged(c.reason), system_logged(c.reason)}));
        }
    }
}

TEST_F(FbbAdapter, AnUnwritableSpoolDirectoryTellsTheSysopOnce) {
    fs::permissions(dir, fs::perms(0550));
    message("SP MOD < N0CALL\nI\n/EX\n");
    message("SP MOD < N2CALL\nI\n/EX\n");
    adapter({"N0CALL-0", "0", "0", "0", "I"});
    fs::permissions(dir, fs::perms(0755));
    const std::string sent = import_file();
    EXPECT_EQ(sent.rfind("SP N1CALL < MOD\nMOD: kelvane problem\n"
                         "kelvane-fbb cannot serve requests through kelvane, so requests to MOD "
                         "get an apology:\nfailed: the spool directory cannot be used (",
                         0),
              0u)
        << sent;
    EXPECT_EQ(sent.find("MOD: kelvane problem", 30), std::string::npos) << sent;
    EXPECT_NE(sent.find("SP N2CALL < MOD\nMOD: I\n*** Sorry"), std::string::npos) << sent;
}

TEST_F(FbbAdapter, OneCallerAtATimeTwoCallersAtOnce) {
    // Each run notes its start and end; the second of the same caller may
    // only start after the first has ended.
    const std::string trace = (dir / "trace").string();
    settings("", fake_kelvane("base=${1#@}; echo \"start $base\" >> " + trace +
                              "; sleep 0.3; echo \"end $base\" >> " + trace +
                              "; echo served > \"$base.OUT\""));
    std::vector<Started> runs;
    std::vector<std::string> env{"KELVANE_FBB_CONF=" + (parent / "kelvane-fbb.conf").string()};
    for (const char* call : {"N0CALL-1", "N0CALL-2", "N2CALL-0"})
        runs.push_back(
            start_args({call, "0", "0", "0", "I"}, env, parent / "sdir", KELVANE_FBB_BINARY, true));
    for (Started& run : runs) {
        RunResult result = wait_for(run);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(scratch::contents(run.output_path), "served\n");
    }
    std::string order;
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) {
        if (line.find("N0CALL") != std::string::npos)
            order += line + ";";
    }
    EXPECT_EQ(order, "start N0CALL;end N0CALL;start N0CALL;end N0CALL;");
}

TEST_F(FbbAdapter, HelpVersionAndAWrongCall) {
    AdapterResult help = adapter({"--help"});
    EXPECT_EQ(help.status, 0);
    // Only the beginning is compared, so the rest of the text may change.
    EXPECT_EQ(help.output.rfind("Usage: kelvane-fbb REQUEST-FILE\n", 0), 0u) << help.output;
    AdapterResult version = adapter({"--version"});
    EXPECT_EQ(version.output.rfind("kelvane-fbb 2.", 0), 0u) << version.output;
    AdapterResult wrong = adapter({"a", "b"});
    // Failed requests end with status 0, but arguments that fit none of the ways in give 2 and
    // leave standard output empty.
    EXPECT_EQ(wrong.status, 2);
    EXPECT_EQ(wrong.output, "");
    EXPECT_EQ(wrong.screen.rfind("kelvane-fbb: these arguments are neither", 0), 0u)
        << wrong.screen;
}

}  // namespace
}  // namespace runs

namespace runs {
namespace {

// Who runs what: the spool directory is touched only by its unprivileged
// owner, never by the root the BBS starts the adapter as.
class FbbAdapterAsRoot : public FbbAdapter {
  protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root, as the BBS starts the adapter";
        FbbAdapter::SetUp();
    }

    long owner_of(const fs::path& path) const {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_uid) : -1;
    }
};

TEST_F(FbbAdapterAsRoot, ServesAsTheSpoolsOwner) {
    // The run itself says who it is, in a reply it may well write.
    settings("", fake_kelvane("base=${1#@}; id -u > \"$base.OUT\"; echo x > \"$base.MOR\""));
    message("SP MOD < N0CALL\nI\n/EX\n");
    const std::string uid = std::to_string(serving_uid);
    EXPECT_EQ(import_file(), "SP N0CALL < MOD\nMOD: I\n" + uid + "\n/EX\n");
    // The import file is the BBS's (root's); what lies in the spool directory
    // is the serving user's.
    EXPECT_EQ(owner_of(import_path()), 0);
    for (const char* name : {"N0CALL.MOR", "REQUEST.LOG"})
        EXPECT_EQ(owner_of(dir / name), static_cast<long>(serving_uid)) << name;
    for (const std::string& name : listing(dir))
        EXPECT_NE(owner_of(dir / name), 0) << name << " was made by root";
    AdapterResult pg = adapter({"N0CALL-0", "0", "0", "0", "I"});
    EXPECT_EQ(pg.output, uid + "\n");
}

TEST_F(FbbAdapterAsRoot, APgCallIsServedByTheProcessTheBbsStarted) {
    // Kelvane's parent is the process the BBS started and waits for: the
    // BBS waits for no second process to end.
    settings("", fake_kelvane("awk '{ print $4 }' /proc/$PPID/stat > \"${1#@}.OUT\""));
    AdapterResult pg = adapter({"N0CALL-0", "0", "0", "0", "I"});
    EXPECT_EQ(pg.output, std::to_string(::getpid()) + "\n");
    // The side that stays root still appends the notice to the sysop to the
    // BBS's import file, which the serving user may not write.
    fs::remove(parent / ".kelvane-fbb-notices");
    settings("", fake_kelvane("exit 255"));
    pg = adapter({"N0CALL-0", "0", "0", "0", "I"});
    EXPECT_EQ(pg.output,
              "*** Sorry, MOD could not serve your request just now; please try again later.\n");
    EXPECT_EQ(import_file(),
              "SP N1CALL < MOD\nMOD: kelvane problem\nkelvane-fbb cannot serve requests through "
              "kelvane, so requests to MOD get an apology:\nfailed: kelvane ended with status "
              "255\nSee kelvane-fbb(1) and kelvane(1).\n/EX\n");
    EXPECT_EQ(owner_of(import_path()), 0);
    for (const std::string& name : listing(dir))
        EXPECT_NE(owner_of(dir / name), 0) << name << " was made by root";
}

TEST_F(FbbAdapterAsRoot, NeverServesAsRoot) {
    const std::string apology =
        "*** Sorry, MOD could not serve your request just now; please try again later.";
    struct Case {
        const char* name;
        long owner;         // of the spool directory
        std::string extra;  // settings lines
        std::string problem;
    };
    const std::string spool = dir.string();
    const std::vector<Case> cases{
        {"a spool directory of root's", 0, "",
         "the spool directory " + spool +
             " belongs to root, and requests are never served as root: give it to an "
             "unprivileged user (chown), or name one with \"user = \""},
        {"user = root", static_cast<long>(serving_uid), "user = root\n",
         "\"user = root\" is root, and requests are never served as root"},
        {"user = 0", static_cast<long>(serving_uid), "user = 0\n",
         "\"user = 0\" is root, and requests are never served as root"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(::chown(dir.c_str(), static_cast<uid_t>(c.owner), 0), 0);
        settings(c.extra);
        fs::remove(import_path());
        const auto before = snapshot();
        AdapterResult sent = message("SP MOD < N0CALL\nREAD RIG100.TXT\n/EX\n");
        EXPECT_EQ(sent.status, 0);
        EXPECT_EQ(sent.screen, "kelvane-fbb: requests to MOD are not served: " + c.problem + "\n");
        EXPECT_EQ(import_file(),
                  "SP N1CALL < MOD\nMOD: settings problem\n"
                  "kelvane-fbb has no user to serve requests as, so requests to MOD get an "
                  "apology:\n" +
                      c.problem +
                      "\nSee kelvane-fbb(1) for the settings.\n/EX\n"
                      "SP N0CALL < MOD\nMOD: READ RIG100.TXT\n" +
                      apology + "\n/EX\n");
        AdapterResult pg = adapter({"N0CALL-0", "0", "0", "0", "I"});
        EXPECT_EQ(pg.output, apology + "\n");
        AdapterResult line = lines({"N0CALL"}, "I\r");
        EXPECT_EQ(line.output, apology + "\r");
        // Nothing in the spool directory was touched: no lock, no log.
        EXPECT_EQ(snapshot(), before);
    }
}

TEST_F(FbbAdapter, AReplyFileThatIsNotKelvanesOwnIsNeverSent) {
    // What only root may read, and what a stand-in for a hostile user who may
    // write the spool directory plants under the reply's name once kelvane
    // has written it (winning any race against the adapter).
    const fs::path secret = parent / "secret";
    put(secret, "root:the secret\n");
    fs::permissions(secret, fs::perms(0600));
    const std::string kelvane = KELVANE_BINARY;
    struct Case {
        const char* name;
        std::string after;  // shell commands run after kelvane
        std::string code;   // why it is not passed on (empty: whatever the run left)
        bool needs_root = false;
    };
    const std::vector<Case> cases{
        {"a symbolic link to a file only root reads",
         "ln -s " + secret.string() + " link; mv -f link \"$base.OUT\"",
         "Too many levels of symbolic links"},
        {"a second name of a file of the spool's user",
         "echo 'root:the secret' > own; rm -f \"$base.OUT\"; ln own \"$base.OUT\"",
         "Too many links"},
        {"a pipe", "rm -f \"$base.OUT\"; mkfifo \"$base.OUT\"", "No such device or address"},
        // KELVANE.CFG moved away, so that kelvane writes no reply of its own
        // over the link planted before it ran.
        {"a link left where kelvane wrote nothing",
         "ln -sf " + secret.string() + " \"$base.OUT\"; mv KELVANE.CFG CFG.AWAY; " + kelvane +
             " \"$@\"; mv CFG.AWAY KELVANE.CFG",
         ""},
        {"another user's file", "", "Operation not permitted", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && serving_uid == 0)
            continue;  // the test's own user serves: there is no other user's file to lay
        settings("", fake_kelvane("base=${1#@}; " + kelvane + " \"$@\"; " + c.after));
        fs::remove(import_path());
        fs::remove(dir / "REQUEST.LOG");
        if (c.needs_root)
            settings("", fake_kelvane("exit 0"));
        if (c.needs_root)
            put(dir / "N0CALL.OUT", "root:the secret\n");  // root's, mode 0644
        message("SP MOD < N0CALL\nI\n/EX\n");
        EXPECT_EQ(import_file().find("secret"), std::string::npos) << import_file();
        EXPECT_NE(import_file().find("*** Sorry"), std::string::npos) << import_file();
        if (!c.code.empty()) {
            EXPECT_NE(
                request_log().find("failed: the reply file is not kelvane's own (" + c.code + ")"),
                std::string::npos)
                << request_log();
        }
        fs::remove(dir / "N0CALL.OUT");
    }
}

TEST_F(FbbAdapterAsRoot, KelvaneReadsOnlyWhatTheServingUserMay) {
    // A spool user's own KELVANE.CFG naming the host's /etc as the database.
    struct stat info {};
    if (::stat("/etc/shadow", &info) != 0 || (info.st_mode & S_IROTH) != 0)
        GTEST_SKIP() << "no /etc/shadow that only root and its group may read";
    put(dir / "KELVANE.CFG", "SITE\r\nC:\\ETC\\\r\nSUPPORT\\\r\n40\r\n\r\n\r\n");
    own(dir / "KELVANE.CFG");
    message("SP MOD < N0CALL\nREAD SHADOW\n/EX\n");
    const std::string sent = import_file();
    EXPECT_EQ(sent.rfind("SP N0CALL < MOD\nMOD: READ SHADOW\n", 0), 0u) << sent;
    EXPECT_EQ(sent.find("root:"), std::string::npos) << sent;
}

// Whether the process `pid` has gone (or is a zombie nobody waits for any
// more), looked at for up to three seconds.
bool gone(int pid) {
    for (int tries = 0; tries < 300; ++tries) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line))
            return true;
        std::size_t close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z')
            return true;
        ::usleep(10000);
    }
    return false;
}

int pid_in(const fs::path& path) {
    for (int tries = 0; tries < 500; ++tries) {
        std::ifstream in(path);
        int pid = 0;
        if (in >> pid && pid > 0)
            return pid;
        ::usleep(10000);
    }
    return -1;
}

TEST_F(FbbAdapter, TheTimeLimitEndsWhatKelvaneStarted) {
    // A wrapper that starts the real work in the background and waits.
    settings("time_limit = 1\n",
             fake_kelvane("sleep 30 & echo $! > " + (dir / "work.pid").string() + "; wait"));
    AdapterResult pg = adapter({"N0CALL-0", "0", "0", "0", "I"});
    EXPECT_EQ(pg.status, 0);
    int work = pid_in(dir / "work.pid");
    ASSERT_GT(work, 0);
    const bool ended = gone(work);
    EXPECT_TRUE(ended) << "the wrapper's child " << work << " outlived the time limit";
    if (!ended)
        ::kill(work, SIGKILL);
    EXPECT_NE(request_log().find("failed: kelvane ran past the time limit of 1 s"),
              std::string::npos);
}

TEST_F(FbbAdapter, NothingOutlivesAnAdapterKilledByItsHost) {
    // A node program kills the adapter when the user disconnects.
    settings("", fake_kelvane("echo $$ > " + (dir / "run.pid").string() + "; exec sleep 30"));
    int typed[2];
    ASSERT_EQ(::pipe(typed), 0);
    std::string conf = "KELVANE_FBB_CONF=" + (parent / "kelvane-fbb.conf").string();
    pid_t adapter_pid = ::fork();
    if (adapter_pid == 0) {
        ::putenv(conf.data());
        int nothing = ::open("/dev/null", O_WRONLY);
        ::dup2(typed[0], 0);
        ::dup2(nothing, 1);
        ::dup2(nothing, 2);
        ::execl(KELVANE_FBB_BINARY, "kelvane-fbb", "--lines", "N0CALL", nullptr);
        ::_exit(127);
    }
    ::close(typed[0]);
    ASSERT_EQ(::write(typed[1], "I\r", 2), 2);
    int run = pid_in(dir / "run.pid");
    ::kill(adapter_pid, SIGKILL);
    ::waitpid(adapter_pid, nullptr, 0);
    ::close(typed[1]);
    ASSERT_GT(run, 0);
    const bool ended = gone(run);
    EXPECT_TRUE(ended) << "kelvane " << run << " outlived the adapter";
    if (!ended)
        ::kill(run, SIGKILL);
}

// A PG caller who has gone before the reply is passed on: standard output a
// pipe whose reader has gone. The adapter ends as ever, the request log
// tells of it, and the pending part stays the one the caller never saw.
TEST_F(FbbAdapter, APgCallerWhoLeftKeepsThePendingPart) {
    kelvane_reply({"READ", "RIG100.TXT"}, "ZZNEXT");
    const std::string part2 = kelvane_reply({"NEXT"}, "ZZNEXT");
    ASSERT_NE(part2.find("Part 2 of 3"), std::string::npos);
    adapter({"N0CALL-0", "0", "0", "0", "READ", "RIG100.TXT"});
    const std::string pending = scratch::contents(dir / "N0CALL.MOR");
    ASSERT_NE(pending.find("RIG100.2"), std::string::npos);
    fs::remove(dir / "REQUEST.LOG");

    ChildSetup gone_caller;
    gone_caller.output_broken_pipe = true;
    AdapterResult left = adapter({"N0CALL-0", "0", "0", "0", "NEXT"}, {}, gone_caller);
    EXPECT_EQ(left.status, 0);
    EXPECT_EQ(left.screen, "");
    EXPECT_EQ(scratch::contents(dir / "N0CALL.MOR"), pending);
    EXPECT_FALSE(fs::exists(dir / "N0CALL.OUT"));
    const std::string log = request_log();
    EXPECT_NE(log.find(" N0CALL-0 pg \"NEXT\" " + std::to_string(line_count(part2)) + " lines " +
                       std::to_string(part2.size()) +
                       " bytes served; the caller disconnected before the reply was sent "),
              std::string::npos)
        << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;

    // The same NEXT with a reader gets the part never seen.
    AdapterResult again = adapter({"N0CALL-0", "0", "0", "0", "NEXT"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.output, doubled(lf(part2)));
}

// A user in line mode whose connection hangs up while kelvane runs: the
// input ends and nobody reads the output any more. kelvane is stopped, the
// request log tells why, and the caller's more file is what it was.
TEST_F(FbbAdapter, LineModeStopsWhenTheUserHangsUp) {
    struct Case {
        const char* name;
        bool socket;  // one socket for both ways, as a node's connection; else two pipes
    };
    const fs::path run_pid = dir / "run.pid";
    settings("time_limit = 15\n", fake_kelvane("echo moved > N0CALL.MOR; echo $$ > " +
                                               run_pid.string() + "; exec sleep 30"));
    const std::string pending = "N0CALL\r\nDB\\RIG100.2\r\n";
    const std::string greeting_line =
        "MOD, the modifications database: send a request such as HELP; BYE ends.";
    for (const Case& c : {Case{"a socket", true}, Case{"two pipes", false}}) {
        SCOPED_TRACE(c.name);
        fs::remove(run_pid);
        fs::remove(dir / "REQUEST.LOG");
        lay("N0CALL.MOR", pending);
        own(dir / "N0CALL.MOR");
        // The adapter's ends (input, output) and the user's (typing, reading).
        int adapter_in = -1, adapter_out = -1, user_typing = -1, user_reading = -1;
        if (c.socket) {
            int pair[2];
            ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
            adapter_in = adapter_out = pair[0];
            user_typing = user_reading = pair[1];
        } else {
            int typed[2], shown[2];
            ASSERT_EQ(::pipe2(typed, O_CLOEXEC), 0);
            ASSERT_EQ(::pipe2(shown, O_CLOEXEC), 0);
            adapter_in = typed[0];
            user_typing = typed[1];
            user_reading = shown[0];
            adapter_out = shown[1];
        }
        ASSERT_EQ(::write(user_typing, "I\r", 2), 2);
        int run = -1;
        std::string seen;
        // The user reads the greeting and hangs up once kelvane has started.
        // A greeting that never comes is waited for a while only: the test
        // holds the adapter's ends too until the run is over.
        std::thread user([&] {
            char chunk[256];
            pollfd shown{user_reading, POLLIN, 0};
            for (ssize_t n; seen.find('\r') == std::string::npos && ::poll(&shown, 1, 10000) > 0 &&
                            (n = ::read(user_reading, chunk, sizeof chunk)) > 0;) {
                seen.append(chunk, static_cast<std::size_t>(n));
            }
            run = pid_in(run_pid);
            ::close(user_typing);
            if (user_reading != user_typing)
                ::close(user_reading);
        });
        AdapterResult result = lines({"N0CALL"}, "", false, adapter_out, adapter_in);
        user.join();
        ::close(adapter_in);
        if (adapter_out != adapter_in)
            ::close(adapter_out);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(seen, greeting_line + "\r");
        ASSERT_GT(run, 0);
        const bool ended = gone(run);
        EXPECT_TRUE(ended) << "kelvane " << run << " outlived the user";
        if (!ended)
            ::kill(run, SIGKILL);
        const std::string log = request_log();
        EXPECT_NE(log.find(" N0CALL line \"I\" 0 lines 0 bytes stopped: the user left; the caller "
                           "disconnected before the reply was sent "),
                  std::string::npos)
            << log;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        EXPECT_EQ(scratch::contents(dir / "N0CALL.MOR"), pending);
    }
}

TEST_F(FbbAdapter, SignalsOfTheHostNeverEndTheAdapter) {
    // A BBS's log whose reader has gone and a file size limit that nothing
    // fits under: failed writes, status 0, and what can be written is.
    settings("", (parent / "no-kelvane").string());
    ChildSetup hostile;
    hostile.screen = ChildSetup::Screen::broken_pipe;
    std::vector<std::string> env{"KELVANE_FBB_CONF=" + (parent / "kelvane-fbb.conf").string()};
    Started broken = start_args({"N0CALL-0", "0", "0", "0", "I"}, env, parent / "sdir",
                                KELVANE_FBB_BINARY, true, hostile);
    EXPECT_EQ(wait_for(broken).status, 0);
    EXPECT_NE(request_log().find(" N0CALL-0 pg \"I\" 0 lines 0 bytes failed: "), std::string::npos)
        << request_log();
    hostile.screen = ChildSetup::Screen::file;
    hostile.limits = {{RLIMIT_FSIZE, 1}};
    put(request_file(), "SP MOD < N0CALL\nI\n/EX\n");
    Started limited =
        start_args({request_file()}, env, parent / "sdir", KELVANE_FBB_BINARY, true, hostile);
    EXPECT_EQ(wait_for(limited).status, 0);
}

}  // namespace
}  // namespace runs

namespace runs {
namespace {

// The import file on a small tmpfs (KELVANE_TEST_TMPFS, or one of the test's
// own as root: tests/small_disk.h) whose last page has less room than the
// reply: the reply never arrives, and the caller's more file stays as it was.
TEST_F(FbbAdapter, AReplyThatTheImportFileCannotTakeLeavesThePendingPart) {
    const scratch::SmallDisk& tmpfs = scratch::small_disk();
    if (tmpfs.path.empty())
        GTEST_SKIP() << tmpfs.why_not;
    std::string pattern = (tmpfs.path / "kelvane-import-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path full = pattern;
    const fs::path mail = full / "mail.in";
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));

    message("SP MOD < N0CALL\nREAD RIG100.TXT\n/EX\n");
    const std::string pending = scratch::contents(dir / "N0CALL.MOR");
    ASSERT_NE(pending.find("RIG100.2"), std::string::npos);
    settings("import = " + mail.string() + "\n");
    // Another server's message fills all but a few bytes of two pages.
    const std::string before =
        "SP N5CALL < WP\nWP Update\n" + std::string(2 * page - 40, 'w') + "\n/EX\n";
    put(mail, before);
    {
        std::ofstream out(full / "FILLER", std::ios::binary);
        const std::string block(page, 'f');
        while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {
        }
    }
    fs::resize_file(full / "FILLER", fs::file_size(full / "FILLER") / page * page);

    AdapterResult sent = message("SP MOD < N0CALL\nNEXT\n/EX\n");
    EXPECT_EQ(sent.status, 0);
    EXPECT_EQ(scratch::contents(mail), before);
    EXPECT_EQ(scratch::contents(dir / "N0CALL.MOR"), pending);
    EXPECT_NE(request_log().find("; the reply cannot be added to the import file " + mail.string() +
                                 " (No space left on device)"),
              std::string::npos)
        << request_log();

    // With room again, the same NEXT gets the part the caller never saw.
    fs::remove(full / "FILLER");
    message("SP MOD < N0CALL\nNEXT\n/EX\n");
    const std::string arrived = scratch::contents(mail);
    EXPECT_EQ(arrived.substr(0, before.size()), before);
    EXPECT_NE(arrived.find("SP N0CALL < MOD\nMOD: NEXT\n", before.size()), std::string::npos);
    EXPECT_NE(arrived.find("Part 2 of 3"), std::string::npos) << arrived;
    fs::remove_all(full);
}

}  // namespace
}  // namespace runs
