/*
 * Runs a program in a fresh spool directory and gives back its exit status, its screen and the
 * files it left. A run goes through fixed steps: start_args prepares everything and forks,
 * wait_for reaps the child and reads its screen, and collect reads the spool directory after that.
 * A Started carries the process id, the capture paths and a held pipe end between the first two
 * steps, so it must reach wait_for. The capture files lie in parent, beside dir, which keeps them
 * out of what collect returns. The free functions build expected texts and compare replies byte
 * for byte, apart from the banner line.
 */
#include "runs/run_fixture.h"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "scratch.h"

extern char** environ;

namespace runs {

namespace fs = std::filesystem;

std::string crlf(const std::vector<std::string>& lines) {
    return scratch::crlf(lines);
}

std::string trapped_screen(int number, const std::string& message) {
    return "Execution Error # " + std::to_string(number) + "  " + message + "\r\n\a";
}

// Argument-dependent lookup searches only std for two vectors of strings, so this operator is
// found by code inside namespace runs; code elsewhere needs a using declaration.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string error_record(int number, const std::string& last_opened) {
    return crlf({"*** Kelvane *** Execution error # " + std::to_string(number), "", "",
                 "Last file opened " + last_opened, std::string(66, '-')});
}

// An absent file and an empty one both give an empty string; has() tells them apart.
std::string RunResult::file(const std::string& path) const {
    auto it = files.find(path);
    return it == files.end() ? std::string() : it->second;
}

::testing::AssertionResult reply_is(const RunResult& result, const std::string& path,
                                    const std::vector<std::string>& lines) {
    if (!result.has(path)) {
        return ::testing::AssertionFailure()
               << path << " was not written (exit status " << result.status
               << ", screen: " << scratch::printable(result.screen) << ")";
    }
    const std::string actual = result.file(path);
    std::string expected;
    // Offset in actual where the next expected line must begin. It advances by the expected length
    // even after a mismatch, so it can pass the end of actual; the checks against actual.size()
    // keep substr and compare from throwing std::out_of_range.
    std::size_t at = 0;
    bool same = true;
    for (const std::string& line : lines) {
        if (line == banner && at >= actual.size()) {
            same = false;
            expected += banner_prefix + "...\r\n";
        } else if (line == banner) {
            std::size_t end = actual.find("\r\n", at);
            std::string got =
                end == std::string::npos ? actual.substr(at) : actual.substr(at, end - at);
            if (got.rfind(banner_prefix, 0) != 0)
                same = false;
            // A banner that matched is copied from the reply, so the printed texts do not differ
            // there. Once anything has failed, the bare prefix with dots stands in.
            expected += (same ? got : banner_prefix + "...") + "\r\n";
            at = end == std::string::npos ? actual.size() : end + 2;
        } else {
            expected += line + "\r\n";
            if (at > actual.size() || actual.compare(at, line.size() + 2, line + "\r\n") != 0)
                same = false;
            at += line.size() + 2;
        }
    }
    // Bytes left over after the last expected line also fail. For the lines "A" and "BC", at ends
    // at 3 + 4 = 7, so a reply of 8 bytes differs even if its first 7 match.
    if (same && at == actual.size())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << path << " differs.\n--- expected:\n"
                                         << scratch::printable(expected) << "\n--- actual:\n"
                                         << scratch::printable(actual);
}

RunResult with_moments_masked(RunResult result, const std::string& path) {
    // find() rather than operator[] keeps an absent file absent, so that reply_is still reports it
    // as not written.
    auto it = result.files.find(path);
    if (it != result.files.end())
        it->second = scratch::mask_moments(it->second, moment);
    return result;
}

void RunTest::SetUp() {
    // The spool directory lies in a directory of the test's own, so that a
    // test can see everything a run leaves beside the spool directory too.
    parent = scratch::make_directory("run");
    // A fatal assertion leaves SetUp here. With an empty parent, dir would become the relative
    // path SPOOL under the runner's own working directory.
    ASSERT_FALSE(parent.empty());
    dir = parent / "SPOOL";
    fs::create_directory(dir);
}

void RunTest::TearDown() {
    std::error_code ignored;
    fs::remove_all(parent, ignored);
}

void RunTest::lay(const std::string& path, const std::string& bytes) {
    scratch::put(dir / path, bytes);
}

void RunTest::make_dir(const std::string& path) {
    fs::create_directories(dir / path);
}

