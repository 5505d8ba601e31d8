// One run of kelvane under a lock and a time limit, with stand-ins for the
// program (small shell scripts) where kelvane itself cannot fail that way.
#include "adapter/kelvane_run.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "services/host.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;

class KelvaneRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kelvane-run-XXXXXX").string();
        // mkdtemp writes the real name over the X's in place, so pattern must be a writable string
        // and is read only afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        spool = dir / "spool";
        fs::create_directory(spool);
    }
    void TearDown() override { fs::remove_all(dir); }

    // A stand-in for kelvane: a shell script run in the spool directory.
    std::string program(const std::string& body) {
        // The counter gives a new file name per script, so a test can use several without
        // overwriting one.
        fs::path path = dir / ("prog" + std::to_string(++programs));
        // The temporary stream is closed at the end of this statement, so the script is complete
        // on disk before it is started.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(path, fs::perms::owner_all);
        return path.string();
    }
    std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    KelvaneRun run(const std::string& prog, int limit = 5) {
        // The last two words show whether a shell gets hold of them: it would run the touch and
        // split "a b" in two.
        return run_kelvane(prog, spool.string(), "N0CALL",
                           {"@N0CALL", "<N0CALL>", "*READ", "$(touch X)", "a b"}, limit);
    }

    // Another process takes N0CALL's lock and keeps it for 3 seconds, or
    // until end_holder.
    void hold_lock_elsewhere(pid_t& holder) {
        HostLock held;
        ASSERT_EQ(host_lock(spool.string(), "N0CALL", 0, held), 0);
        holder = ::fork();
        if (holder == 0) {
            ::sleep(3);
            ::_exit(0);
        }
        host_close(held.fd);  // the child keeps the lock
        host_close(held.directory);
    }
    // Kills the holder, which leaves its lock file behind.
    static void end_holder(pid_t holder) {
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
    }

    fs::path dir, spool;
    int programs = 0;
};

TEST_F(KelvaneRunTest, PassesTheWordsAsArgumentsAndTakesTheReply) {
    // Prints its arguments with a '|' after each, then the working directory, so the reply shows
    // both where a word ends and where the program ran.
    KelvaneRun result = run(program(
        "printf '%s|' \"$@\" > N0CALL.OUT; printf '\\r\\nin %s\\r\\n' \"$(pwd)\" >> N0CALL.OUT; "
        "echo MORE > N0CALL.MOR"));
    ASSERT_EQ(result.outcome, RunOutcome::served);
    // canonical resolves symbolic links, since pwd may print the resolved path when the temporary
    // directory is reached through one.
    EXPECT_EQ(result.reply, "@N0CALL|<N0CALL>|*READ|$(touch X)|a b|\r\nin " +
                                fs::canonical(spool).string() + "\r\n");
    EXPECT_FALSE(fs::exists(spool / "X"));
    // The reply file is taken away, the more file stays for NEXT.
    EXPECT_FALSE(fs::exists(spool / "N0CALL.OUT"));
    EXPECT_EQ(read(spool / "N0CALL.MOR"), "MORE\n");
}

TEST_F(KelvaneRunTest, TellsEachFailureApart) {
    KelvaneRun bad =
        run(program("echo 'File not found in module KELVANE at open_file' >&2; exit 255"));
    EXPECT_EQ(bad.outcome, RunOutcome::bad_status);
    EXPECT_EQ(bad.status, 255);
    EXPECT_EQ(bad.screen, "File not found in module KELVANE at open_file");
    EXPECT_EQ(run_status(bad, "k", 5),
              "failed: kelvane ended with status 255: File not found in module KELVANE at "
              "open_file");

    KelvaneRun none = run(program("exit 0"));
    EXPECT_EQ(none.outcome, RunOutcome::no_reply);
    EXPECT_EQ(run_status(none, "k", 5), "failed: kelvane left no reply");

    KelvaneRun killed = run(program("echo x > N0CALL.OUT; kill -9 $$"));
    EXPECT_EQ(killed.outcome, RunOutcome::bad_status);
    EXPECT_EQ(killed.status, 128 + 9);
    EXPECT_FALSE(fs::exists(spool / "N0CALL.OUT"));

    std::string missing = (dir / "no-kelvane").string();
    KelvaneRun absent = run(missing);
    EXPECT_EQ(absent.outcome, RunOutcome::not_started);
    EXPECT_EQ(run_status(absent, missing, 5),
              "failed: " + missing + " cannot be started (No such file or directory)");

    // A relative name would be found in the spool directory, where anyone
    // who can write there could plant it: it never runs.
    std::ofstream(spool / "kelvane") << "#!/bin/sh\ntouch PLANTED\n";
    fs::permissions(spool / "kelvane", fs::perms::owner_all);
    for (const char* name : {"kelvane", "./kelvane"}) {
        KelvaneRun relative = run(name);
        EXPECT_EQ(relative.outcome, RunOutcome::not_started) << name;
        EXPECT_FALSE(fs::exists(spool / "PLANTED")) << name;
    }
}

