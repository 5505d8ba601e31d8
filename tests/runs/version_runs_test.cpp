// The one version of the project, as each installed program and manual page
// shows it: every --version answer and every page heading carries the number
// that the build was given, so none can lag behind a new release.
#include <filesystem>
#include <string>
#include <utility>

#include "runs/run_fixture.h"

namespace runs {
namespace {

namespace fs = std::filesystem;

class Version : public RunTest {};

TEST_F(Version, EveryProgramAnswersWithTheProjectVersion) {
    const std::pair<std::string, std::string> programs[] = {
        {KELVANE_BINARY, "kelvane"},
        {KELVANE_CHECK_BINARY, "kelvane-check"},
        {KELVANE_FBB_BINARY, "kelvane-fbb"},
        {std::string(KELVANE_STAMPED_DIR) + "/bbs-session", "bbs-session"},
    };
    for (const auto& [binary, name] : programs) {
        ProgramResult result = run_program(binary.c_str(), {"--version"});
        EXPECT_EQ(result.status, 0) << name;
        EXPECT_EQ(result.output, name + " " KELVANE_VERSION "\n");
        EXPECT_EQ(result.screen, "") << name;
    }
}

// The pages are installed compressed; each heading's source field names the
// version, whatever the page in docs/ says there.
TEST_F(Version, EveryManualPageHeadingNamesTheProjectVersion) {
    int pages = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(KELVANE_MAN_DIR)) {
        const std::string path = entry.path().string();
        if (entry.path().extension() != ".gz")
            continue;
        ++pages;
        ProgramResult page = run_program(KELVANE_GZIP, {"-dc", path});
        ASSERT_EQ(page.status, 0) << path << ": " << page.screen;
        std::size_t heading = page.output.find("\n.TH ");
        ASSERT_NE(heading, std::string::npos) << path;
        std::string line =
            page.output.substr(heading + 1, page.output.find('\n', heading + 1) - heading - 1);
        EXPECT_NE(line.find(" \"Kelvane " KELVANE_VERSION "\" "), std::string::npos)
            << path << ": " << line;
    }
    EXPECT_GE(pages, 4);
}

}  // namespace
}  // namespace runs