void RunTest::configure(const std::string& max_files, const std::string& next_command,
                        const std::string& footer) {
    make_dir("DB");
    make_dir("SUP");
    lay("KELVANE.CFG",
        std::vector<std::string>{"Test Site", "DB\\", "SUP\\", max_files, next_command, footer});
}

void RunTest::lay_rig_database() {
    configure();
    // The continuation lines as the sysop wrote them, without the blank.
    auto as_laid = [](std::vector<std::string> part) {
        // Works on a copy, so the rig constants keep their blank for comparing replies: "Continued
        // in RIG100.2 " is laid as "Continued in RIG100.2". The part and its last line must not be
        // empty, since back() is called on both.
        if (part.back().back() == ' ')
            part.back().pop_back();
        return part;
    };
    // Naming the vector type selects the overload of lay that ends lines with CR LF; one string in
    // bare braces would also fit the overload for raw bytes.
    lay("SUP/KELVANE.TRL", std::vector<std::string>{rig::trail});
    lay("DB/RIG100.TXT", as_laid(rig::part1));
    lay("DB/RIG100.2", as_laid(rig::part2));
    lay("DB/RIG100.3", rig::part3);
    lay("DB/RIG300.TXT", rig::rig300);
}

RunResult RunTest::run(const std::string& tail, const std::vector<std::string>& env) {
    // No shell takes part in the start, so blanks, < and * in the tail reach the program unchanged
    // within a single argument.
    return run_args({tail}, env);
}

RunResult RunTest::run_args(const std::vector<std::string>& args,
                            const std::vector<std::string>& env) {
    Started started = start_args(args, env, dir, KELVANE_BINARY);
    RunResult result = wait_for(started);
    result.files = collect();
    return result;
}

RunResult RunTest::run_faulty(const std::string& tail, const std::vector<std::string>& env) {
    Started started = start_args({tail}, env, dir, KELVANE_FAULTS_BINARY);
    RunResult result = wait_for(started);
    result.files = collect();
    return result;
}

RunResult RunTest::run_set_up(const std::string& tail, const ChildSetup& setup,
                              const std::vector<std::string>& env, const char* binary) {
    Started started = start_args({tail}, env, dir, binary, false, setup);
    RunResult result = wait_for(started);
    result.files = collect();
    return result;
}

RunTest::Started RunTest::start(const std::string& tail, const std::vector<std::string>& env,
                                const fs::path& spool, const char* binary) {
    return start_args({tail}, env, spool.empty() ? dir : spool, binary);
}

RunTest::Started RunTest::start_args(const std::vector<std::string>& args,
                                     const std::vector<std::string>& env, const fs::path& spool,
                                     const char* binary) {
    return start_args(args, env, spool, binary, false);
}

