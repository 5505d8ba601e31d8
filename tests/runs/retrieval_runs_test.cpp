// Whole runs of READ, ALL and NEXT: database files part by part, the more
// file between runs, continuation lines and the not-available lines.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "runs/run_fixture.h"

namespace runs {
namespace {

using rig::part1;
using rig::part2;
using rig::part3;
using rig::trail;

// Lays texts whose parts name one another, sends requests as one caller under one base name, and
// checks the reply, the more file and, for failures, the error record. Runs within a test share
// the spool directory: a READ that stops at a continued part leaves the caller and the next part's
// name in U123.MOR, and a later N takes its part from there. The order of requests in a test
// therefore matters, and tests that need a certain pending state lay or remove that file first.
const std::string footer = "73 de N0CALL";
// Follows a not-available line only while the found flag is clear; when it is set, an empty line
// stands in its place. A part that continues sets the flag, a text that ends does not.
const std::string ask_help = "Did you request it properly ? Enter MOD ? for help";

// The blank at the end is part of the line as sent. The command is the configured text, not a
// fixed one.
std::string hint(const std::string& part, const std::string& command = "MOD N") {
    return part + " may be obtained by entering " + command + " at this time ";
}

// The end of a served text. The hint, where there is one, comes after these lines and an empty
// line.
const std::vector<std::string> closing = {trail, banner, footer};

class Retrieval : public RunTest {
  protected:
    // The base class goes first, since the database is laid in the directory that it sets up. A
    // test may still lay or remove files before its first request.
    void SetUp() override {
        RunTest::SetUp();
        lay_rig_database();
    }
    RunResult request(const std::string& command) { return run("@U123 <N0CALL> *" + command); }
    // Comparing whole sets of names shows a file left over as well as a file missing.
    std::set<std::string> names(const RunResult& result) {
        std::set<std::string> out;
        for (const auto& [name, bytes] : result.files)
            out.insert(name);
        return out;
    }
};

TEST_F(Retrieval, ReadThenNextWalksThroughAThreePartText) {
    // What lies in the spool directory before the first run; each later set adds only the files
    // that a run may leave.
    const std::set<std::string> laid = {"KELVANE.CFG", "DB/RIG100.TXT", "DB/RIG100.2",
                                        "DB/RIG100.3", "DB/RIG300.TXT", "SUP/KELVANE.TRL"};
    std::set<std::string> with_more = laid;
    with_more.insert({"U123.OUT", "U123.MOR"});
    std::set<std::string> without_more = laid;
    without_more.insert("U123.OUT");

    RunResult first = request("READ RIG100.TXT");
    EXPECT_TRUE(reply_is(first, "U123.OUT",
                         part1 + closing + std::vector<std::string>{"", hint("RIG100.2")}));
    // The caller comes first and the next part second, and a later N is checked against both.
    EXPECT_EQ(first.file("U123.MOR"), crlf({"N0CALL", "RIG100.2"}));
    EXPECT_EQ(names(first), with_more);  // no temporary file left beside it

    RunResult second = request("N");
    EXPECT_TRUE(reply_is(second, "U123.OUT",
                         part2 + closing + std::vector<std::string>{"", hint("RIG100.3")}));
    EXPECT_EQ(second.file("U123.MOR"), crlf({"N0CALL", "RIG100.3"}));
    EXPECT_EQ(names(second), with_more);

    // The third part names no further one, so the more file goes away and the hint is missing.
    RunResult third = request("NEXT");
    EXPECT_TRUE(reply_is(third, "U123.OUT", part3 + closing));
    EXPECT_EQ(names(third), without_more);

    // With nothing pending the reply is this single line, without trail, banner or footer.
    RunResult fourth = request("N");
    EXPECT_TRUE(reply_is(fourth, "U123.OUT", {"No more found"}));
}

TEST_F(Retrieval, HintNamesTheConfiguredNextCommand) {
    configure("40", "MOD NEXT");
    RunResult result = request("D RIG100.TXT");
    EXPECT_TRUE(
        reply_is(result, "U123.OUT",
                 part1 + closing + std::vector<std::string>{"", hint("RIG100.2", "MOD NEXT")}));
}

TEST_F(Retrieval, EmptyFooterLineLeavesTheBannerAlone) {
    // An empty footer drops out altogether and leaves no empty line behind the banner.
    configure("40", "", "");
    RunResult result = request("D RIG100.TXT");
    EXPECT_TRUE(reply_is(result, "U123.OUT",
                         part1 + std::vector<std::string>{trail, banner, "", hint("RIG100.2")}));
}

TEST_F(Retrieval, MissingTrailFileIsCreatedEmptyAndTheBannerFollowsThePart) {
    std::filesystem::remove(dir / "SUP/KELVANE.TRL");
    RunResult result = request("D RIG300.TXT");
    EXPECT_TRUE(reply_is(result, "U123.OUT", {"RIG 300 in one part", banner, footer}));
    ASSERT_TRUE(result.has("SUP/KELVANE.TRL"));
    EXPECT_EQ(result.file("SUP/KELVANE.TRL"), "");
}

TEST_F(Retrieval, AllSendsEveryPartInOneReply) {
    // The continued lines of the parts are sent as they stand, and a line naming the part before
    // joins each part to the next. Trail, banner and footer come once at the end, with no hint, as
    // nothing is left to fetch.
    const std::vector<std::string> whole =
        part1 + std::vector<std::string>{"This file is continued from RIG100.TXT"} + part2 +
        std::vector<std::string>{"This file is continued from RIG100.2"} + part3 + closing;
    for (const char* command : {"A RIG100.TXT", "ALL RIG100.TXT", "READ ALL RIG100.TXT"}) {
        RunResult result = request(command);
        EXPECT_TRUE(reply_is(result, "U123.OUT", whole)) << command;
        EXPECT_FALSE(result.has("U123.MOR")) << command;
    }
}

// ALL as the first request word turns READ into ALL and moves the six words
// after it up by one place; a seventh word after ALL is beyond the seven
// that the request line holds.
TEST_F(Retrieval, ReadAllServesEachOfTheSixWordsAfterAll) {
    std::vector<std::string> expected;
    // PART7.TXT is laid as well, so its absence from the reply can come only from the limit on
    // words and not from a missing file.
    for (int i = 1; i <= 7; ++i) {
        std::string name = "PART" + std::to_string(i) + ".TXT";
        lay("DB/" + name, std::vector<std::string>{"Text of " + name});
        if (i <= 6)
            expected = expected + std::vector<std::string>{"Text of " + name} + closing;
    }
    RunResult result =
        request("READ ALL PART1.TXT PART2.TXT PART3.TXT PART4.TXT PART5.TXT PART6.TXT PART7.TXT");
    EXPECT_TRUE(reply_is(result, "U123.OUT", expected));
}

// With A as the command word all seven request words are names, and each
// gets its pass.
TEST_F(Retrieval, AllServesEachOfSevenNames) {
    std::vector<std::string> expected;
    std::string command = "A";
    for (int i = 1; i <= 7; ++i) {
        std::string name = "PART" + std::to_string(i) + ".TXT";
        lay("DB/" + name, std::vector<std::string>{"Text of " + name});
        expected = expected + std::vector<std::string>{"Text of " + name} + closing;
        command += " " + name;
    }
    for (const std::string& word : {std::string("A"), std::string("ALL")}) {
        RunResult result = request(word + command.substr(1));
        EXPECT_TRUE(reply_is(result, "U123.OUT", expected)) << word;
    }
}

TEST_F(Retrieval, AllWhoseSecondPartIsMissing) {
    // RIG200.2 is never laid. The line that names it has set the found flag, so an empty line and
    // not the help line follows the refusal.
    lay("DB/RIG200.TXT", std::vector<std::string>{"RIG 200", "Continued in RIG200.2"});
    RunResult result = request("A RIG200.TXT");
    EXPECT_TRUE(reply_is(result, "U123.OUT",
                         {"RIG 200", "Continued in RIG200.2 ", "RIG200.2 is not available", "",
                          trail, banner, footer}));
}

TEST_F(Retrieval, NotAvailableLinesAndTheFoundFlagBetweenPasses) {
    // The trail follows a missing name only when that name is the last word; earlier ones get just
    // banner and footer. RIG300.TXT ends without a continuation, so the missing name after it
    // still gets the help line.
    struct {
        const char* command;
        std::vector<std::string> reply;
    } cases[] = {
        // A missing first name: no trail lines before the next block, and the
        // next block has no continued-from line.
        {"D NOPE.TXT RIG300.TXT",
         {"NOPE.TXT is not available", ask_help, banner, footer, "RIG 300 in one part", trail,
          banner, footer}},
        {"D RIG300.TXT NOPE.TXT",
         {"RIG 300 in one part", trail, banner, footer, "NOPE.TXT is not available", ask_help,
          trail, banner, footer}},
        // A part that continued leaves the flag set for the next name.
        {"D RIG100.TXT NOPE.TXT",
         part1 + closing +
             std::vector<std::string>{"", hint("RIG100.2"), "NOPE.TXT is not available", "", trail,
                                      banner, footer}},
        {"A RIG100.TXT NOPE.TXT NOPE.2",
         part1 + std::vector<std::string>{"This file is continued from RIG100.TXT"} + part2 +
             std::vector<std::string>{"This file is continued from RIG100.2"} + part3 + closing +
             std::vector<std::string>{"NOPE.TXT is not available", "", banner, footer,
                                      "NOPE.2 is not available", "", trail, banner, footer}},
        // The search's shortened or completed names are not the name asked for.
        {"D RIG300.TXTX RIG*.TXT RIG300",
         {"RIG300.TXTX is not available", ask_help, banner, footer, "RIG*.TXT is not available",
          ask_help, banner, footer, "RIG300 is not available", ask_help, trail, banner, footer}},
    };
    for (const auto& c : cases) {
        RunResult result = request(c.command);
        EXPECT_TRUE(reply_is(result, "U123.OUT", c.reply)) << c.command;
    }
}

TEST_F(Retrieval, NoRequestWordWritesNoReplyFile) {
    // Without a name there is nothing to serve: no reply, no screen output and a normal end.
    for (const char* command : {"D", "READ", "A"}) {
        RunResult result = request(command);
        EXPECT_EQ(result.status, 0) << command;
        EXPECT_FALSE(result.has("U123.OUT")) << command;
        EXPECT_EQ(result.screen, "") << command;
    }
}

TEST_F(Retrieval, ContinuationLinesAreScannedForTheNextPartName) {
    // The next name is the last word of a line that holds "continued", even inside "discontinued".
    // Hyphens and tabs drop out and letters become capitals, so rig-100.b2 gives RIG100.B2, and
    // the line parted by tabs counts as one word. The names taken here all have a point;
    // "(continued)" has none and yields no name.
    struct {
        std::vector<std::string> part;
        // Lines that hold "continued" are sent with a blank added at the end, whether or not they
        // yield a name.
        std::vector<std::string> sent;
        std::string next_part;  // empty: the text ends here
    } cases[] = {
        {{"Continued in file rig-100.b2"}, {"Continued in file rig-100.b2 "}, "RIG100.B2"},
        {{"(continued)"}, {"(continued) "}, ""},
        {{"Continued\tin\tX.2"}, {"Continued\tin\tX.2 "}, "CONTINUEDINX.2"},
        // The last line that names a part decides.
        {{"This model was discontinued in May.", "Continued in RIG500.2"},
         {"This model was discontinued in May. ", "Continued in RIG500.2 "},
         "RIG500.2"},
        {{"Continued in RIG500.2", "This model was discontinued in May."},
         {"Continued in RIG500.2 ", "This model was discontinued in May. "},
         "MAY."},
        {{"Continued in RIG500.2", "(continued)"},
         {"Continued in RIG500.2 ", "(continued) "},
         "RIG500.2"},
    };
    for (const auto& c : cases) {
        lay("DB/RIG500.TXT", c.part);
        // The first case leaves a more file and the second checks that there is none, so each
        // round must start without one.
        std::filesystem::remove(dir / "U123.MOR");
        RunResult result = request("D RIG500.TXT");
        std::vector<std::string> reply = c.sent + closing;
        if (!c.next_part.empty()) {
            reply = reply + std::vector<std::string>{"", hint(c.next_part)};
        }
        EXPECT_TRUE(reply_is(result, "U123.OUT", reply)) << c.part[0];
        if (c.next_part.empty()) {
            EXPECT_FALSE(result.has("U123.MOR")) << c.part[0];
        } else {
            EXPECT_EQ(result.file("U123.MOR"), crlf({"N0CALL", c.next_part})) << c.part[0];
        }
    }
}

TEST_F(Retrieval, LineThatNamesNoPartStillClearsTheFoundFlag) {
    // The second line leaves RIG600.2 as the next part but clears the flag that the first line
    // set. The refusal is therefore followed by the help line, where RIG200.2 in the test above
    // gets an empty line.
    lay("DB/RIG600.TXT", std::vector<std::string>{"Continued in RIG600.2", "(continued)"});
    RunResult result = request("A RIG600.TXT");
    EXPECT_TRUE(reply_is(result, "U123.OUT",
                         {"Continued in RIG600.2 ", "(continued) ", "RIG600.2 is not available",
                          ask_help, trail, banner, footer}));
}

TEST_F(Retrieval, ToBeContinuedNamesAPartThatEndsInTheErrorTrap) {
    lay("DB/RIG700.TXT", std::vector<std::string>{"Part one", "To be continued..."});
    RunResult read = request("D RIG700.TXT");
    EXPECT_TRUE(reply_is(
        read, "U123.OUT",
        {"Part one", "To be continued... ", trail, banner, footer, "", hint("CONTINUED...")}));
    EXPECT_EQ(read.file("U123.MOR"), crlf({"N0CALL", "CONTINUED..."}));

    RunResult next = request("N");
    EXPECT_EQ(next.status, 0);
    EXPECT_EQ(next.file("ERROR.LOG"), error_record(64, "DB\\CONTINUED..."));
    EXPECT_EQ(next.screen, trapped_screen(64, "Bad file name"));
    EXPECT_EQ(next.file("U123.OUT"), "");
    // No N could ever serve that name: the more file went as the N began,
    // and the next N finds nothing pending.
    EXPECT_FALSE(next.has("U123.MOR"));
    std::filesystem::remove(dir / "ERROR.LOG");
    RunResult after = request("N");
    EXPECT_TRUE(reply_is(after, "U123.OUT", {"No more found"}));
    EXPECT_FALSE(after.has("ERROR.LOG"));

    std::filesystem::remove(dir / "ERROR.LOG");
    RunResult all = request("A RIG700.TXT");
    EXPECT_EQ(all.file("ERROR.LOG"), error_record(64, "DB\\CONTINUED..."));
    // What was written before the failure stays.
    EXPECT_TRUE(reply_is(all, "U123.OUT", {"Part one", "To be continued... "}));
}

// The more file is written, and checked to be one it can replace, as the
// part ends: the reply stops after the continuation line, and no hint
// promises a part that no N could give.
TEST_F(Retrieval, MoreFileThatCannotBeWrittenEndsInTheErrorTrap) {
    make_dir("U123.MOR");
    RunResult result = request("D RIG100.TXT");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.file("ERROR.LOG"), error_record(75, "U123.MOR"));
    EXPECT_EQ(result.screen, trapped_screen(75, "Path/File access error"));
    EXPECT_TRUE(reply_is(result, "U123.OUT", part1));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "U123.MOR"));
}

