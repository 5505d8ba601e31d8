// Whole runs of tools/bbs-session: a request quoted as one argument, and the
// script installed beside kelvane and the example database.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runs/run_fixture.h"

namespace runs {
namespace {

namespace fs = std::filesystem;

// Digits hidden, so that two listings made a second apart compare equal.
std::string without_digits(std::string text) {
    for (char& c : text) {
        if (c >= '0' && c <= '9')
            c = '#';
    }
    return text;
}

class SessionRun : public RunTest {
  protected:
    // The script run by its full path with nothing but a plain PATH, so that
    // no kelvane is found there.
    ProgramResult session(const std::string& script, std::vector<std::string> args) {
        args.insert(args.begin(), {"-i", "PATH=/usr/bin:/bin", script});
        return run_program("/usr/bin/env", args);
    }
};

TEST_F(SessionRun, ARequestQuotedAsOneArgumentIsTheRequestTyped) {
    // Names the shell would put for RIG*.* if it expanded the pattern.
    lay("RIG1.X", "x");
    lay("RIG2.X", "x");
    const std::vector<std::string> options = {"--kelvane", KELVANE_BINARY, "--examples",
                                              KELVANE_EXAMPLES};
    auto with = [&](std::vector<std::string> request) {
        std::vector<std::string> args = options;
        args.insert(args.end(), request.begin(), request.end());
        return session(KELVANE_SESSION_SCRIPT, args);
    };
    ProgramResult words = with({"MOD", "W", "RIG*.*"});
    ProgramResult quoted = with({"MOD W RIG*.*"});
    ProgramResult spaced = with({"  mod   w  RIG*.*  "});
    EXPECT_EQ(words.status, 0) << words.screen;
    EXPECT_TRUE(
        words.output.starts_with("=== N0CALL: MOD W RIG*.*\n"
                                 "--- kelvane @U123 <N0CALL> *W RIG*.*\n"
                                 "Selected files in the Kelvane Database at "))
        << words.output;
    EXPECT_EQ(quoted.status, 0);
    EXPECT_EQ(without_digits(quoted.output), without_digits(words.output));
    EXPECT_EQ(without_digits(spaced.output), without_digits(words.output)
                                                 .replace(words.output.find("MOD W"), 5, "MOD w")
                                                 .replace(words.output.find("*W"), 2, "*w"));
}

TEST_F(SessionRun, InstalledItFindsTheKelvaneBesideIt) {
    fs::path bin = parent / "usr" / "bin";
    fs::create_directories(bin);
    fs::copy_file(KELVANE_SESSION_SCRIPT, bin / "bbs-session");
    fs::copy_file(KELVANE_BINARY, bin / "kelvane");
    ProgramResult result =
        session((bin / "bbs-session").string(), {"--examples", KELVANE_EXAMPLES, "MOD I"});
    EXPECT_EQ(result.status, 0) << result.screen;
    EXPECT_EQ(result.screen, "");
    EXPECT_TRUE(
        result.output.starts_with("=== N0CALL: MOD I\n"
                                  "--- kelvane @U123 <N0CALL> *I\n"
                                  "Your sysop  has provided this Real Time MODS server for your\n"))
        << result.output;
}

TEST_F(SessionRun, InstalledItFindsTheExampleDatabaseInTheDataOfItsPrefix) {
    // The prefix's own copy, told apart from any other by its sysop line.
    fs::path prefix = parent / "usr";
    fs::path bin = prefix / "bin";
    fs::path data = prefix / "share" / "kelvane" / "examples";
    fs::create_directories(bin);
    fs::create_directories(data.parent_path());
    fs::copy_file(KELVANE_SESSION_SCRIPT, bin / "bbs-session");
    fs::copy_file(KELVANE_BINARY, bin / "kelvane");
    fs::copy(KELVANE_EXAMPLES, data, fs::copy_options::recursive);
    std::ofstream(data / "SUPPORT" / "KELVANE.INF", std::ios::binary | std::ios::trunc)
        << crlf({"  Sysop N9PFX of the copy in this prefix"});
    ProgramResult result = session((bin / "bbs-session").string(), {"MOD I"});
    ProgramResult named =
        session((bin / "bbs-session").string(), {"--examples", data.string(), "MOD I"});
    EXPECT_EQ(result.status, 0) << result.screen;
    EXPECT_EQ(result.screen, "");
    EXPECT_EQ(named.status, 0) << named.screen;
    EXPECT_EQ(without_digits(result.output), without_digits(named.output));
    EXPECT_NE(result.output.find("\n  Sysop N9PFX of the copy in this prefix\n"), std::string::npos)
        << result.output;
}

}  // namespace
}  // namespace runs