RunTest::Started RunTest::start_args(const std::vector<std::string>& args,
                                     const std::vector<std::string>& env, const fs::path& spool,
                                     const char* binary, bool capture_output,
                                     const ChildSetup& setup) {
    // Shared by all threads that start runs, so that runs going at the same time within one test
    // get different capture file names.
    static std::atomic<int> serial{0};
    Started started;
    const std::string number = std::to_string(++serial);
    if (setup.screen == ChildSetup::Screen::file)
        started.screen_path = (parent / ("screen" + number)).string();
    if (capture_output)
        started.output_path = (parent / ("output" + number)).string();
    started.deadline_seconds = setup.deadline_seconds;
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        // KELVANE_ variables of the test runner are dropped, so only those passed in env reach the
        // program. Other names are not replaced: one given in env that is also inherited appears
        // twice.
        if (std::strncmp(*e, "KELVANE_", 8) != 0)
            environment.emplace_back(*e);
    }
    for (const std::string& extra : env)
        environment.push_back(extra);

    // A screen that is a pipe: the writing end goes to the child. A broken
    // pipe has lost its reader before the child starts; a full one is filled
    // to the brim, and its reader stays open and idle until the run ends.
    int screen_pipe[2] = {-1, -1};
    if (setup.screen == ChildSetup::Screen::broken_pipe ||
        setup.screen == ChildSetup::Screen::full_pipe) {
        // Close-on-exec keeps these ends out of programs that other threads start meanwhile. The
        // copy that dup2 makes in the child does not carry the flag and so stays open across
        // execve.
        EXPECT_EQ(::pipe2(screen_pipe, O_CLOEXEC), 0);
        if (setup.screen == ChildSetup::Screen::broken_pipe) {
            ::close(screen_pipe[0]);
        } else {
            started.held_fd = screen_pipe[0];
            // Nobody reads this pipe, so a blocking write would hang the test once it is full. The
            // status flags belong to the open pipe end, which the child shares, hence they are
            // saved here and put back after filling.
            int flags = ::fcntl(screen_pipe[1], F_GETFL);
            ::fcntl(screen_pipe[1], F_SETFL, flags | O_NONBLOCK);
            const std::string block(4096, 'x');
            while (::write(screen_pipe[1], block.data(), block.size()) > 0) {
            }
            // A non-blocking write of 4096 bytes can be refused while a smaller space is still
            // free. Single bytes use up that rest, so that even a one-byte write by the program
            // blocks.
            while (::write(screen_pipe[1], block.data(), 1) > 0) {
            }
            ::fcntl(screen_pipe[1], F_SETFL, flags);  // the child blocks as on any pipe
        }
    }

    int output_pipe[2] = {-1, -1};
    if (setup.output_broken_pipe) {
        EXPECT_EQ(::pipe2(output_pipe, O_CLOEXEC), 0);
        ::close(output_pipe[0]);
    }

    // Everything the child needs is made before the fork: tests start runs
    // from several threads, and a forked child must not allocate.
    std::vector<char*> argv{const_cast<char*>(binary)};
    // These pointers borrow from args, as those in envp do from environment; neither may be
    // changed before the fork.
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string spool_path = spool.string();
    const char* screen_path = started.screen_path.empty() ? nullptr : started.screen_path.c_str();
    const char* output_path = started.output_path.empty() ? nullptr : started.output_path.c_str();
    const int screen_end = screen_pipe[1];
    const int output_end = output_pipe[1];

    pid_t pid = ::fork();
    if (pid == 0) {
        // Status 127 stands for a set-up step that failed or an execve that did not succeed. _exit
        // leaves without running the exit handlers or flushing the stdio buffers copied from the
        // test runner.
        if (::chdir(spool_path.c_str()) != 0)
            ::_exit(127);
        if (screen_path != nullptr) {
            int screen = ::open(screen_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (screen < 0 || ::dup2(screen, 2) < 0)
                ::_exit(127);
        } else if (screen_end >= 0) {
            if (::dup2(screen_end, 2) < 0)
                ::_exit(127);
        } else {
            ::close(2);
        }
        // The broken pipe wins over a capture file; with neither, the program writes to the test
        // runner's own standard output.
        if (output_end >= 0) {
            if (::dup2(output_end, 1) < 0)
                ::_exit(127);
        } else if (output_path != nullptr) {
            int output = ::open(output_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (output < 0 || ::dup2(output, 1) < 0)
                ::_exit(127);
        }
        int nothing = ::open("/dev/null", O_RDONLY);
        if (nothing >= 0)
            ::dup2(nothing, 0);
        if (setup.one_processor) {
            cpu_set_t allowed;
            CPU_ZERO(&allowed);
            if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0)
                ::_exit(127);
            int first = 0;
            // Takes the lowest processor the test itself may use, since processor 0 may be outside
            // the allowed set: with 2 and 3 allowed, the mask becomes 2 alone. The mask survives
            // execve.
            while (!CPU_ISSET(first, &allowed))
                ++first;
            CPU_ZERO(&allowed);
            CPU_SET(first, &allowed);
            if (::sched_setaffinity(0, sizeof allowed, &allowed) != 0)
                ::_exit(127);
        }
        // Set after the redirections, so that a low limit on open files does not stop the opens
        // above.
        for (const auto& [resource, value] : setup.limits) {
            rlimit limit{value, value};
            if (::setrlimit(resource, &limit) != 0)
                ::_exit(127);
        }
        // The program starts as the host BBS starts it, whatever the test
        // runner was started under (nohup ignores SIGHUP): the stop signals
        // at their default, but for those the test ignores.
        for (int signal : {SIGHUP, SIGINT, SIGTERM})
            ::signal(signal, SIG_DFL);
        // Must follow the reset to default, or a stop signal listed here would not stay ignored.
        // An ignored signal remains ignored across execve.
        for (int signal : setup.ignored_signals)
            ::signal(signal, SIG_IGN);
        // The groups go before the user, because after setuid to an ordinary user the process may
        // no longer change them.
        if (setup.group >= 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(static_cast<gid_t>(setup.group)) != 0)
                ::_exit(127);
        }
        if (setup.user >= 0 && ::setuid(static_cast<uid_t>(setup.user)) != 0)
            ::_exit(127);
        // Checked as the new user, so that a test can tell a program out of that user's reach from
        // other failures, which give 127.
        if (setup.user >= 0 && ::access(binary, X_OK) != 0)
            ::_exit(unreachable_status);
        ::execve(binary, argv.data(), envp.data());
        ::_exit(127);
    }
    if (screen_end >= 0)
        ::close(screen_end);
    if (output_end >= 0)
        ::close(output_end);
    // If fork failed, this is -1; wait_for then waits for nothing and leaves the status at -1.
    started.pid = pid;
    return started;
}