TEST_F(Retrieval, AllStopsAtAPartAlreadySentInThePass) {
    lay("DB/LOOP.1", std::vector<std::string>{"Loop one", "Continued in LOOP.2"});
    // The last word of the "from" line is a name as well, so this part leads back to LOOP.1 and
    // closes the loop. The line after it is still sent.
    lay("DB/LOOP.2", std::vector<std::string>{"Continued from LOOP.1", "Loop two"});
    // The shortest loop: the part names itself, so the pass stops after one part.
    lay("DB/SELF.TXT", std::vector<std::string>{"Self", "Continued in SELF.TXT"});
    const std::vector<std::string> loop = {"Loop one",
                                           "Continued in LOOP.2 ",
                                           "This file is continued from LOOP.1",
                                           "Continued from LOOP.1 ",
                                           "Loop two",
                                           "LOOP.1 has been sent already in this reply",
                                           trail,
                                           banner,
                                           footer};
    const std::vector<std::string> self = {"Self",
                                           "Continued in SELF.TXT ",
                                           "SELF.TXT has been sent already in this reply",
                                           trail,
                                           banner,
                                           footer};
    RunResult looped = request("A LOOP.1");
    EXPECT_TRUE(reply_is(looped, "U123.OUT", loop));
    // Each request word has a pass of its own.
    RunResult twice = request("A LOOP.1 SELF.TXT LOOP.1");
    // LOOP.1 is sent whole again for the third word, because the record of parts already sent
    // starts anew with each word.
    EXPECT_TRUE(reply_is(twice, "U123.OUT", loop + self + loop));
    EXPECT_FALSE(twice.has("U123.MOR"));
}

