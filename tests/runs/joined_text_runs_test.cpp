// Whole runs whose reply lines are joined from long parts: request words, a
// site name, a part name. A text is at most 32,767 bytes, and joining texts
// into a longer one raises error 5, which goes where a failure at that point
// goes: the listing's own trap in W, the error trap elsewhere. A line of
// exactly 32,767 bytes is still written whole.
#include <string>
#include <vector>

#include "runs/run_fixture.h"

namespace runs {
namespace {

const std::string footer = "73 de N0CALL";
const std::string trail = "Good luck with the mod";
const std::string sorry = "Sorry, Bad search format, try again";
constexpr std::size_t longest = 32767;

class JoinedText : public RunTest {
  protected:
    void SetUp() override {
        RunTest::SetUp();
        configure_site("Test Site");
        lay("SUP/KELVANE.TRL", std::vector<std::string>{trail});
        lay("DB/RIG100.TXT", std::vector<std::string>{"RIG 100 squelch mod"});
        lay("DB/RIGS.IDX", std::vector<std::string>{"RIG100.TXT  RIG 100 squelch mod"});
    }
    void configure_site(const std::string& site) {
        make_dir("DB");
        make_dir("SUP");
        lay("KELVANE.CFG", std::vector<std::string>{site, "DB\\", "SUP\\", "40", "", footer});
    }
    RunResult request(const std::string& command) {
        std::filesystem::remove(dir / "U123.OUT");
        std::filesystem::remove(dir / "ERROR.LOG");
        return with_moments_masked(run("@U123 <N0CALL> *" + command), "U123.OUT");
    }
};

// W: the no-files line ("No files found that matched " + pattern + " " +
// words) and the heading ("Selected files in the Kelvane Database at " +
// site + date and time) at the limit and one byte past it.
TEST_F(JoinedText, ListingLinesKeepTheLengthRule) {
    for (std::size_t line : {longest, longest + 1}) {
        // Five request words after the pattern ZZ*.*, which matches nothing.
        const std::size_t text = line - 34;
        std::string words;
        for (int word = 0; word < 5; ++word) {
            std::size_t size = (text - 4) / 5 + (word == 0 ? (text - 4) % 5 : 0);
            words += (word == 0 ? "" : " ") + std::string(size, 'K');
        }
        ASSERT_EQ(words.size(), text);
        RunResult result = request("W ZZ*.* " + words);
        EXPECT_EQ(result.status, 0) << line;
        EXPECT_EQ(result.screen, "") << line;
        EXPECT_FALSE(result.has("ERROR.LOG")) << line;
        if (line == longest) {
            EXPECT_TRUE(
                reply_is(result, "U123.OUT",
                         {"No files found that matched ZZ*.* " + words,
                          "in the database at TEST SITE on " + moment, "", "", banner, footer}))
                << line;
        } else {
            EXPECT_TRUE(reply_is(result, "U123.OUT", {sorry, "", banner, footer})) << line;
        }
    }
    for (std::size_t line : {longest, longest + 1}) {
        const std::string site(line - 68, 'S');
        configure_site(site);
        RunResult result = request("W RIG1*.*");
        EXPECT_EQ(result.status, 0) << line;
        EXPECT_FALSE(result.has("ERROR.LOG")) << line;
        if (line == longest) {
            EXPECT_TRUE(
                reply_is(result, "U123.OUT",
                         {"Selected files in the Kelvane Database at " + site + " on " + moment, "",
                          "RIG100.TXT   21     ", "", banner, footer}))
                << line;
        } else {
            EXPECT_TRUE(reply_is(result, "U123.OUT", {sorry, "", banner, footer})) << line;
        }
    }
}

// INDEX: the found-nothing line ("found nothing matching your search
// criteria of " + pattern) and the heading ("A search of the database
// indexes at " + site + date and time); past the limit, the error trap.
TEST_F(JoinedText, IndexLinesKeepTheLengthRule) {
    for (std::size_t line : {longest, longest + 1}) {
        const std::string word(line - 47, 'Q');
        RunResult result = request("INDEX " + word);
        EXPECT_EQ(result.status, 0) << line;
        const std::string heading = "A search of the database indexes at TEST SITE on " + moment;
        if (line == longest) {
            EXPECT_FALSE(result.has("ERROR.LOG")) << line;
            EXPECT_TRUE(reply_is(result, "U123.OUT",
                                 {heading, "found nothing matching your search criteria of " + word,
                                  "", banner, footer}))
                << line;
        } else {
            EXPECT_EQ(result.screen, trapped_screen(5, "Illegal function call")) << line;
            EXPECT_EQ(result.file("ERROR.LOG"), error_record(5, "DB\\RIGS.IDX")) << line;
            EXPECT_TRUE(reply_is(result, "U123.OUT", {heading})) << line;
        }
    }
    for (std::size_t line : {longest, longest + 1}) {
        const std::string site(line - 62, 'S');
        configure_site(site);
        RunResult result = request("INDEX SQUELCH");
        EXPECT_EQ(result.status, 0) << line;
        if (line == longest) {
            EXPECT_FALSE(result.has("ERROR.LOG")) << line;
            EXPECT_TRUE(
                reply_is(result, "U123.OUT",
                         {"A search of the database indexes at " + site + " on " + moment,
                          "Found the following ones contained { SQUELCH } ", "", "Index RIGS.IDX",
                          "RIG100.TXT  RIG 100 squelch mod", "", banner, footer}))
                << line;
        } else {
            EXPECT_EQ(result.file("ERROR.LOG"), error_record(5, "DB\\RIGS.IDX")) << line;
            EXPECT_EQ(result.file("U123.OUT"), "") << line;
        }
    }
}

// READ: the hint joins the next part's name with the next command. Past the
// limit it fails in the error trap, and since the reply did not reach its
// end, the more file is not written.
TEST_F(JoinedText, HintForALongPartNameKeepsTheLengthRule) {
    // "Continued in " and a name of 32,740 bytes (with its point): a line
    // that line reading takes, a hint of 32,787.
    const std::string name = std::string(32738, 'P') + ".2";
    lay("DB/LONG.TXT", std::vector<std::string>{"Long part", "Continued in " + name});
    RunResult result = request("READ LONG.TXT");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.screen, trapped_screen(5, "Illegal function call"));
    EXPECT_EQ(result.file("ERROR.LOG"), error_record(5, "SUP\\KELVANE.TRL"));
    EXPECT_TRUE(reply_is(result, "U123.OUT",
                         {"Long part", "Continued in " + name + " ", trail, banner, footer, ""}));
    EXPECT_FALSE(result.has("U123.MOR"));
}

// The error record's line "Last file opened " + the name: past the limit,
// the record cannot be written, which the screen shows, as for any failure
// while the record is written.
TEST_F(JoinedText, RecordLineKeepsTheLengthRule) {
    // A name that the lookup refuses ("+"), named with "DB\" as 32,751 bytes.
    const std::string word = "+" + std::string(longest - 17 - 3, 'R');
    RunResult result = request("D " + word);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.screen, trapped_screen(64, "Bad file name") +
                                 "Execution Error # 5  Illegal function call\r\n");
    EXPECT_FALSE(result.has("ERROR.LOG"));
}

}  // namespace
}  // namespace runs
