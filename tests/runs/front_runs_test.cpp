// Whole runs of the front end: start-up, configuration, dispatch, short
// replies and the error record.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runs/run_fixture.h"

namespace runs {
namespace {

// Tests match this as a prefix of the reply, because the fourth line of the about text is the
// first one a site can set for itself.
const std::vector<std::string> about_text_start = {
    "Your sysop  has provided this Real Time MODS server for your",
    "enjoyment and use, please direct any suggestions to him or her",
    "Or contact:",
};

class StartUp : public RunTest {};

TEST_F(StartUp, EarlyEndDeletesTheOldReplyAndWritesNothingElse) {
    configure();
    // The first tail has a base name but no command, the second has a command but no leading @.
    // The second is expected to delete LO.OUT, the reply name used when the base name is empty,
    // and not U123.OUT.
    struct {
        const char* tail;
        const char* reply;
    } cases[] = {{"@U123 <N0CALL>", "U123.OUT"}, {"U123 <N0CALL> *I", "LO.OUT"}};
    for (const auto& [tail, reply] : cases) {
        // The old reply has to exist before the run, otherwise its absence afterwards would prove
        // nothing.
        lay(reply, "old reply\r\n");
        RunResult result = run(tail);
        EXPECT_EQ(result.status, 0) << tail;
        EXPECT_FALSE(result.has(reply)) << tail;
        EXPECT_EQ(result.screen, "") << tail;
        EXPECT_EQ(result.files.size(), 1u) << tail;  // KELVANE.CFG alone
    }
}

TEST_F(StartUp, LowerCaseReplyFileOnDiskCountsAsTheReplyFile) {
    configure();
    // On a file system that tells case apart this is a different file from U123.OUT, so the run
    // must find it by a search that ignores case.
    lay("u123.out", "old reply\r\n");
    RunResult result = run("@U123 <N0CALL>");
    EXPECT_EQ(result.status, 0);
    EXPECT_FALSE(result.has("u123.out"));
}

TEST_F(StartUp, ReplyBaseNameTheFileSystemRefusesIsAnUntrappedFailure) {
    configure();
    // The blank that the other tails have between base name and call is left out here. An
    // untrapped failure shows as status 255 and a report naming module and routine, and it leaves
    // no ERROR.LOG: the one remaining file is the configuration.
    RunResult result = run("@U123<N0CALL> *D X");
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.screen, "\r\nBad file name in module KELVANE at normalise_path\r\n");
    EXPECT_EQ(result.files.size(), 1u);
}

// A host BBS may hand the command tail over as one argument or word by word.
TEST_F(StartUp, TailGivenAsSeparateArgumentsIsJoinedWithOneBlank) {
    configure();
    lay("DB/A", std::vector<std::string>{"Text of A"});
    lay("DB/B", std::vector<std::string>{"Text of B"});
    // Banner and footer follow each text, not the reply as a whole, so two names in one command
    // give the closing lines twice.
    const std::vector<std::string> reply = {"Text of A", banner, "73 de N0CALL",
                                            "Text of B", banner, "73 de N0CALL"};
    EXPECT_TRUE(reply_is(run_args({"@U123", "<N0CALL>", "*D", "A", "B"}), "U123.OUT", reply));
    EXPECT_TRUE(reply_is(run("@U123 <N0CALL> *D A B"), "U123.OUT", reply));
}

// The tail, its arguments joined, may be as long as a text: one byte more
// ends the run before anything is touched, with the untrapped report.
TEST_F(StartUp, TailLongerThanATextIsAnUntrappedFailure) {
    configure();
    // These 18 bytes count towards the limit. One argument is filled up with 32749 X to reach
    // 32767 bytes; with two arguments the joining blank takes a byte, so 32748 X reach the same
    // length.
    const std::string start = "@U123 <N0CALL> *I ";
    struct {
        std::vector<std::string> args;
        bool taken;
    } cases[] = {
        {{start + std::string(32767 - start.size(), 'X')}, true},
        {{start + std::string(32768 - start.size(), 'X')}, false},
        {{start, std::string(32767 - start.size() - 1, 'X')}, true},
        {{start, std::string(32768 - start.size() - 1, 'X')}, false},
    };
    for (const auto& c : cases) {
        // Starts at the number of joining blanks, one fewer than the arguments, so that a failure
        // message shows the length of the joined tail.
        std::size_t length = c.args.size() - 1;
        for (const std::string& arg : c.args)
            length += arg.size();
        // Laid again in each round because an accepted tail replaces it; a refused tail must leave
        // exactly these bytes behind.
        lay("U123.OUT", "old reply\r\n");
        RunResult result = run_args(c.args);
        if (c.taken) {
            EXPECT_EQ(result.status, 0) << length;
            EXPECT_EQ(result.screen, "") << length;
            EXPECT_EQ(result.file("U123.OUT").rfind(crlf(about_text_start), 0), 0u) << length;
        } else {
            EXPECT_EQ(result.status, 255) << length;
            EXPECT_EQ(result.screen,
                      "\r\nIllegal function call in module KELVANE at command_tail\r\n")
                << length;
            EXPECT_EQ(result.file("U123.OUT"), "old reply\r\n") << length;
        }
    }
}

TEST_F(StartUp, MoreFileOfAnotherCallerIsDeletedAndTheCallersOwnKept) {
    configure();
    // The first line is the call the file belongs to, the second the part that comes next. The
    // file is laid once for both runs, so the owner's run must come first: the other caller's run
    // deletes it.
    lay("U123.MOR", std::vector<std::string>{"N1CALL", "RIG100.2"});
    RunResult own = run("@U123 <N1CALL> *I");
    EXPECT_EQ(own.file("U123.MOR"), crlf({"N1CALL", "RIG100.2"}));

    RunResult other = run("@U123 <N0CALL> *I");
    EXPECT_FALSE(other.has("U123.MOR"));
    EXPECT_TRUE(other.has("U123.OUT"));
}

TEST_F(StartUp, EmptyOrCtrlZMoreFileIsStaleAndDeleted) {
    configure();
    // Ctrl-Z ends the text, so the second file counts as empty although the caller's own call
    // stands behind the mark. Were that call read, the file would be the caller's and would stay.
    for (const std::string& stale : {std::string(), std::string("\x1aN0CALL\r\n")}) {
        lay("U123.MOR", stale);
        RunResult result = run("@U123 <N0CALL> *I");
        EXPECT_EQ(result.status, 0);
        EXPECT_FALSE(result.has("U123.MOR"));
        EXPECT_TRUE(result.has("U123.OUT"));
    }
}

class Configuration : public RunTest {};

TEST_F(Configuration, MissingFileGivesTheSetupMessageAndNoReply) {
    // configure() is left out on purpose, so the spool starts without KELVANE.CFG and must still
    // be empty afterwards. This ending has status 0, unlike the untrapped failures with 255.
    RunResult result = run("@U123 <N0CALL> *I");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.screen,
              "\a*** Kelvane ERROR *** Can't find setup file, have you edited Kelvane.cfg ? \r\n");
    EXPECT_TRUE(result.files.empty());
}

