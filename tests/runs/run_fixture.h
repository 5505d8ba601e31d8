// Whole runs of the built binary as the host BBS makes them: a fresh spool
// directory with the files laid out, the program started there with a command
// tail, and everything it left read back byte for byte.
#pragma once

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace runs {

// Stands for the banner line in an expected reply: matched as a prefix.
inline const std::string banner =
    "\x01"
    "BANNER";
inline const std::string banner_prefix = "Kelvane V2.13E, Real time server";

// Lines joined with CR LF after each, as the program writes them.
std::string crlf(const std::vector<std::string>& lines);

// The lines of a followed by those of b.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b);

// The record that a trapped failure appends to ERROR.LOG: the error number,
// two empty lines, the file named last and 66 hyphens.
std::string error_record(int number, const std::string& last_opened);

// What the screen shows of a trapped failure: the report line, then the bell
// of the error record.
std::string trapped_screen(int number, const std::string& message);

// The database that RunTest::lay_rig_database lays out: a trail text, RIG100
// in three parts chained by continuation lines, RIG300 in one part. The parts
// as a reply carries them: a continuation line gains the blank that ends its
// last word.
namespace rig {
inline const std::string trail = "Good luck with the mod";
inline const std::vector<std::string> part1 = {"RIG 100 squelch mod, part 1",
                                               "Continued in RIG100.2 "};
inline const std::vector<std::string> part2 = {"Cut R12.", "continued in rig100.3 "};
inline const std::vector<std::string> part3 = {"Done, 73."};
inline const std::vector<std::string> rig300 = {"RIG 300 in one part"};
}  // namespace rig

struct RunResult {
    int status = -1;
    std::string screen;                        // what went to standard error
    std::map<std::string, std::string> files;  // every file left, by relative path
    bool has(const std::string& path) const { return files.count(path) != 0; }
    std::string file(const std::string& path) const;  // empty when absent
};

// The reply is exactly these lines, each ended by CR LF; `banner` stands for
// the banner line.
::testing::AssertionResult reply_is(const RunResult& result, const std::string& path,
                                    const std::vector<std::string>& lines);

// What a run of one of the other built programs gave.
struct ProgramResult {
    int status = -1;
    std::string output;  // standard output
    std::string screen;  // standard error
};

// Stands for a date and time "MM-DD-YYYY at HH:MM:SS" in an expected reply
// once the moments of the actual one are masked with it.
inline const std::string moment = "MM-DD-YYYY at HH:MM:SS";

// The result with every date and time in the file at `path` replaced by
// `moment`, for comparing a reply that carries them with reply_is.
RunResult with_moments_masked(RunResult result, const std::string& path);

// Whether the programs are built with the address or thread sanitizer, which
// cannot run under a memory limit.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool sanitized_build = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool sanitized_build = true;
#else
inline constexpr bool sanitized_build = false;
#endif
#else
inline constexpr bool sanitized_build = false;
#endif

// The exit status of a run whose user cannot reach the built program.
inline constexpr int unreachable_status = 125;

// What a started program finds beyond its arguments and environment, as
// hosts leave it: limits, a screen that is not a plain file, signals that
// are ignored, another user.
struct ChildSetup {
    // Resource limits (setrlimit), soft and hard alike.
    std::vector<std::pair<int, rlim_t>> limits;
    enum class Screen {
        file,         // standard error into a file, read back as the screen
        broken_pipe,  // a pipe whose reader has gone
        full_pipe,    // a full pipe whose reader is alive but never reads
        closed,       // no descriptor 2 at all
    };
    Screen screen = Screen::file;
    // Standard output a pipe whose reader has gone before the program
    // starts (a caller who went away), instead of what start_args says.
    bool output_broken_pipe = false;
    // Signals the program starts with ignored, as under nohup.
    std::vector<int> ignored_signals;
    // The user and group the program runs as; -1: the test's own. Taking
    // another one needs root. A user who cannot reach the built program (a
    // build under a home only root may enter) makes the run end with
    // unreachable_status.
    int user = -1;
    int group = -1;
    // The program may run on one processor only, so that its searches work
    // in its own thread alone, as on a host with a single processor.
    bool one_processor = false;
    // A run still going after this many seconds is killed, so that a run
    // that hangs fails its test instead of holding it; 0: no limit.
    int deadline_seconds = 0;
};

class RunTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Lays a file out with exactly these bytes (directories made as needed).
    void lay(const std::string& path, const std::string& bytes);
    // Lays a text file out, each line ended by CR LF.
    void lay(const std::string& path, const std::vector<std::string>& lines) {
        lay(path, crlf(lines));
    }
    void make_dir(const std::string& path);

    // Lays out KELVANE.CFG with the database in DB\ and the support files in
    // SUP\ (both made), and the given max files, next command and footer.
    void configure(const std::string& max_files = "40", const std::string& next_command = "",
                   const std::string& footer = "73 de N0CALL");

    // configure(), then the files of the rig database (see rig above).
    void lay_rig_database();

    // Starts the binary in the spool directory with the tail as its one
    // argument; `env` adds variables (NAME=VALUE).
    RunResult run(const std::string& tail, const std::vector<std::string>& env = {});
    // The same with the arguments as given.
    RunResult run_args(const std::vector<std::string>& args,
                       const std::vector<std::string>& env = {});
    // The same with the binary that has the fault hook compiled in; `env`
    // usually sets KELVANE_FAULT (see services/host.h).
    RunResult run_faulty(const std::string& tail, const std::vector<std::string>& env = {});
    // A run of `binary` with the tail as its one argument, set up as `setup`
    // says.
    RunResult run_set_up(const std::string& tail, const ChildSetup& setup,
                         const std::vector<std::string>& env = {},
                         const char* binary = KELVANE_BINARY);

    // A run started and not yet waited for.
    struct Started {
        int pid = -1;
        std::string screen_path;  // empty: the screen was not a file
        std::string output_path;  // where standard output went; empty: inherited
        int held_fd = -1;         // the reading end of a full pipe, kept until the run ends
        int deadline_seconds = 0;
    };
    // Starts a run in `spool` (the spool directory when empty) and returns at
    // once; many may run at the same time.
    Started start(const std::string& tail, const std::vector<std::string>& env = {},
                  const std::filesystem::path& spool = {}, const char* binary = KELVANE_BINARY);
    // Waits for a started run: its exit status and what went to the screen.
    // The files are not read; collect() does that once for many runs.
    RunResult wait_for(Started& started);
    // Reads every file below `spool` (the spool directory when empty).
    std::map<std::string, std::string> collect(const std::filesystem::path& spool = {}) const;
    // Every entry below the spool directory with its bytes ("(directory)"
    // for a directory), to see what a program changed and what it left.
    std::map<std::string, std::string> snapshot() const;

    // The names in a directory (no recursion), hidden ones included.
    static std::vector<std::string> listing(const std::filesystem::path& directory);

    // Starts another built program (such as kelvane-check) in the spool
    // directory with the arguments as given and no KELVANE_ variables.
    ProgramResult run_program(const char* binary, const std::vector<std::string>& args);

    Started start_args(const std::vector<std::string>& args, const std::vector<std::string>& env,
                       const std::filesystem::path& spool, const char* binary);
    // The same, with standard output kept in a file of its own when asked,
    // and the child set up as `setup` says. Every other way to start a
    // program comes here.
    Started start_args(const std::vector<std::string>& args, const std::vector<std::string>& env,
                       const std::filesystem::path& spool, const char* binary, bool capture_output,
                       const ChildSetup& setup = {});

    std::filesystem::path dir;     // the spool directory
    std::filesystem::path parent;  // the test's own directory that holds it
};

}  // namespace runs