TEST_F(Retrieval, NextByAnotherCallerFindsNothingPending) {
    // The pending part belongs to another caller. N does not serve it, and the file is deleted all
    // the same.
    lay("U123.MOR", std::vector<std::string>{"N1CALL", "RIG100.2"});
    RunResult result = request("N");
    EXPECT_TRUE(reply_is(result, "U123.OUT", {"No more found"}));
    EXPECT_FALSE(result.has("U123.MOR"));
}

TEST_F(Retrieval, DamagedMoreFileIsDeletedAndNextGoesOnAsRead) {
    // The name is missing, empty, or behind the byte 1A, which ends the text when lines are read.
    // The hex escape stops before the R, as that is no hex digit.
    for (const std::string& damaged :
         {crlf({"N0CALL"}), crlf({"N0CALL", ""}), std::string("N0CALL\r\n\x1aRIG100.2\r\n")}) {
        lay("U123.MOR", damaged);
        RunResult bare = request("N");
        EXPECT_TRUE(reply_is(bare, "U123.OUT", {"No more found"}));
        EXPECT_FALSE(bare.has("U123.MOR"));

        // The request word is served as by READ, more file included, and the
        // reply is still the no-more reply.
        lay("U123.MOR", damaged);
        RunResult with_word = request("N RIG100.TXT");
        EXPECT_TRUE(reply_is(with_word, "U123.OUT", {"No more found"}));
        // The damaged file is replaced by a fresh one for the part that follows RIG100.TXT,
        // although the reply does not show that text.
        EXPECT_EQ(with_word.file("U123.MOR"), crlf({"N0CALL", "RIG100.2"}));
    }
}