void ignore_signal(int) {}

// Kelvane starts with the signals as the adapter left them for it: none held
// back while it starts, and a handler of the adapter's is no handler of its.
TEST_F(KelvaneRunTest, StartsWithTheSignalsAsTheAdapterLeftThem) {
    struct sigaction caught {};
    caught.sa_handler = ignore_signal;
    sigemptyset(&caught.sa_mask);
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGUSR1, &caught, &before), 0);
    KelvaneRun signalled = run(program("echo x > N0CALL.OUT; kill -USR1 $$; echo y >> N0CALL.OUT"));
    ::sigaction(SIGUSR1, &before, nullptr);
    EXPECT_EQ(signalled.outcome, RunOutcome::bad_status);
    EXPECT_EQ(signalled.status, 128 + SIGUSR1);
}

// Only the first line of what kelvane wrote to its screen goes into the
// status line.
TEST_F(KelvaneRunTest, StatusKeepsTheFirstLineOfTheScreen) {
    KelvaneRun bad =
        run(program("printf '\\r\\nFirst line\\r\\nSecond line\\r\\n\\a' >&2; exit 255"));
    EXPECT_EQ(bad.screen, "First line");
    EXPECT_EQ(run_status(bad, "k", 5), "failed: kelvane ended with status 255: First line");
}

// The limit is in seconds: a run of half a second under a limit of one is
// served.
TEST_F(KelvaneRunTest, ARunWithinTheTimeLimitIsServed) {
    KelvaneRun quick = run(program("sleep 0.5; echo done > N0CALL.OUT"), 1);
    EXPECT_EQ(quick.outcome, RunOutcome::served);
    EXPECT_EQ(quick.reply, "done\n");
}

TEST_F(KelvaneRunTest, StopsARunPastTheTimeLimit) {
    // exec puts sleep in the place of the shell, so the process that is stopped is the sleeping
    // one and no child of it runs on.
    KelvaneRun slow = run(program("echo partial > N0CALL.OUT; exec sleep 30"), 1);
    EXPECT_EQ(slow.outcome, RunOutcome::time_limit);
    EXPECT_EQ(run_status(slow, "k", 1),
              "failed: kelvane ran past the time limit of 1 s and was stopped");
    EXPECT_FALSE(fs::exists(spool / "N0CALL.OUT"));
}

TEST_F(KelvaneRunTest, WhatTheUserTypesMayStopTheRun) {
    // The user's input: a line typed ahead, then Ctrl-C; the run is stopped
    // at once, long before its time limit, and leaves no reply.
    int typed[2];
    ASSERT_EQ(::pipe(typed), 0);
    ASSERT_EQ(::write(typed[1], "NEXT\r\x03", 6), 6);
    std::string seen;
    InputWatch watch;
    watch.fd = typed[0];
    watch.take = [&](std::string_view bytes) {
        seen += bytes;
        watch.why = "the user typed Ctrl-C";
        return bytes.find('\x03') != std::string_view::npos;
    };
    KelvaneRun stopped = run_kelvane(program("echo partial > N0CALL.OUT; exec sleep 30"),
                                     spool.string(), "N0CALL", {"@N0CALL"}, 30, &watch);
    EXPECT_EQ(stopped.outcome, RunOutcome::stopped);
    EXPECT_EQ(run_status(stopped, "k", 30), "stopped: the user typed Ctrl-C");
    EXPECT_EQ(seen, "NEXT\r\x03");
    EXPECT_FALSE(fs::exists(spool / "N0CALL.OUT"));

    // Input that ends without asking for a stop leaves the run alone.
    ASSERT_EQ(::write(typed[1], "I\r", 2), 2);
    ::close(typed[1]);
    seen.clear();
    int ends = 0;
    watch.take = [&](std::string_view bytes) {
        seen += bytes;
        ends += bytes.empty() ? 1 : 0;
        return false;
    };
    KelvaneRun served = run_kelvane(program("sleep 0.2; echo done > N0CALL.OUT"), spool.string(),
                                    "N0CALL", {"@N0CALL"}, 30, &watch);
    EXPECT_EQ(served.outcome, RunOutcome::served);
    EXPECT_EQ(served.reply, "done\n");
    EXPECT_EQ(seen, "I\r");
    EXPECT_EQ(ends, 1);  // the end is told once, then no longer watched
    ::close(typed[0]);
}

