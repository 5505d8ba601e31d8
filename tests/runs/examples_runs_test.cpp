// Whole runs on the example database that ships with the program, so that it
// cannot drift from what the program does with it. The expected replies are
// built from the example files themselves.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runs/run_fixture.h"

namespace runs {
namespace {

namespace fs = std::filesystem;

// The macro names an entry directly inside the example directory, so its parent is the root that
// holds KELVANE.CFG, DB and SUPPORT.
const fs::path examples = fs::path(KELVANE_EXAMPLE_DATABASE).parent_path();

// Splits at CR LF, so the file is read in binary to keep both bytes. Blank lines stay as empty
// strings, but a closing CR LF adds no line: "A\r\n\r\nB\r\n" gives "A", "" and "B". A file that
// cannot be opened gives no lines, just as an empty one does.
std::vector<std::string> lines_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    std::string text = bytes.str();
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));
        // After a last line without CR LF this lands beyond the end of the text, which ends the
        // loop.
        at = end + 2;
    }
    return lines;
}

std::string upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// A part as the reply carries it: a continuation line gains the blank that
// ends its last word.
std::vector<std::string> part(const std::string& name) {
    std::vector<std::string> lines = lines_of(examples / "DB" / name);
    for (std::string& line : lines) {
        // The word counts wherever it stands in the line and in either case.
        if (upper(line).find("CONTINUED") != std::string::npos)
            line += ' ';
    }
    return lines;
}

// The two vectors must be different objects, since insert may not take its range from the vector
// it changes.
void append(std::vector<std::string>& to, const std::vector<std::string>& lines) {
    to.insert(to.end(), lines.begin(), lines.end());
}

class ExampleDatabase : public RunTest {
  protected:
    void SetUp() override {
        RunTest::SetUp();
        // Without the recursive option the subdirectories DB and SUPPORT would be left behind.
        // Expected replies are read from the original tree, so nothing a run writes in the copy
        // can alter them.
        fs::copy(examples, dir, fs::copy_options::recursive);
        std::vector<std::string> config = lines_of(examples / "KELVANE.CFG");
        // Guards the indexing below; a failure here also keeps the test body from running.
        ASSERT_EQ(config.size(), 6u);
        site = upper(config[0]);
        next_command = upper(config[4]);
        footer = config[5];
        trail = lines_of(examples / "SUPPORT" / "KELVANE.TRL");
    }

    // The end of a retrieval pass, with the hint for a pending part.
    std::vector<std::string> pass_end(const std::string& pending = "") {
        // Works on a copy, so the fixture's trail stays as loaded for the next call.
        std::vector<std::string> lines = trail;
        lines.push_back(banner);
        lines.push_back(footer);
        if (!pending.empty()) {
            lines.push_back("");
            lines.push_back(pending + " may be obtained by entering " + next_command +
                            " at this time ");
        }
        return lines;
    }

    std::string site, next_command, footer;
    std::vector<std::string> trail;
};

TEST_F(ExampleDatabase, InfoShowsTheSitesOwnLines) {
    std::vector<std::string> site_lines = lines_of(examples / "SUPPORT" / "KELVANE.INF");
    // The reply below spreads these six lines in groups of three, two and one.
    ASSERT_EQ(site_lines.size(), 6u);
    RunResult result = run("@U123 <N0CALL> *INFO");
    EXPECT_TRUE(reply_is(
        result, "U123.OUT",
        {"Your sysop  has provided this Real Time MODS server for your",
         "enjoyment and use, please direct any suggestions to him or her",
         "Or contact:", site_lines[0], site_lines[1], site_lines[2],
         "Provided at no cost to the Amateur Radio Community", site_lines[3], site_lines[4], "",
         "For operating instructions use the command MOD ?", site_lines[5], ""}));
}

