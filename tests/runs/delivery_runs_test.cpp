// Whole runs of the help reply and of the trail text that ends served replies.
#include <string>
#include <vector>

#include "runs/run_fixture.h"

namespace runs {
namespace {

// Each test lays a configuration and the support files it needs, runs a request and compares
// U123.OUT with a list of expected lines. The order is help lines, trail lines, an empty line, the
// banner and the footer. When SUP/KELVANE.REP is missing, this text takes the place of the help
// lines and the trail is left out. Files must be laid or removed before run, since several runs in
// one test share a directory and a run may create the trail file.
const std::string not_provided =
    "The information file has not been provided by the sysop at this time";

class Help : public RunTest {};

TEST_F(Help, PresentHelpFileIsSentWithTrailLinesAndAnEmptyLineBeforeTheBanner) {
    configure();
    const std::vector<std::string> help = {"How to use MOD:", "", "  MOD ? this text"};
    const std::vector<std::string> trail = {"-- your sysop", "   (trail)"};
    lay("SUP/KELVANE.REP", help);
    lay("SUP/KELVANE.TRL", trail);
    // Either case of the command gives the same reply, and a further word such as RIG100.TXT or
    // ALL changes nothing.
    for (const char* command : {"?", "H", "HELP", "help", "? RIG100.TXT", "H ALL"}) {
        RunResult result = run(std::string("@U123 <N0CALL> *") + command);
        EXPECT_EQ(result.status, 0) << command;
        EXPECT_TRUE(
            reply_is(result, "U123.OUT",
                     {help[0], help[1], help[2], trail[0], trail[1], "", banner, "73 de N0CALL"}))
            << command;
        // Neither file receives a line.
        EXPECT_EQ(result.file("SUP/KELVANE.REP"), crlf(help)) << command;
        EXPECT_EQ(result.file("SUP/KELVANE.TRL"), crlf(trail)) << command;
    }
}

TEST_F(Help, MissingTrailFileIsCreatedEmptyWhetherOrNotTheHelpFileIsThere) {
    struct {
        bool help_present;
        std::vector<std::string> reply;
    } cases[] = {
        {true, {"Help line", "", banner, "73 de N0CALL"}},
        {false, {not_provided, "", banner, "73 de N0CALL"}},
    };
    for (const auto& c : cases) {
        configure();
        // The run of the round before has created the trail file, so without this removal the
        // second case would not start with it missing.
        std::filesystem::remove(dir / "SUP/KELVANE.TRL");
        std::filesystem::remove(dir / "SUP/KELVANE.REP");
        if (c.help_present) {
            lay("SUP/KELVANE.REP", std::vector<std::string>{"Help line"});
        }
        RunResult result = run("@U123 <N0CALL> *?");
        EXPECT_TRUE(reply_is(result, "U123.OUT", c.reply)) << c.help_present;
        ASSERT_TRUE(result.has("SUP/KELVANE.TRL")) << c.help_present;
        EXPECT_EQ(result.file("SUP/KELVANE.TRL"), "") << c.help_present;
    }
}

TEST_F(Help, MissingHelpFileGetsTheNotProvidedLineAndNoTrailLines) {
    configure();
    lay("SUP/KELVANE.TRL", std::vector<std::string>{"-- your sysop"});
    RunResult result = run("@U123 <N0CALL> *?");
    EXPECT_TRUE(reply_is(result, "U123.OUT", {not_provided, "", banner, "73 de N0CALL"}));
}

TEST_F(Help, EmptyHelpFileCountsAsPresent) {
    configure();
    lay("SUP/KELVANE.REP", "");
    lay("SUP/KELVANE.TRL", std::vector<std::string>{"-- your sysop"});
    RunResult result = run("@U123 <N0CALL> *?");
    // An empty file gives no line at all, not an empty one, so the reply starts with the trail. A
    // missing file would give the not-provided line and no trail.
    EXPECT_TRUE(reply_is(result, "U123.OUT", {"-- your sysop", "", banner, "73 de N0CALL"}));
}

TEST_F(Help, EmptyFooterLineEndsTheReplyWithTheBanner) {
    // The last argument is the footer; when it is empty, no blank line stands in its place.
    configure("40", "", "");
    lay("SUP/KELVANE.REP", std::vector<std::string>{"Help line"});
    RunResult present = run("@U123 <N0CALL> *?");
    EXPECT_TRUE(reply_is(present, "U123.OUT", {"Help line", "", banner}));
    std::filesystem::remove(dir / "SUP/KELVANE.REP");
    RunResult missing = run("@U123 <N0CALL> *?");
    EXPECT_TRUE(reply_is(missing, "U123.OUT", {not_provided, "", banner}));
}

TEST_F(Help, HelpAndTrailLinesAreReadByTheRulesOfLineReading) {
    configure();
    // A lone LF stays in its line, a Ctrl-Z ends the file, a last line may
    // lack its CR LF; each line goes out with CR LF.
    lay("SUP/KELVANE.REP", std::string("one\ntwo\r\nthree\x1aignored\r\n"));
    // Expected from the two files: "one\ntwo" and "three", with the text after the Ctrl-Z dropped,
    // then "trail" and "last".
    lay("SUP/KELVANE.TRL", std::string("trail\r\nlast"));
    RunResult result = run("@U123 <N0CALL> *?");
    EXPECT_TRUE(reply_is(result, "U123.OUT",
                         {"one\ntwo", "three", "trail", "last", "", banner, "73 de N0CALL"}));
    // The CR LF that "last" lacks is added in the reply, not in the file.
    EXPECT_EQ(result.file("SUP/KELVANE.TRL"), "trail\r\nlast");
}

TEST_F(Help, TrailFileEndingInCtrlZIsLeftAsItIs) {
    configure();
    lay("SUP/KELVANE.TRL", std::string("trail\r\n\x1a"));
    RunResult result = run("@U123 <N0CALL> *?");
    EXPECT_TRUE(reply_is(result, "U123.OUT", {not_provided, "", banner, "73 de N0CALL"}));
    EXPECT_EQ(result.file("SUP/KELVANE.TRL"), "trail\r\n\x1a");
}

TEST_F(Help, SupportDirectoryThatDoesNotExistFailsOnTheTrailFile) {
    make_dir("DB");
    // The configuration is written by hand so that its third line names a support directory that
    // is not made.
    lay("KELVANE.CFG",
        std::vector<std::string>{"Test Site", "DB\\", "NOSUP\\", "40", "", "73 de N0CALL"});
    RunResult result = run("@U123 <N0CALL> *?");
    EXPECT_EQ(result.status, 0);
    // The record names the trail file, although the help file is missing from the same directory:
    // a missing help file is no error.
    EXPECT_EQ(result.file("ERROR.LOG"), error_record(76, "NOSUP\\KELVANE.TRL"));
    // The reply file was opened before the trail file and holds nothing.
    EXPECT_TRUE(result.has("U123.OUT"));
    EXPECT_EQ(result.file("U123.OUT"), "");
}

}  // namespace
}  // namespace runs