TEST_F(Retrieval, NextServesThePendingPartInsteadOfTheFirstWord) {
    lay("U123.MOR", std::vector<std::string>{"N0CALL", "RIG100.3"});
    // RIG300.TXT shows that only the first word gives way to the pending part; the words after it
    // are served as usual.
    RunResult result = request("N RIG100.TXT RIG300.TXT");
    EXPECT_TRUE(reply_is(
        result, "U123.OUT",
        part3 + closing + std::vector<std::string>{"RIG 300 in one part", trail, banner, footer}));
    EXPECT_FALSE(result.has("U123.MOR"));
}

// A pending part that no N can ever serve: one that is gone, one in small
// letters (the name is compared exactly), one that the lookup refuses. The
// more file goes as the N begins, as the part is served (the not-available
// lines, or the error trap), and the next N finds nothing pending instead
// of failing the same way for ever.
TEST_F(Retrieval, PendingPartThatCanNeverBeServed) {
    struct {
        const char* pending;
        int error;  // 0: the not-available lines
    } cases[] = {{"GONE.TXT", 0}, {"rig100.2", 0}, {"..SECRET.TXT", 64}, {"CONTINUED...", 64}};
    for (const auto& c : cases) {
        std::filesystem::remove(dir / "ERROR.LOG");
        lay("U123.MOR", std::vector<std::string>{"N0CALL", c.pending});
        RunResult result = request("N");
        EXPECT_EQ(result.status, 0) << c.pending;
        if (c.error == 0) {
            EXPECT_TRUE(reply_is(
                result, "U123.OUT",
                {std::string(c.pending) + " is not available", ask_help, trail, banner, footer}))
                << c.pending;
            EXPECT_FALSE(result.has("ERROR.LOG")) << c.pending;
        } else {
            EXPECT_EQ(result.file("U123.OUT"), "") << c.pending;
            EXPECT_EQ(result.file("ERROR.LOG"),
                      error_record(c.error, std::string("DB\\") + c.pending))
                << c.pending;
        }
        EXPECT_FALSE(result.has("U123.MOR")) << c.pending;
        std::filesystem::remove(dir / "ERROR.LOG");
        RunResult after = request("N");
        EXPECT_TRUE(reply_is(after, "U123.OUT", {"No more found"})) << c.pending;
        EXPECT_FALSE(after.has("ERROR.LOG")) << c.pending;
    }
}