TEST_F(Configuration, FileEndingBeforeTheSixthSettingIsAnUntrappedFailure) {
    // Four lines are given where six settings are read, so the fifth read meets the end of the
    // file. The failure comes before a reply or an error record exists.
    lay("KELVANE.CFG", std::vector<std::string>{"Test Site", "DB\\", "SUP\\", "40"});
    RunResult result = run("@U123 <N0CALL> *I");
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.screen, "\r\nInput past end of file in module KELVANE at read_line\r\n");
    EXPECT_FALSE(result.has("U123.OUT"));
    EXPECT_FALSE(result.has("ERROR.LOG"));
}

class Dispatch : public RunTest {};

TEST_F(Dispatch, AboutTextIsThirteenLinesWithoutBannerOrFooter) {
    configure();
    // The command word is accepted in full, shortened to its letter and in lower case, and
    // arguments behind it change nothing, even the name of a text.
    for (const char* tail : {"@U123 <N0CALL> *I", "@U123 <N0CALL> *INFO", "@U123 <N0CALL> *info",
                             "@U123 <N0CALL> *I ALL", "@U123 <N0CALL> *I RIG100.TXT"}) {
        RunResult result = run(tail);
        ASSERT_TRUE(result.has("U123.OUT")) << tail;
        std::string reply = result.file("U123.OUT");
        EXPECT_EQ(reply.rfind(crlf(about_text_start), 0), 0u) << tail;
        std::vector<std::string> lines;
        // Splits at CR LF and insists that the last line is ended too. Empty lines stay in the
        // list, which is why the count of 13 includes the one that closes the text.
        for (std::size_t at = 0; at < reply.size();) {
            std::size_t end = reply.find("\r\n", at);
            ASSERT_NE(end, std::string::npos);
            lines.push_back(reply.substr(at, end - at));
            at = end + 2;
        }
        ASSERT_EQ(lines.size(), 13u) << tail;
        EXPECT_EQ(lines[6], "Provided at no cost to the Amateur Radio Community");
        EXPECT_EQ(lines[9], "");
        EXPECT_EQ(lines[10], "For operating instructions use the command MOD ?");
        EXPECT_EQ(lines[12], "");
        EXPECT_EQ(reply.find(banner_prefix), std::string::npos);
        EXPECT_EQ(reply.find("73 de N0CALL"), std::string::npos);
    }
}