RunResult RunTest::wait_for(Started& started) {
    RunResult result;
    int status = 0;
    bool ended = false;
    if (started.pid > 0 && started.deadline_seconds > 0) {
        // The time counts from this call, not from the start of the run. The steady clock is not
        // moved by changes to the system time.
        auto deadline =
            std::chrono::steady_clock::now() + std::chrono::seconds(started.deadline_seconds);
        for (;;) {
            pid_t got = ::waitpid(started.pid, &status, WNOHANG);
            if (got == started.pid) {
                ended = true;
                break;
            }
            if (got < 0 && errno != EINTR)
                break;
            // Tested only after waitpid has found the run still going, so a run that has already
            // ended is not killed. A killed one is reaped, but ended stays false and its status is
            // reported as -1.
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the run did not end within " << started.deadline_seconds
                              << " seconds and was killed";
                ::kill(started.pid, SIGKILL);
                ::waitpid(started.pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    } else if (started.pid > 0) {
        ended = ::waitpid(started.pid, &status, 0) == started.pid;
    }
    if (ended) {
        // A run ended by a signal gives 128 plus its number, as shells report it: SIGKILL, 9,
        // gives 137.
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // The system may reuse the number once the child is reaped, so a second call must not wait for
    // it or kill it.
    started.pid = -1;
    // Held until now because closing the reader earlier would turn the full pipe into a broken
    // one, and a blocked write would fail instead of waiting.
    if (started.held_fd >= 0) {
        ::close(started.held_fd);
        started.held_fd = -1;
    }
    if (!started.screen_path.empty()) {
        result.screen = scratch::contents(started.screen_path);
        fs::remove(started.screen_path);
    }
    return result;
}

std::map<std::string, std::string> RunTest::collect(const fs::path& spool) const {
    const fs::path& top = spool.empty() ? dir : spool;
    std::map<std::string, std::string> files;
    // A directory the run may not read (a test of the kernel saying no) is
    // passed over.
    // A file that a run still going removes meanwhile (its lock) is passed
    // over too: the path is made relative without looking it up again.
    for (const auto& entry :
         fs::recursive_directory_iterator(top, fs::directory_options::skip_permission_denied)) {
        std::error_code gone;
        if (entry.is_regular_file(gone)) {
            // Keys are relative to top with forward slashes, such as DB/RIG100.TXT, the form that
            // has() and file() look up.
            files[entry.path().lexically_relative(top).generic_string()] =
                scratch::contents(entry.path());
        }
    }
    return files;
}

std::map<std::string, std::string> RunTest::snapshot() const {
    std::map<std::string, std::string> entries;
    // Unlike collect, this throws on a directory it may not read or an entry that vanishes, so
    // call it when no run is changing the tree.
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        entries[fs::relative(entry.path(), dir).generic_string()] =
            entry.is_regular_file() ? scratch::contents(entry.path()) : std::string("(directory)");
    }
    return entries;
}

std::vector<std::string> RunTest::listing(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    // A directory iterator promises no order; sorting makes listings comparable.
    std::sort(names.begin(), names.end());
    return names;
}

ProgramResult RunTest::run_program(const char* binary, const std::vector<std::string>& args) {
    Started started = start_args(args, {}, dir, binary, true);
    RunResult run = wait_for(started);
    ProgramResult result;
    result.status = run.status;
    result.screen = run.screen;
    // wait_for reads and removes the screen file but leaves the output file, so it is read here
    // once the program has ended.
    result.output = scratch::contents(started.output_path);
    fs::remove(started.output_path);
    return result;
}

}  // namespace runs