// A part that does not continue leaves the more file alone: the part that
// was pending before is pending still.
TEST_F(Retrieval, ReadOfATextThatDoesNotContinueLeavesThePendingPart) {
    lay("U123.MOR", std::vector<std::string>{"N0CALL", "RIG100.3"});
    for (const char* command : {"READ RIG300.TXT", "D RIG100.3", "A RIG100.TXT", "D NOPE.TXT"}) {
        RunResult result = request(command);
        EXPECT_EQ(result.file("U123.MOR"), crlf({"N0CALL", "RIG100.3"})) << command;
        EXPECT_FALSE(result.has("ERROR.LOG")) << command;
    }
}

// An N whose pending part is not available, with further words of which one
// ends in the error trap: the more file went as the N began.
TEST_F(Retrieval, NextWithAPendingPartNotAvailableAndAFailingWordDeletesTheMoreFile) {
    lay("U123.MOR", std::vector<std::string>{"N0CALL", "GONE.TXT"});
    RunResult result = request("NEXT X A:B");
    EXPECT_TRUE(
        reply_is(result, "U123.OUT", {"GONE.TXT is not available", ask_help, banner, footer}));
    EXPECT_EQ(result.file("ERROR.LOG"), error_record(64, "DB\\A:B"));
    EXPECT_FALSE(result.has("U123.MOR"));
}

TEST_F(Retrieval, PartLinesAreReadByTheRulesOfLineReading) {
    // Only CR followed by LF ends a line; a lone LF, or LF before CR, stays inside it. The byte 1A
    // ends the text, a last line without an ending still counts, and zero bytes drop out. The
    // length 7 is given because the string would otherwise stop at its zero byte.
    struct {
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"A\nB\r\nC\r\n", {"A\nB", "C"}},
        {"A\n\rB\r\n", {"A\n\rB"}},
        {"one\r\ntwo\x1athree\r\n", {"one", "two"}},
        {"one\r\nlast", {"one", "last"}},
        {std::string("z\0ero\r\n", 7), {"zero"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        lay("DB/LINES.TXT", c.bytes);
        RunResult result = request("D LINES.TXT");
        // An empty file counts as found: its reply is the closing lines alone, with no
        // not-available line.
        EXPECT_TRUE(reply_is(result, "U123.OUT", c.lines + closing)) << c.bytes;
    }
}

}  // namespace
}  // namespace runs