// The about text with lines 4, 5, 6, 8, 9 and 12 as given, the fixed lines
// byte for byte around them.
std::vector<std::string> about_text(const std::vector<std::string>& site) {
    // The elements are read without a range check, so callers must pass six lines.
    return {"Your sysop  has provided this Real Time MODS server for your",
            "enjoyment and use, please direct any suggestions to him or her",
            "Or contact:",
            site[0],
            site[1],
            site[2],
            "Provided at no cost to the Amateur Radio Community",
            site[3],
            site[4],
            "",
            "For operating instructions use the command MOD ?",
            site[5],
            ""};
}

// These stand in line by line, not as a block: a file with one line replaces the first of them and
// leaves the other five.
const std::vector<std::string> neutral_site_lines = {
    "  the sysop of this site, by a private message on this BBS",
    "  (addressed to the sysop's call)",
    "Kelvane, 2026, by the Kelvane developers",
    "Developed for the packet network served by the host BBS of this site",
    "Works with the host BBS program of this site",
    "Modifications database: texts gathered and kept by your sysop"};

TEST_F(Dispatch, AboutTextTakesTheSitesLinesFromTheSupportDirectory) {
    const std::vector<std::string> six = {
        "  N0CALL @ N0BBS, by private message", "  or on the club net, Tuesdays",
        "Kelvane, 2026, kept here by N0CALL",   "For the Example Valley packet net",
        "Served through the host BBS of N0BBS", "Texts collected by the club since 1994"};
    std::vector<std::string> two_then_neutral = neutral_site_lines;
    two_then_neutral[0] = "  N0CALL @ N0BBS";
    // An empty line in the file counts as given and blanks out its neutral line; a line the file
    // does not reach keeps the neutral one.
    two_then_neutral[1] = "";
    // In the Ctrl-Z case the literal is split after \x1a because a hex escape takes in every hex
    // digit that follows, and the a of "after" is one.
    struct {
        const char* name;
        std::optional<std::string> file;  // KELVANE.INF, or none
        std::vector<std::string> site;
    } cases[] = {
        {"no file: nothing invented", std::nullopt, neutral_site_lines},
        {"six lines", crlf(six), six},
        {"more than six: the rest left out", crlf(six) + "seventh line\r\n", six},
        {"two lines, the second empty", "  N0CALL @ N0BBS\r\n\r\n", two_then_neutral},
        {"lower-case name on disk", crlf(six), six},
        {"ended by Ctrl-Z", crlf({six[0]}) + "\x1a" + "after\r\n",
         std::vector<std::string>{six[0], neutral_site_lines[1], neutral_site_lines[2],
                                  neutral_site_lines[3], neutral_site_lines[4],
                                  neutral_site_lines[5]}},
    };
    for (const auto& c : cases) {
        configure();
        // Both spellings are removed, since a file left by the previous round would otherwise
        // serve the next one. remove() accepts a file that is not there.
        std::filesystem::remove(dir / "SUP" / "KELVANE.INF");
        std::filesystem::remove(dir / "SUP" / "kelvane.inf");
        // The spelling on disk hangs on the case's name: if that name no longer starts with
        // "lower", the case still passes but tests the upper-case file again.
        if (c.file)
            lay(std::string(c.name).starts_with("lower") ? "SUP/kelvane.inf" : "SUP/KELVANE.INF",
                *c.file);
        RunResult result = run("@U123 <N0CALL> *I");
        EXPECT_EQ(result.status, 0) << c.name;
        EXPECT_TRUE(reply_is(result, "U123.OUT", about_text(c.site))) << c.name;
        EXPECT_FALSE(result.has("ERROR.LOG")) << c.name;
    }
}

TEST_F(Dispatch, AboutTextWithoutItsFileNamesNoCallPhoneOrMonths) {
    configure();
    RunResult result = run("@U123 <N0CALL> *INFO");
    std::string reply = result.file("U123.OUT");
    // The caller's own call is in the list as well, so the about text may not echo it either.
    for (const char* invented : {"N0CALL", "N1CALL", "555", "January", "July", "phone"})
        EXPECT_EQ(reply.find(invented), std::string::npos) << invented;
}