TEST_F(KelvaneRunTest, OneCallerWaitsForHisOwnEarlierRequest) {
    // Another process holds the caller's lock; the run waits for it, then
    // gives up at the time limit.
    pid_t holder = -1;
    ASSERT_NO_FATAL_FAILURE(hold_lock_elsewhere(holder));
    KelvaneRun busy = run(program("echo x > N0CALL.OUT"), 1);
    EXPECT_EQ(busy.outcome, RunOutcome::busy);
    // Another caller is never held up by it.
    KelvaneRun other =
        run_kelvane(program("echo y > N2CALL.OUT"), spool.string(), "N2CALL", {"@N2CALL"}, 1);
    EXPECT_EQ(other.outcome, RunOutcome::served);
    // The lock file that a killed holder left is taken over, and removed
    // when the run is done.
    end_holder(holder);
    ASSERT_TRUE(fs::exists(spool / ".N0CALL.lock"));
    KelvaneRun again = run(program("echo z > N0CALL.OUT"), 1);
    EXPECT_EQ(again.outcome, RunOutcome::served);
    EXPECT_FALSE(fs::exists(spool / ".N0CALL.lock"));
    EXPECT_FALSE(fs::exists(spool / ".N2CALL.lock"));
}

TEST_F(KelvaneRunTest, AReplyThatDidNotArriveLeavesTheMoreFileAsItWas) {
    const std::string moves_on =
        program("echo reply > N0CALL.OUT; printf 'N0CALL\\r\\nRIG100.3\\r\\n' > N0CALL.MOR");
    const std::string old_part = "N0CALL\r\nRIG100.2\r\n";
    struct Case {
        const char* name;
        bool before;       // a more file before the run
        bool arrived;      // what the delivery says
        std::string left;  // the more file after; empty: none
    };
    const std::string new_part = "N0CALL\r\nRIG100.3\r\n";
    for (const Case& c : {Case{"arrived", true, true, new_part},
                          Case{"lost, with a pending part before", true, false, old_part},
                          Case{"lost, with none before", false, false, ""}}) {
        SCOPED_TRACE(c.name);
        fs::remove(spool / "N0CALL.MOR");
        if (c.before) {
            std::ofstream(spool / "N0CALL.MOR", std::ios::binary) << old_part;
            fs::permissions(spool / "N0CALL.MOR", fs::perms(0640));
        }
        int delivered = 0;
        KelvaneRun result = run_kelvane(moves_on, spool.string(), "N0CALL", {"@N0CALL"}, 5, nullptr,
                                        [&](const KelvaneRun& r) {
                                            ++delivered;
                                            EXPECT_EQ(r.reply, "reply\n");
                                            return c.arrived;
                                        });
        EXPECT_EQ(delivered, 1);
        EXPECT_EQ(result.outcome, RunOutcome::served);
        if (c.left.empty()) {
            EXPECT_FALSE(fs::exists(spool / "N0CALL.MOR"));
        } else {
            EXPECT_EQ(read(spool / "N0CALL.MOR"), c.left);
        }
        if (c.before && !c.arrived) {
            EXPECT_EQ(fs::status(spool / "N0CALL.MOR").permissions(), fs::perms(0640));
        }
        // No temporary is left behind.
        for (const auto& entry : fs::directory_iterator(spool))
            EXPECT_EQ(entry.path().filename().string().rfind(".N0CALL.MOR", 0), std::string::npos)
                << entry.path();
    }
    // A more file that is a link is no pending part of the caller's: it is
    // never written through, nor put back.
    fs::remove(spool / "N0CALL.MOR");
    std::ofstream(dir / "elsewhere") << "precious";
    fs::create_symlink(dir / "elsewhere", spool / "N0CALL.MOR");
    run_kelvane(program("echo reply > N0CALL.OUT"), spool.string(), "N0CALL", {"@N0CALL"}, 5,
                nullptr, [](const KelvaneRun&) { return false; });
    EXPECT_TRUE(fs::is_symlink(spool / "N0CALL.MOR"));
    EXPECT_EQ(read(dir / "elsewhere"), "precious");
    // A run that never took the lock still delivers its answer.
    pid_t holder = -1;
    ASSERT_NO_FATAL_FAILURE(hold_lock_elsewhere(holder));
    int delivered = 0;
    run_kelvane(moves_on, spool.string(), "N0CALL", {"@N0CALL"}, 1, nullptr,
                [&](const KelvaneRun& r) {
                    ++delivered;
                    EXPECT_EQ(r.outcome, RunOutcome::busy);
                    return true;
                });
    EXPECT_EQ(delivered, 1);
    end_holder(holder);
}

