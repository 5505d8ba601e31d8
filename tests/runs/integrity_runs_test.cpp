// A binary whose authorship notice has been patched refuses to serve.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "runs/run_fixture.h"

namespace runs {
namespace {

namespace fs = std::filesystem;

// Copies the built program with one letter of its notice changed and runs the copy on an ordinary
// request, which must end with status 255 and a message on the screen, leaving no reply file.
class Integrity : public RunTest {};

TEST_F(Integrity, PatchedAuthorshipNoticeEndsTheRunBeforeAnyReply) {
    std::ifstream in(KELVANE_BINARY, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    std::string program = bytes.str();
    const std::string notice = "written by the Kelvane developers";
    std::size_t at = program.find(notice);
    ASSERT_NE(at, std::string::npos);
    program[at] = 'W';
    fs::path patched = dir.string() + ".patched";
    // The unnamed stream closes at the end of this statement; a file still open for writing could
    // not be executed.
    std::ofstream(patched, std::ios::binary) << program;
    fs::permissions(patched, fs::perms::owner_all);

    configure();
    ProgramResult result = run_program(patched.c_str(), {"@U123 <N0CALL> *I"});
    fs::remove(patched);
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.screen, "*** Kelvane *** Program damaged, authorship notice altered\r\n");
    EXPECT_FALSE(fs::exists(dir / "U123.OUT"));
}

}  // namespace
}  // namespace runs
