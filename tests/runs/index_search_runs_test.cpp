// Whole runs of the index search (MOD INDEX).
#include <filesystem>
#include <string>
#include <vector>

#include "runs/run_fixture.h"

namespace runs {
namespace {

namespace fs = std::filesystem;

// Ends in the masked moment, so it matches only a reply that has gone through with_moments_masked,
// as search() does.
const std::string searched = "A search of the database indexes at TEST SITE on " + moment;
// The blank lines at both ends belong to the notice. Tests add their own "" before the banner, so
// a reply that was cut short has two blank lines there. The double spaces are compared too.
const std::vector<std::string> maximum = {
    "",
    "The maximum filesize set by the sysop  has been reached,  more files are",
    "probably available if you narrow the search criteria in the next request",
    "",
};

// The blank after the closing brace is part of the expected line.
std::string contained(const std::string& pattern) {
    return "Found the following ones contained { " + pattern + " } ";
}

// Counts from 1, so numbered(text, 10) equals the first ten lines of numbered(text, 12). The limit
// tests rely on this to lay more lines than they expect back.
std::vector<std::string> numbered(const std::string& text, int count) {
    std::vector<std::string> lines;
    for (int i = 1; i <= count; ++i)
        lines.push_back(text + " " + std::to_string(i));
    return lines;
}

class IndexSearch : public RunTest {
  protected:
    void lay_lines(const std::string& path, const std::vector<std::string>& lines) {
        lay(path, lines);
    }
    // The word is joined straight onto INDEX, so a caller passes its own leading blank: " RIG100"
    // sends "INDEX RIG100", and "" sends a bare INDEX.
    RunResult search(const std::string& word) {
        return with_moments_masked(run("@U123 <N0CALL> *INDEX" + word), "U123.OUT");
    }
};

// VORNEX.IDX is laid first but reported second, so the order does not come from creation. Case is
// ignored in matching ("rig100 clone" is found) while the line is printed as stored; the file name
// is printed in upper case. An index file without a match gets no heading.
TEST_F(IndexSearch, GroupsTheMatchingLinesByIndexFileInDirectoryOrder) {
    configure();
    lay_lines("DB/VORNEX.IDX",
              {"VNX-101 RIG100 alignment", "VNX-101 power supply", "rig100 clone"});
    lay_lines("DB/quillon.idx", {"QLN-706 Rig100 filters"});
    lay_lines("DB/RIG100.TXT", {"RIG100 is not an index"});
    lay("DB/EMPTY.IDX", "");
    RunResult result = search(" RIG100");
    EXPECT_TRUE(reply_is(result, "U123.OUT",
                         {searched, contained("RIG100"), "", "Index QUILLON.IDX",
                          "QLN-706 Rig100 filters", "", "Index VORNEX.IDX",
                          "VNX-101 RIG100 alignment", "rig100 clone", "", banner, "73 de N0CALL"}));
    EXPECT_FALSE(result.has("ERROR.LOG"));
}

TEST_F(IndexSearch, LineThatHoldsTheWordTwiceComesOnce) {
    configure();
    lay_lines("DB/RIGS.IDX", {"RIG100 and RIG100 again", "other"});
    EXPECT_TRUE(reply_is(search(" RIG100"), "U123.OUT",
                         {searched, contained("RIG100"), "", "Index RIGS.IDX",
                          "RIG100 and RIG100 again", "", banner, "73 de N0CALL"}));
}

// The three lines differ only in the character between RIG and 100. Were the inner star a
// wildcard, RIG*100 would bring all of them; only the line with a real star is expected. The
// heading shows the pattern after its leading marks are gone.
TEST_F(IndexSearch, LeadingMarksGoAndAStarInsideIsAnOrdinaryCharacter) {
    configure();
    lay_lines("DB/RIGS.IDX", {"RIG100 kit", "RIG*100 star", "RIG-100 dash"});
    struct {
        const char* word;
        std::string pattern;
        std::string line;
    } cases[] = {
        {" /RIG100", "RIG100", "RIG100 kit"},
        {" *RIG100", "RIG100", "RIG100 kit"},
        {" RIG*100", "RIG*100", "RIG*100 star"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(reply_is(search(c.word), "U123.OUT",
                             {searched, contained(c.pattern), "", "Index RIGS.IDX", c.line, "",
                              banner, "73 de N0CALL"}))
            << c.word;
    }
}

// D.IDX is named because a later line holds text, although its first two are empty. B, C and E
// have no such line and are passed over.
TEST_F(IndexSearch, NoUsableWordNamesTheIndexFilesThatHoldText) {
    configure();
    lay_lines("DB/A.IDX", {"first line"});
    lay("DB/B.IDX", "");
    lay_lines("DB/C.IDX", {"", "", ""});
    lay_lines("DB/D.IDX", {"", "", "text after empty lines"});
    // The length is given because a string built from the literal alone would end at the byte 0
    // and leave the file empty.
    lay("DB/E.IDX", std::string("\0\r\n", 3));  // a line of a byte 0 is empty
    // The last two words consist of leading marks only, so nothing is left to search for and they
    // act like a bare INDEX.
    for (const char* word : {"", " *", " /-*"}) {
        EXPECT_TRUE(reply_is(search(word), "U123.OUT",
                             {searched, "Found the folowing indexes available", "", "Index A.IDX",
                              "", "Index D.IDX", "", banner, "73 de N0CALL"}))
            << word;
    }
}

TEST_F(IndexSearch, FoundNothingNamesThePattern) {
    configure();
    lay_lines("DB/A.IDX", {"", ""});
    EXPECT_TRUE(reply_is(search(" ZZZ"), "U123.OUT",
                         {searched, "found nothing matching your search criteria of ZZZ", "",
                          banner, "73 de N0CALL"}));
    // With no word and no index file that holds text, the same message comes with an empty
    // pattern, and its trailing blank stays.
    EXPECT_TRUE(reply_is(
        search(""), "U123.OUT",
        {searched, "found nothing matching your search criteria of ", "", banner, "73 de N0CALL"}));
}

TEST_F(IndexSearch, OutputStopsWhenTheCountReachesMaxFiles) {
    configure("12");
    // The heading and the index heading count 2, so ten lines reach 12; only
    // a further matching line brings the maximum lines.
    struct {
        int matching;
        std::vector<std::string> tail;
    } cases[] = {
        {10, {}},
        {11, maximum},
        {12, maximum},
    };
    for (const auto& c : cases) {
        // "other" follows the matches so that the case of ten shows that a line without a match,
        // read after the count is 12, does not bring the notice.
        lay("DB/RIGS.IDX", numbered("RIG line", c.matching) + std::vector<std::string>{"other"});
        std::vector<std::string> expected = {searched, contained("RIG"), "", "Index RIGS.IDX"};
        expected = expected + numbered("RIG line", 10) + c.tail +
                   std::vector<std::string>{"", banner, "73 de N0CALL"};
        EXPECT_TRUE(reply_is(search(" RIG"), "U123.OUT", expected)) << c.matching;
    }
}

// The heading counts 1 and each index heading 1, so eleven names reach 12. Unlike the matching
// lines above, the notice comes as soon as the limit is met: with 11 files it is expected although
// the twelfth holds no text.
TEST_F(IndexSearch, NoWordNamesAtMostElevenIndexFilesUnderTwelve) {
    configure("12");
    for (int files : {10, 11, 12}) {
        std::vector<std::string> expected = {searched, "Found the folowing indexes available"};
        // All twelve files are laid anew in each round, those past the count without lines, so
        // nothing carries over from the round before.
        for (int i = 1; i <= 12; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "DB/I%02d.IDX", i);
            lay(name, i <= files ? std::vector<std::string>{"text"} : std::vector<std::string>{});
            if (i <= std::min(files, 11)) {
                // name + 3 skips "DB/", as the reply gives the bare file name.
                expected =
                    expected + std::vector<std::string>{"", std::string("Index ") + (name + 3)};
            }
        }
        if (files >= 11)
            expected = expected + maximum;
        expected = expected + std::vector<std::string>{"", banner, "73 de N0CALL"};
        EXPECT_TRUE(reply_is(search(""), "U123.OUT", expected)) << files;
    }
}

// The heading of B.IDX takes the count from 11 to 12. Its matching line then finds no room, so the
// notice follows the heading directly and "RIG b" is not printed.
TEST_F(IndexSearch, LimitMetDirectlyAfterAnIndexHeading) {
    configure("12");
    lay("DB/A.IDX", numbered("RIG a", 9));  // the count is 11 after these
    lay_lines("DB/B.IDX", {"RIG b"});
    std::vector<std::string> expected = {searched, contained("RIG"), "", "Index A.IDX"};
    expected = expected + numbered("RIG a", 9) + std::vector<std::string>{"", "Index B.IDX"} +
               maximum + std::vector<std::string>{"", banner, "73 de N0CALL"};
    EXPECT_TRUE(reply_is(search(" RIG"), "U123.OUT", expected));
}

TEST_F(IndexSearch, LinesAreThoseThatLineReadingGives) {
    configure();
    using namespace std::string_literals;
    // The s suffix keeps the whole length of the joined literals; without it the text would end at
    // the byte 0. In the third line the CR ends the line, so "next" becomes a line of its own that
    // does not match and is missing from the reply.
    lay("DB/RIGS.IDX",
        "RIG lone\nLF\r\n"     // a lone LF stays in the line
        "RIG\n\rafter\r\n"     // and so does a CR directly after it
        "RIG\nthen\rnext\r\n"  // but not one further on
        "R\0IG zero\r"         // byte 0 is dropped
        "RIG last\r\x1a"       // Ctrl-Z ends the file
        "RIG hidden\r\n"s);
    EXPECT_TRUE(
        reply_is(search(" RIG"), "U123.OUT",
                 {searched, contained("RIG"), "", "Index RIGS.IDX", "RIG lone\nLF", "RIG\n\rafter",
                  "RIG\nthen", "RIG zero", "RIG last", "", banner, "73 de N0CALL"}));
}

TEST_F(IndexSearch, LineTooLongForLineReadingFailsAfterTheLinesBeforeIt) {
    configure();
    std::string longest(32767, 'x');
    // The second line is 4 + 32,763 = 32,767 bytes, the longest that can be read; the third is 4 +
    // 32,764 = 32,768, one too many. Reading fails there, so the reply stops without blank line,
    // banner or footer, and "RIG after" is never reached.
    lay("DB/A.IDX",
        crlf({"RIG before", "RIG " + longest.substr(4), "RIG " + longest.substr(3), "RIG after"}));
    RunResult result = search(" RIG");
    EXPECT_TRUE(reply_is(
        result, "U123.OUT",
        {searched, contained("RIG"), "", "Index A.IDX", "RIG before", "RIG " + longest.substr(4)}));
    EXPECT_EQ(result.file("ERROR.LOG"), error_record(5, "DB\\A.IDX"));
    EXPECT_EQ(result.status, 0);
}

// A database directory written without its trailing separator: "DB" joined
// to "*.IDX" searches the spool directory for DB*.IDX, and each index file it
// finds is opened as "DB" joined to its name, which is another file (here
// none). Both on many processors and on one, the index file opened is the one
// the record names.
TEST_F(IndexSearch, DatabaseDirectoryWithoutItsSeparatorOpensTheJoinedName) {
    make_dir("DB");
    // Written by hand because the second line, the database directory, must lack the backslash.
    lay("KELVANE.CFG", std::vector<std::string>{"Test Site", "DB", "SUP\\", "40", "", "73"});
    // A match that would appear in the reply if the separator were supplied; the empty reply below
    // shows that this file is not searched.
    lay_lines("DB/RIGS.IDX", {"RIG in the database"});
    // Fits DB*.IDX, and "DB" joined to its name gives DBDBX.IDX, which does not exist: hence error
    // 53 with that name.
    lay_lines("DBX.IDX", {"RIG beside the database"});
    for (bool one_processor : {false, true}) {
        ChildSetup setup;
        setup.one_processor = one_processor;
        // Run without masking the moments, since the reply is expected to be empty.
        RunResult missing = run_set_up("@U123 <N0CALL> *INDEX RIG", setup);
        EXPECT_EQ(missing.status, 0) << one_processor;
        EXPECT_EQ(missing.file("U123.OUT"), "") << one_processor;
        EXPECT_EQ(missing.file("ERROR.LOG"), error_record(53, "DBDBX.IDX")) << one_processor;
        EXPECT_EQ(missing.screen, trapped_screen(53, "File NOT found")) << one_processor;
        // Removed so that the second round can only match a record it wrote itself.
        fs::remove(dir / "ERROR.LOG");
    }
}

}  // namespace
}  // namespace runs