// Stand-ins for kelvane's own run, as the adapter carries it: each runs in
// the child with the spool directory as its current directory.

// Writes its arguments and where it runs to the reply file, and what it
// reads on standard input.
int writes_its_arguments(int argc, const char* const* argv) {
    std::ofstream out("N0CALL.OUT", std::ios::binary);
    for (int i = 0; i < argc; ++i)
        out << argv[i] << '|';
    char here[4096];
    out << "\r\nin " << (::getcwd(here, sizeof here) != nullptr ? here : "?") << "\r\n";
    char byte = 0;
    out << "input: " << ::read(0, &byte, 1) << " group: " << (::getpgrp() == ::getpid()) << "\r\n";
    return 0;
}

int fails_before_serving(int, const char* const*) {
    const char screen[] = "\r\nFile not found in module KELVANE at open_file\r\nmore\r\n";
    if (::write(1, "not the screen\n", 15) != 15 || ::write(2, screen, sizeof screen - 1) < 0)
        return 254;
    return 255;
}

// Leaves work running in its group and waits for it past any time limit.
int outlives_the_limit(int, const char* const*) {
    pid_t work = ::fork();
    if (work == 0) {
        ::sleep(30);
        ::_exit(0);
    }
    std::ofstream("work.pid") << work << '\n';
    ::waitpid(work, nullptr, 0);
    return 0;
}

int raises_sigusr1(int, const char* const*) {
    std::ofstream("N0CALL.OUT") << "x\n";
    ::raise(SIGUSR1);
    return 0;
}

int throws_out(int, const char* const*) {
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    std::ofstream("N0CALL.OUT") << "x\n";
    throw std::runtime_error("not caught by the run");
}

// The run carried by the adapter is told apart as a started one is: its
// arguments, directory, reply, screen line, exit status, time limit and
// signals, each as host_start_program gives them to a started kelvane.
TEST_F(KelvaneRunTest, AnOwnRunInAChildIsServedAsAStartedOne) {
    const std::vector<std::string> words{"@N0CALL", "<N0CALL>", "*READ", "$(touch X)", "a b"};
    auto own = [&](ProgramEntry entry, int limit = 5) {
        return run_kelvane(KelvaneProgram("/usr/bin/kelvane", entry), spool.string(), "N0CALL",
                           words, limit);
    };
    KelvaneRun served = own(writes_its_arguments);
    ASSERT_EQ(served.outcome, RunOutcome::served);
    EXPECT_EQ(served.reply, "/usr/bin/kelvane|@N0CALL|<N0CALL>|*READ|$(touch X)|a b|\r\nin " +
                                fs::canonical(spool).string() + "\r\ninput: 0 group: 1\r\n");
    EXPECT_FALSE(fs::exists(spool / "N0CALL.OUT"));

    KelvaneRun bad = own(fails_before_serving);
    EXPECT_EQ(bad.outcome, RunOutcome::bad_status);
    EXPECT_EQ(bad.status, 255);
    EXPECT_EQ(bad.screen, "File not found in module KELVANE at open_file");

    // What the run started in its group ends with it at the time limit.
    KelvaneRun slow = own(outlives_the_limit, 1);
    EXPECT_EQ(slow.outcome, RunOutcome::time_limit);
    int work = 0;
    std::ifstream(spool / "work.pid") >> work;
    ASSERT_GT(work, 0);
    // Gone, or a zombie that nobody waits for any more.
    bool gone = false;
    for (int tries = 0; tries < 300 && !gone; ++tries) {
        std::string stat = read("/proc/" + std::to_string(work) + "/stat");
        std::size_t close = stat.rfind(')');
        gone = stat.empty() ||
               (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z');
        if (!gone)
            ::usleep(10000);
    }
    EXPECT_TRUE(gone) << "the run's own child " << work << " outlived the time limit";
    if (!gone)
        ::kill(work, SIGKILL);

    // A handler of the adapter's is no handler of the run's; an exception
    // that leaves the run ends it as it ends a program, unwinding nothing
    // of the adapter's own (its lock file stays until the adapter is done).
    struct sigaction caught {};
    caught.sa_handler = ignore_signal;
    sigemptyset(&caught.sa_mask);
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGUSR1, &caught, &before), 0);
    KelvaneRun signalled = own(raises_sigusr1);
    ::sigaction(SIGUSR1, &before, nullptr);
    EXPECT_EQ(signalled.outcome, RunOutcome::bad_status);
    EXPECT_EQ(signalled.status, 128 + SIGUSR1);
    bool lock_held_meanwhile = false;
    KelvaneRun thrown = run_kelvane(KelvaneProgram("/usr/bin/kelvane", throws_out), spool.string(),
                                    "N0CALL", words, 5, nullptr, [&](const KelvaneRun&) {
                                        lock_held_meanwhile = fs::exists(spool / ".N0CALL.lock");
                                        return true;
                                    });
    EXPECT_EQ(thrown.outcome, RunOutcome::bad_status);
    EXPECT_EQ(thrown.status, 128 + SIGABRT);
    EXPECT_TRUE(lock_held_meanwhile);
    EXPECT_FALSE(fs::exists(spool / ".N0CALL.lock"));

    // Not started where the directory cannot be entered, as a program.
    int pid = 0;
    EXPECT_EQ(host_start_entry(writes_its_arguments, "/usr/bin/kelvane", {},
                               (dir / "no-spool").string(), -1, pid),
              ENOENT);
    EXPECT_EQ(pid, -1);
}

