// Whole runs of the directory listing (MOD W and MOD WHAT).
#include <cstdio>
#include <string>
#include <vector>

#include "runs/run_fixture.h"

namespace runs {
namespace {

// Lays files in a database directory, makes a whole run of the W command over them and compares
// the reply with one built here from small pieces. The names from numbered_name go both into
// lay_files and into cell_lines, so the files laid and the cells expected agree. These names sort
// as their numbers do, so a listing cut short by its limit is expected to show the first ones
// laid. Each test lays its configuration before its first run, and each expected reply ends with
// closing.
const std::string bad_format = "Sorry, Bad search format, try again";
// The date and time differ from run to run, so this line holds the fixture's moment and can match
// only a reply that list() has masked.
const std::string selected = "Selected files in the Kelvane Database at TEST SITE on " + moment;
// The leading empty line parts the listing from the banner. The no-files reply brings an empty
// line of its own, so two stand there.
const std::vector<std::string> closing = {"", banner, "73 de N0CALL"};

// A name and its size as the listing shows them in a cell of 20 characters.
std::string cell(const std::string& name, long size) {
    std::string text = name;
    // A name of 8 letters, a point and 3 more takes 12 places, so the size starts at place 14
    // after at least one blank. The maximum keeps a longer name from being cut.
    text.resize(std::max<std::size_t>(13, name.size()), ' ');
    text += std::to_string(size);
    // Seven places are left for the size: 2345 gets three blanks behind it, 1234567 fills the cell
    // exactly, and an eighth digit would be cut.
    text.resize(20, ' ');
    return text;
}

// The names F01.TXT, F02.TXT, ... and the lines of cells that list them.
std::string numbered_name(int i) {
    char name[16];
    // Two digits keep F02 before F10 in name order; that holds up to 99. The buffer takes even a
    // ten-digit number with its closing zero.
    std::snprintf(name, sizeof name, "F%02d.TXT", i);
    return name;
}

std::vector<std::string> cell_lines(int files, long size) {
    std::vector<std::string> lines;
    std::string line;
    for (int i = 1; i <= files; ++i) {
        line += cell(numbered_name(i), size);
        if (i % 4 == 0) {
            // Four cells make 80 characters, so the cut takes only the last place of the fourth
            // cell, which is a blank unless the size has seven digits.
            lines.push_back(line.substr(0, 79));
            line.clear();
        }
    }
    // A line begun but not filled keeps its trailing blanks and is at most 60 long, so it needs no
    // cut. With 8 files nothing is left over here and no empty line is added.
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

// max is the limit as it is written in the configuration, so 12.5 appears unrounded. searching is
// the pattern, a blank and the text words; without text words the blank still ends it.
std::vector<std::string> more_files(const std::string& max, const std::string& searching) {
    return {"Kelvane found more files than the sysops maximum of  " + max,
            "Searching for " + searching,
            "Please re-try request using a narrower search criteria "};
}

class Listing : public RunTest {
  protected:
    // The words follow the W directly, so they must bring their own leading blank; an empty string
    // sends the bare command.
    RunResult list(const std::string& words) {
        return with_moments_masked(run("@U123 <N0CALL> *W" + words), "U123.OUT");
    }
    void lay_files(int count, long size) {
        for (int i = 1; i <= count; ++i)
            lay("DB/" + numbered_name(i), std::string(size, 'x'));
    }
};

TEST_F(Listing, PatternForTheWholeDirectoryIsRefused) {
    configure();
    lay("DB/A.TXT", "a");
    // Text words after the lone star do not help: the pattern is refused before they could narrow
    // anything.
    for (const char* words : {"", " *", " **", " * TEXT"}) {
        RunResult result = list(words);
        EXPECT_TRUE(reply_is(
            result, "U123.OUT",
            std::vector<std::string>{
                "The complete directory may not be produced for packet reply as it is too large",
                "Please re-send request using a DOS search command other than *.* ",
                "The * may be used in a search that includes other criteria as in W TS4*.* etc."} +
                closing))
            << words;
    }
}

TEST_F(Listing, PatternTheDirectorySearchRefusesGetsTheSorryLineAndNoErrorRecord) {
    configure();
    lay("DB/A.TXT", "a");
    // With a point in it the whole-directory pattern gets the one Sorry line, not the three lines
    // that the lone star gets.
    for (const char* words : {" *.*", " *.TXT", " *.* TEXT", " A+B.TXT"}) {
        RunResult result = list(words);
        EXPECT_TRUE(reply_is(result, "U123.OUT", std::vector<std::string>{bad_format} + closing))
            << words;
        // The refusal is an answer to the user and not a trapped failure, so it leaves no record
        // and the run ends normally.
        EXPECT_FALSE(result.has("ERROR.LOG")) << words;
        EXPECT_EQ(result.status, 0);
    }
}

TEST_F(Listing, PatternNamingAnotherDirectoryOrADriveIsTurnedAway) {
    configure();
    // A matching file lies below the database and another beside it, so a pattern that got through
    // would have something to list.
    lay("DB/OLD/A.TXT", "a");
    lay("A.TXT", "a");
    for (const char* words : {" ..\\*.*", " OLD\\*.*", " OLD/A.TXT", " C:*.*", " A..TXT"}) {
        EXPECT_TRUE(
            reply_is(list(words), "U123.OUT", std::vector<std::string>{bad_format} + closing))
            << words;
    }
}

TEST_F(Listing, SinglePointListsEveryFileOfTheDatabase) {
    configure();
    lay("DB/RIGS.IDX", "12345");
    lay("DB/README", "123");
    lay("DB/A.TXT", "1");
    // A subdirectory is no file and must not show up, while README, which has no point in its
    // name, must.
    make_dir("DB/SUB");
    EXPECT_TRUE(
        reply_is(list(" ."), "U123.OUT",
                 std::vector<std::string>{
                     selected, "", cell("A.TXT", 1) + cell("README", 3) + cell("RIGS.IDX", 5)} +
                     closing));
}

TEST_F(Listing, CellsStandFourToALineCutTo79) {
    configure();
    // One and three files leave a short line, eight fill two lines exactly, and nine put F09.TXT
    // alone on a third.
    for (int files : {1, 3, 8, 9}) {
        std::filesystem::remove_all(dir / "DB");
        lay_files(files, 2345);
        EXPECT_TRUE(
            reply_is(list(" F*.TXT"), "U123.OUT",
                     std::vector<std::string>{selected, ""} + cell_lines(files, 2345) + closing))
            << files;
    }
    // One line of each length, trailing blanks included.
    EXPECT_EQ(cell_lines(1, 2345)[0].size(), 20u);
    EXPECT_EQ(cell_lines(3, 2345)[0].size(), 60u);
    EXPECT_EQ(cell_lines(9, 2345)[1].size(), 79u);
}

TEST_F(Listing, EntriesAreSortedByNameAndPaddedToTheSizeColumn) {
    configure();
    lay("DB/ABC.TXT", "1");
    lay("DB/AB.TXT", std::string(22, 'x'));
    lay("DB/AB", std::string(333, 'x'));
    lay("DB/A1.TXT", std::string(4444, 'x'));
    lay("DB/ABCDEFGH.TXT", std::string(55, 'x'));
    // The pattern has a point, yet it also finds AB, which has none.
    RunResult result = list(" A*.*");
    EXPECT_TRUE(reply_is(
        result, "U123.OUT",
        std::vector<std::string>{selected, "",
                                 // digits before letters, a blank before the point, the
                                 // point before letters
                                 "A1.TXT       4444   AB           333    AB.TXT       22     "
                                 "ABC.TXT      1     ",
                                 // all 12 places of the name used: one blank is left
                                 "ABCDEFGH.TXT 55     "} +
            closing));
}

TEST_F(Listing, SevenDigitSizeInTheFourthColumnLosesItsLastDigit) {
    configure();
    lay_files(3, 10);
    // The size takes places 74 to 80 of the line, so the cut to 79 turns 1234567 into 123456.
    lay("DB/F04.TXT", std::string(1234567, 'x'));
    EXPECT_TRUE(reply_is(list(" F*.*"), "U123.OUT",
                         std::vector<std::string>{selected, "",
                                                  cell("F01.TXT", 10) + cell("F02.TXT", 10) +
                                                      cell("F03.TXT", 10) + "F04.TXT      123456"} +
                             closing));
}

TEST_F(Listing, ListingLimitBringsTheMoreFilesLines) {
    // The extra lines come as soon as the limit is reached, not only when it is passed: 12 files
    // under a limit of 12 bring them although all 12 are listed. 13.5 counts as 14, so 13 files
    // stay below it.
    struct {
        const char* max_files;
        int files;
        int listed;
        bool more;
    } cases[] = {
        {"12", 11, 11, false},   {"12", 12, 12, true},   {"12", 14, 12, true},
        {"12.5", 14, 12, true},  // a half goes to the even neighbour
        {"13.5", 13, 13, false}, {"13.5", 14, 14, true}, {"13.5", 15, 14, true},
    };
    for (const auto& c : cases) {
        configure(c.max_files);
        // The counts do not only rise: without this, the round with 13 files would still find
        // F14.TXT from the round before.
        std::filesystem::remove_all(dir / "DB");
        lay_files(c.files, 7);
        std::vector<std::string> expected;
        if (c.more)
            expected = more_files(c.max_files, "F*.* ");
        expected =
            expected + std::vector<std::string>{selected, ""} + cell_lines(c.listed, 7) + closing;
        EXPECT_TRUE(reply_is(list(" F*.*"), "U123.OUT", expected))
            << c.max_files << " with " << c.files;
    }
}

TEST_F(Listing, NoMatchingFileGivesTheNoFilesLines) {
    configure();
    lay("DB/A.TXT", "TUNING KIT");
    // The second case matches by name and fails by text, since the file holds KIT and not KIT2. In
    // the third the words F and G are dropped and b comes back as a capital.
    struct {
        const char* words;
        const char* searched;
    } cases[] = {
        {" F*.*", "F*.* "},
        {" A.TXT TUNING KIT2", "A.TXT TUNING KIT2"},
        {" F*.* A b C D E F G", "F*.* A B C D E"},  // words 2 to 6 only
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(reply_is(
            list(c.words), "U123.OUT",
            std::vector<std::string>{std::string("No files found that matched ") + c.searched,
                                     "in the database at TEST SITE on " + moment, ""} +
                closing))
            << c.words;
    }
    std::filesystem::remove_all(dir / "DB");  // a database that is missing is empty
    EXPECT_TRUE(reply_is(list(" A*.*"), "U123.OUT",
                         std::vector<std::string>{"No files found that matched A*.* ",
                                                  "in the database at TEST SITE on " + moment, ""} +
                             closing));
}

TEST_F(Listing, TextFilterListsTheFilesWhoseContentHoldsTheWords) {
    configure();
    std::string large(100 * 1024, 'x');
    // Ten characters replace ten, so the size stays 102400 as the cell below expects. The mixed
    // case shows that the search ignores case.
    large.replace(large.size() - 20, 10, "Tuning Kit");  // far past the first 32 KB
    lay("DB/A.TXT", "the tuning kit is here\r\n");
    lay("DB/B.TXT", "TUNING\r\nKIT\r\n");  // split over two lines
    lay("DB/C.TXT", "a TUNING KIT");       // only in the last byte
    lay("DB/D.TXT", "");
    lay("DB/E.TXT", large);
    lay("DB/F.TXT", "TUNING  KIT");  // two blanks
    // This is C.TXT with one byte more: the text no longer ends on the last byte of the file, and
    // so it is found.
    lay("DB/G.TXT", "a TUNING KIT.");
    EXPECT_TRUE(
        reply_is(list(" ?.TXT TUNING KIT"), "U123.OUT",
                 std::vector<std::string>{
                     selected, "", cell("A.TXT", 24) + cell("E.TXT", 102400) + cell("G.TXT", 13)} +
                     closing));
}

// The files are read in large blocks: a text across the boundary of two must
// be found, wherever the boundary lies.
TEST_F(Listing, TextFilterFindsATextAcrossTheBoundaryOfTwoReadBlocks) {
    configure();
    std::vector<std::string> cells;
    // The boundaries run from 4096 to 1048576, so the test need not know the block size as long as
    // it is a power of two in this range.
    for (int power = 12; power <= 20; ++power) {
        std::size_t boundary = std::size_t{1} << power;
        std::string bytes(boundary - 4, 'x');
        bytes += "Tuning Kit";  // 4 bytes before the boundary, 6 after it
        // These bytes keep the text off the end of the file, where it would not be found for
        // another reason.
        bytes += std::string(10, 'x');
        std::string name = "S" + std::to_string(power) + ".TXT";
        lay("DB/" + name, bytes);
        cells.push_back(cell(name, static_cast<long>(bytes.size())));
    }
    std::vector<std::string> expected = {selected, ""};
    // The sizes differ, so cell_lines cannot build these lines. S20.TXT has seven digits but is
    // the ninth cell and opens the third line, so its size stays whole.
    for (std::size_t at = 0; at < cells.size(); at += 4) {
        std::string line;
        for (std::size_t i = at; i < std::min(at + 4, cells.size()); ++i)
            line += cells[i];
        expected.push_back(line.size() > 79 ? line.substr(0, 79) : line);
    }
    EXPECT_TRUE(reply_is(list(" S*.TXT TUNING KIT"), "U123.OUT", expected + closing));
}

TEST_F(Listing, FilesWithoutTheTextDoNotCountAgainstTheLimit) {
    configure("12");
    for (int i = 1; i <= 20; ++i) {
        // Both contents are 9 bytes long, so a size tells nothing about which files match. If
        // files without the text counted, the limit would fall at F12.TXT with only six listed.
        lay("DB/" + numbered_name(i), i % 2 == 1 || i > 16 ? "RIG kit\r\n" : "nothing\r\n");
    }
    // F01, F03, ... F15 and F17 to F20: the twelfth is F20.
    std::vector<std::string> expected = more_files("12", "F*.* RIG");
    expected = expected + std::vector<std::string>{selected, ""};
    std::string line;
    int listed = 0;
    for (int i = 1; i <= 20; ++i) {
        if (!(i % 2 == 1 || i > 16))
            continue;
        line += cell(numbered_name(i), 9);
        // Twelve cells fill three lines exactly, so nothing is left to add after the loop.
        if (++listed % 4 == 0) {
            expected.push_back(line.substr(0, 79));
            line.clear();
        }
    }
    EXPECT_TRUE(reply_is(list(" F*.* RIG"), "U123.OUT", expected + closing));
}

// With the database in the spool directory itself, the reply file is one of
// the files listed, and it is open for writing: the listing fails through its
// own trap, with or without the text filter.
TEST_F(Listing, FileThatCannotBeOpenedFailsTheListingThroughItsTrap) {
    // The second line names the database directory; left blank, it makes the spool directory the
    // database, where U123.OUT matches the pattern too.
    lay("KELVANE.CFG", crlf({"Test Site", " ", "SUP\\", "40", "", "73 de N0CALL"}));
    lay("U1.TXT", "text\r\n");
    for (const char* words : {" U*.*", " U*.* TEXT"}) {
        RunResult result = list(words);
        EXPECT_TRUE(reply_is(result, "U123.OUT", std::vector<std::string>{bad_format} + closing))
            << words;
        EXPECT_FALSE(result.has("ERROR.LOG")) << words;
    }
}

// A database directory written without its trailing separator: "DB" joined
// to the pattern searches the spool directory, and each file found is opened
// as "DB" joined to its name, which is another file (here none). Sizes and
// the text filter alike, on many processors and on one, fail the listing
// through its trap, as opening that name does.
TEST_F(Listing, DatabaseDirectoryWithoutItsSeparatorOpensTheJoinedName) {
    make_dir("DB");
    lay("KELVANE.CFG", crlf({"Test Site", "DB", "SUP\\", "40", "", "73 de N0CALL"}));
    lay("DB/X1.TXT", "text in the database\r\n");
    lay("DBX1.TXT", "text beside the database\r\n");
    for (const char* words : {" X*.TXT", " X*.TXT TEXT"}) {
        for (bool one_processor : {false, true}) {
            ChildSetup setup;
            setup.one_processor = one_processor;
            RunResult result = run_set_up(std::string("@U123 <N0CALL> *W") + words, setup);
            EXPECT_TRUE(
                reply_is(result, "U123.OUT", std::vector<std::string>{bad_format} + closing))
                << words << one_processor;
            EXPECT_FALSE(result.has("ERROR.LOG")) << words << one_processor;
        }
    }
}

}  // namespace
}  // namespace runs