TEST_F(Dispatch, AnUnreadableAboutFileIsRecordedAndLeavesNoReply) {
    configure();
    lay("SUP/KELVANE.INF", std::string(40000, 'x') + "\r\n");  // past the longest line
    RunResult result = run("@U123 <N0CALL> *I");
    EXPECT_EQ(result.status, 0);
    EXPECT_FALSE(result.has("U123.OUT"));
    ASSERT_TRUE(result.has("ERROR.LOG"));
    // The record gives the path with a backslash, as the program names it, though the test lays
    // the file with a slash.
    EXPECT_NE(result.file("ERROR.LOG").find("SUP\\KELVANE.INF"), std::string::npos)
        << result.file("ERROR.LOG");
}

TEST_F(Dispatch, UnknownOrEmptyCommandWordGivesTheWhatReply) {
    configure();
    // A blank straight after the star leaves the command word empty, so the W in "* W X" is not
    // taken as a command. HELP is no command word either.
    for (const char* tail : {"@U123 <N0CALL> *XYZ", "@U123 <N0CALL> *", "@U123 <N0CALL> * W X",
                             "@U123 <N0CALL> *HELP X", "@U123 <N0CALL> *xyz rig100.txt"}) {
        lay("U123.OUT", "old reply\r\n");
        RunResult result = run(tail);
        EXPECT_EQ(result.status, 0) << tail;
        EXPECT_TRUE(reply_is(result, "U123.OUT", {"*** What?", "MOD ? for help"})) << tail;
    }
}

TEST_F(Dispatch, EmptyReplyBaseNameWritesLoOut) {
    configure();
    // The @ is there but a blank follows at once. Unlike a tail without the @, which just deletes
    // LO.OUT, this one is answered.
    RunResult result = run("@ <N0CALL> *XYZ");
    EXPECT_TRUE(reply_is(result, "LO.OUT", {"*** What?", "MOD ? for help"}));
}

TEST_F(Dispatch, HelpAndVersionTouchNoFile) {
    configure();
    for (const char* flag : {"--help", "--version"}) {
        RunResult result = run_args({flag});
        EXPECT_EQ(result.status, 0);
        // The one file is the configuration laid above. The text the flags print is not compared
        // here.
        EXPECT_EQ(result.files.size(), 1u);
        EXPECT_EQ(result.screen, "");
    }
}

class ErrorRecord : public RunTest {
  protected:
    // The reply base name names a directory that does not exist, so the
    // reply file cannot be created once the trap is armed.
    RunResult fail() { return run("@NODIR\\U123 <N0CALL> *I"); }
    // Tests compare the log with repeated copies of this text, which works because the record is
    // the same for every failing run.
    std::string record() { return error_record(76, "NODIR\\U123.OUT"); }
};

TEST_F(ErrorRecord, TrappedFailureIsShownAndRecordedAfterWhatTheLogHeld) {
    configure();
    // "-" marks a missing log, because an empty string would mean an empty file.
    struct {
        std::string log;   // ERROR.LOG before the run; "-" for none
        std::string kept;  // what stays of it in front of the new record
    } cases[] = {
        {"-", ""},
        {record(), record()},                      // a second record follows the first
        {"old record\r\n\x1a", "old record\r\n"},  // the record replaces the Ctrl-Z
    };
    for (const auto& c : cases) {
        // The run of the previous round has written a log, which would mix into the case that
        // expects none.
        std::filesystem::remove(dir / "ERROR.LOG");
        if (c.log != "-")
            lay("ERROR.LOG", c.log);
        RunResult result = fail();
        EXPECT_EQ(result.status, 0);
        EXPECT_NE(result.screen.find("Execution Error # 76  Path not found\r\n"), std::string::npos)
            << result.screen;
        EXPECT_EQ(result.file("ERROR.LOG"), c.kept + record()) << c.log;
    }
}

TEST_F(ErrorRecord, RecordsOfSimultaneousRunsNeverInterleave) {
    configure();
    // The runs share one spool directory and so append to the same ERROR.LOG.
    constexpr int runs_at_once = 20;
    std::vector<std::thread> threads;
    for (int i = 0; i < runs_at_once; ++i)
        threads.emplace_back([this] { fail(); });
    // All runs must have ended before the log is read, or records could still be missing.
    for (std::thread& t : threads)
        t.join();
    // A tail without a command ends early and leaves ERROR.LOG alone, so this run serves to fetch
    // the log's contents. Its own base name keeps it away from the other runs' reply.
    std::string log = RunTest::run("@U999 <N0CALL>").file("ERROR.LOG");
    std::string expected;
    for (int i = 0; i < runs_at_once; ++i)
        expected += record();
    // As the records are identical, the order of the runs does not matter; a lost, torn or mixed
    // record makes the texts differ.
    EXPECT_EQ(log, expected);
}

}  // namespace
}  // namespace runs