TEST_F(KelvaneRunTest, OnlyTheKelvaneBesideTheAdapterIsItsOwn) {
    const std::string self = "/usr/bin/kelvane-fbb";
    struct Case {
        const char* program;
        bool own;
    };
    for (const Case& c : {Case{"/usr/bin/kelvane", true}, Case{"/usr/local/bin/kelvane", false},
                          Case{"/usr/bin/kelvane-wrapper", false},
                          Case{"/usr/bin/./kelvane", false}, Case{"kelvane", false}}) {
        EXPECT_EQ(is_own_kelvane(c.program, self), c.own) << c.program;
    }
    EXPECT_FALSE(is_own_kelvane("/usr/bin/kelvane", ""));
}

TEST_F(KelvaneRunTest, FindsKelvaneBesideItselfElseOnThePath) {
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "path");
    std::string self = (dir / "bin" / "kelvane-fbb").string();
    EXPECT_EQ(find_kelvane("/opt/kelvane", self, std::nullopt), "/opt/kelvane");
    // Nothing anywhere: the place beside it, so that the failure names it.
    EXPECT_EQ(find_kelvane("", self, std::string((dir / "path").string())),
              (dir / "bin" / "kelvane").string());
    std::ofstream(dir / "path" / "kelvane") << "#!/bin/sh\n";
    fs::permissions(dir / "path" / "kelvane", fs::perms::owner_all);
    EXPECT_EQ(find_kelvane("", self, std::string("relative:" + (dir / "path").string())),
              (dir / "path" / "kelvane").string());
    // Relative entries, the empty one among them, would be taken in the
    // current directory: they are passed over, whatever they hold.
    const fs::path here = fs::current_path();
    fs::create_directories(dir / "relative");
    for (const fs::path& planted : {dir / "kelvane", dir / "relative" / "kelvane"}) {
        std::ofstream(planted) << "#!/bin/sh\n";
        fs::permissions(planted, fs::perms::owner_all);
    }
    fs::current_path(dir);
    std::string found =
        find_kelvane("", self, std::string(":.:relative:" + (dir / "path").string()));
    fs::current_path(here);
    EXPECT_EQ(found, (dir / "path" / "kelvane").string());
    std::ofstream(dir / "bin" / "kelvane") << "#!/bin/sh\n";
    fs::permissions(dir / "bin" / "kelvane", fs::perms::owner_all);
    EXPECT_EQ(find_kelvane("", self, std::string((dir / "path").string())),
              (dir / "bin" / "kelvane").string());
}

}  // namespace
}  // namespace kelvane