// The steps must run in this order: NEXT names no file and depends on the U123.MOR that the run
// before it left.
TEST_F(ExampleDatabase, ReadThenNextWalksTheThreePartText) {
    struct Step {
        const char* tail;
        const char* part;
        const char* pending;
    } steps[] = {{"@U123 <N0CALL> *READ RIG100.TXT", "RIG100.TXT", "RIG100.2"},
                 {"@U123 <N0CALL> *NEXT", "RIG100.2", "RIG100.3"},
                 {"@U123 <N0CALL> *NEXT", "RIG100.3", ""}};
    for (const Step& step : steps) {
        std::vector<std::string> expected = part(step.part);
        append(expected, pass_end(step.pending));
        RunResult result = run(step.tail);
        EXPECT_TRUE(reply_is(result, "U123.OUT", expected)) << step.tail;
        // While a part is pending the more file holds the caller and that part's name; after the
        // last part it must be gone, and a further NEXT finds nothing.
        if (*step.pending != '\0') {
            EXPECT_EQ(result.file("U123.MOR"), crlf({"N0CALL", step.pending}));
        } else {
            EXPECT_FALSE(result.has("U123.MOR"));
        }
    }
    EXPECT_TRUE(reply_is(run("@U123 <N0CALL> *NEXT"), "U123.OUT", {"No more found"}));
}

// The parts keep their continuation lines, each join adds a line naming the part just ended, and
// the trail, banner and footer come once, at the end.
TEST_F(ExampleDatabase, AllSendsTheWholeChainInOneReply) {
    std::vector<std::string> expected = part("RIG100.TXT");
    expected.push_back("This file is continued from RIG100.TXT");
    append(expected, part("RIG100.2"));
    expected.push_back("This file is continued from RIG100.2");
    append(expected, part("RIG100.3"));
    append(expected, pass_end());
    RunResult result = run("@U123 <N0CALL> *ALL RIG100.TXT");
    EXPECT_TRUE(reply_is(result, "U123.OUT", expected));
    EXPECT_FALSE(result.has("U123.MOR"));
}

TEST_F(ExampleDatabase, IndexSearchFindsTheWordInBothIndexFiles) {
    const std::string word = "RECEIVE";
    std::vector<std::string> expected = {
        "A search of the database indexes at " + site + " on " + moment,
        "Found the following ones contained { " + word + " } "};
    int indexes_with_hits = 0;
    // The order matters, as the reply is compared with HANDHELD.IDX ahead of RIGS.IDX.
    for (const char* index : {"HANDHELD.IDX", "RIGS.IDX"}) {
        std::vector<std::string> hits;
        for (const std::string& line : lines_of(examples / "DB" / index)) {
            if (upper(line).find(word) != std::string::npos)
                hits.push_back(line);
        }
        if (hits.empty())
            continue;
        ++indexes_with_hits;
        expected.push_back("");
        expected.push_back(std::string("Index ") + index);
        append(expected, hits);
    }
    // Keeps the test from passing on less than it claims if the example indexes change.
    ASSERT_EQ(indexes_with_hits, 2) << "the example indexes should both mention " << word;
    append(expected, {"", banner, footer});
    // The word is asked for in small letters, while the expected heading shows it in capitals.
    RunResult result = with_moments_masked(run("@U123 <N0CALL> *INDEX receive"), "U123.OUT");
    EXPECT_TRUE(reply_is(result, "U123.OUT", expected));
}

TEST_F(ExampleDatabase, TheHelpFilesListingExampleListsTheDualBandTexts) {
    std::string cells;
    for (const char* name : {"DUO4AGC.TXT", "DUO4MOD.TXT"}) {
        std::string cell = name;
        // The name fills 13 columns and the size the next 7, so DUO4AGC.TXT, 11 characters long,
        // gets two blanks before its size. The padding of the last cell is part of the expected
        // line too.
        cell.resize(13, ' ');
        cell += std::to_string(fs::file_size(examples / "DB" / name));
        cell.resize(20, ' ');
        cells += cell;
    }
    RunResult result = with_moments_masked(run("@U123 <N0CALL> *W DUO4*.*"), "U123.OUT");
    EXPECT_TRUE(reply_is(result, "U123.OUT",
                         {"Selected files in the Kelvane Database at " + site + " on " + moment, "",
                          cells, "", banner, footer}));
}

TEST_F(ExampleDatabase, HelpIsTheHelpFileWithTheTrail) {
    std::vector<std::string> expected = lines_of(examples / "SUPPORT" / "KELVANE.REP");
    // Here a blank line parts the trail from the banner, so pass_end does not fit.
    append(expected, trail);
    append(expected, {"", banner, footer});
    EXPECT_TRUE(reply_is(run("@U123 <N0CALL> *?"), "U123.OUT", expected));
}

}  // namespace
}  // namespace runs
