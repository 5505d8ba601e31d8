/*
 * Lays out small spool directories on disk, runs check_configuration in them and compares the
 * problems, notes, facts and text of the report with what a test expects. Most tests start from
 * the default Spool, which is right, and change the settings or files whose effect they want to
 * see. The fixture's check turns that description into a real directory, and finds compares the
 * resulting problems with fragments of the expected wording. The current directory and
 * KELVANE_DRIVE_D belong to the whole process, so check sets both anew before it calls the
 * checker.
 */
#include "check/config_check.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "scratch.h"
#include "services/scratch_directory.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;

// A problem as a row expects it: the file it concerns and the parts of its
// text that name the mistake and its effect, in order, separated by "|".
using Expected = std::vector<std::pair<std::string, std::string>>;

// A spool directory that is right: the database in DB\, the help and trail
// files in SUP\.
const std::string good_config =
    scratch::crlf({"Test Site", "DB\\", "SUP\\", "40", "MOD NEXT", "73"});

// The defaults give no problem, so a problem in a report comes from what a test has changed. Names
// in directories and files are host paths with /, relative to the spool directory, while the
// settings inside config are DOS paths with \.
struct Spool {
    // Only "-" leaves the file out; an empty string still writes one, of no bytes.
    std::string config = good_config;  // KELVANE.CFG; none when "-"
    std::vector<std::string> directories = {"DB", "SUP"};
    std::vector<std::pair<std::string, std::string>> files = {
        {"DB/RIG100.TXT", "Rig 100\r\n"},
        {"SUP/KELVANE.REP", "Help\r\n"},
        {"SUP/KELVANE.TRL", "73\r\n"},
    };
    // Relative to the case's directory: with "D" in the directory case3, the variable holds the
    // path of case3/D.
    std::string drive_d;  // KELVANE_DRIVE_D, unset when empty
};

// Gives each check a directory of its own, so files laid out for one table row cannot change the
// result of the next.
class ConfigCheck : public ScratchDirectory {
  protected:
    // The variable would outlive the fixture object and give drive D: a directory in later tests
    // of the same process, so it is removed even if the last case had set it.
    void TearDown() override {
        ::unsetenv("KELVANE_DRIVE_D");
        // The override hides the base class's clean-up, which therefore has to be called by name.
        ScratchDirectory::TearDown();
    }

    // Lays the spool directory out in a fresh directory below the scratch
    // directory, makes it the current one and checks it.
    ConfigReport check(const Spool& spool) {
        // The counter goes up before it is used, so a test's first directory is case1.
        fs::path next = root_ / ("case" + std::to_string(++cases_));
        fs::create_directory(next);
        fs::current_path(next);
        // The same relative names, such as DB and SUP, come back in case after case, so what was
        // cached for the previous directory must be gone before this one is checked.
        reset_directory_cache();
        // Directories are made before the files that go into them. create_directories makes
        // missing parents too, so "D/db" needs no entry "D" ahead of it.
        for (const std::string& directory : spool.directories)
            fs::create_directories(directory);
        for (const auto& [name, bytes] : spool.files)
            put(name, bytes);
        if (spool.config != "-")
            put("KELVANE.CFG", spool.config);
        // Both branches are needed: a row without a drive may follow one that set the variable,
        // and would otherwise still see it.
        if (spool.drive_d.empty())
            ::unsetenv("KELVANE_DRIVE_D");
        else
            ::setenv("KELVANE_DRIVE_D", (next / spool.drive_d).c_str(), 1);
        // The case's directory stays the current one after the return, so a test can look at what
        // the check left there.
        return check_configuration();
    }

    // Compares by position, so the problems must come in the expected order and none may be left
    // over. The file name must match exactly, but the reason need only contain the expected parts,
    // which leaves the rest of its wording free. An empty expectation asks for a report without
    // problems.
    static ::testing::AssertionResult finds(const ConfigReport& report, const Expected& expected) {
        // With unequal counts the loop never starts; with equal ones each index i is valid in both
        // lists.
        bool same = report.problems.size() == expected.size();
        for (std::size_t i = 0; same && i < expected.size(); ++i) {
            same = report.problems[i].host_name == expected[i].first;
            const std::string& reason = report.problems[i].reason;
            std::size_t at = 0;
            for (std::size_t start = 0; same && start <= expected[i].second.size();) {
                // After the last bar find gives npos, and min turns that into the end of the text.
                std::size_t end =
                    std::min(expected[i].second.find('|', start), expected[i].second.size());
                // The search goes on from where the previous part was found, so a part that stands
                // only earlier in the reason does not match.
                at = reason.find(expected[i].second.substr(start, end - start), at);
                same = at != std::string::npos;
                start = end + 1;
            }
        }
        if (same)
            return ::testing::AssertionSuccess();
        // Lists the problems that were really reported, so a failed EXPECT_TRUE shows more than
        // "false". The variable is a copy, since << returns a reference to the temporary result.
        auto failure = ::testing::AssertionFailure() << "the problems are:\n";
        for (const CheckProblem& problem : report.problems)
            failure << "  " << problem.host_name << ": " << problem.reason << "\n";
        return failure;
    }

    // GoogleTest makes a new fixture object for each test, so the count starts at 0 again in each.
    int cases_ = 0;
};

// Pins the complete report for the default layout. That layout has no KELVANE.INF, which shows up
// as a fact in the text and not as a problem.
TEST_F(ConfigCheck, ASpoolDirectoryThatIsRightHasNoProblem) {
    ConfigReport report = check(Spool{});
    EXPECT_TRUE(finds(report, {}));
    EXPECT_TRUE(report.readable);
    // The directory is appended with no slash between, so this holds only if report.spool itself
    // ends in one.
    EXPECT_EQ(report.database_directory, report.spool + "DB/");
    EXPECT_FALSE(report.database_is_spool);
    // An ASSERT, because the next lines index the list. The two entries are the support files laid
    // out; the missing KELVANE.INF is not among them.
    ASSERT_EQ(report.support_files.size(), 2u);
    EXPECT_EQ(report.support_files[0].shown_name, "SUP\\KELVANE.REP");
    EXPECT_EQ(report.support_files[1].host_path, report.spool + "SUP/KELVANE.TRL");
    // Compared as a whole, so a change in wording, indentation or order shows up here. The site
    // name "Test Site" is expected in capitals, as kelvane reads it.
    EXPECT_EQ(configuration_report_text(report),
              "Spool directory " + report.spool +
                  "\n"
                  "  KELVANE.CFG as kelvane reads it:\n"
                  "    line 1, site name: TEST SITE\n"
                  "    line 2, database directory: DB\\ is " +
                  report.spool +
                  "DB/\n"
                  "    line 3, support directory: SUP\\ is " +
                  report.spool +
                  "SUP/\n"
                  "    line 4, max files: 40\n"
                  "    line 5, next command: MOD NEXT\n"
                  "    line 6, footer line: 73\n"
                  "  SUP\\KELVANE.INF: missing; the about text (MOD I) names the sysop of this "
                  "site, by private message, as the contact\n"
                  "kelvane-check: the spool directory, 0 problems\n");
}

TEST_F(ConfigCheck, EachMistakeOfTheConfigurationFileIsNamed) {
    const std::string past_end = "\"Input past end of file in module KELVANE at read_line\"";
    struct {
        const char* what;
        std::string config;
        Expected expected;
    } cases[] = {
        {"missing", "-", {{"KELVANE.CFG", "missing from the spool directory"}}},
        {"LF line ends",
         "Test Site\nDB\\\nSUP\\\n40\nMOD NEXT\n73\n",
         {{"KELVANE.CFG",
           "6 lines end in LF alone, and only CR ends a line, so kelvane reads "
           "the file as 1 line: every run ends with " +
               past_end + " and exit status 255"}}},
        {"LF line ends and too few lines",
         "Test Site\nDB\\\nSUP\\\n40\n",
         {{"KELVANE.CFG", "in LF alone|every run ends with " + past_end},
          {"KELVANE.CFG", "even so, it ends before the sixth setting: it holds 4 lines"}}},
        {"converted twice",
         "Test Site\r\r\nDB\\\r\r\nSUP\\\r\r\n40\r\r\nMOD NEXT\r\r\n73\r\r\n",
         {{"KELVANE.CFG", "6 lines end in CR CR LF (the file was converted to CR LF twice)"},
          {"KELVANE.CFG",
           "lines 2, 4 and 6 are empty and skipped (kelvane skips empty lines before the fourth "
           "setting), so the settings after them move up: kelvane reads the database directory "
           "from line 3, the support directory from line 5, max files from line 7, the next "
           "command from line 8 and the footer line from line 9"}}},
        {"too few lines",
         scratch::crlf({"Test Site", "DB\\", "SUP\\", "40", "MOD NEXT"}),
         {{"KELVANE.CFG",
           "it ends before the sixth setting: it holds 5 lines, and kelvane "
           "takes each of the first four settings from the next line that is not "
           "empty and the fifth and sixth from the two lines after the fourth: "
           "every run ends with " +
               past_end}}},
        {"an empty line 4 in six lines",
         scratch::crlf({"Test Site", "DB\\", "SUP\\", "", "MOD NEXT", "73"}),
         {{"KELVANE.CFG", "it holds 6 lines, of which line 4 is empty"}}},
        {"an empty line 4 that shifts the lines",
         scratch::crlf({"Test Site", "DB\\", "SUP\\", "", "MOD NEXT", "73", "more"}),
         {{"KELVANE.CFG", "line 4 is empty and skipped"},
          {"KELVANE.CFG", "line 5, max files \"MOD NEXT\", is not a number, so kelvane uses 12"}}},
        {"max files at 12, the least",
         scratch::crlf({"Test Site", "DB\\", "SUP\\", "12", "", ""}),
         {}},
        {"max files below 12",
         scratch::crlf({"Test Site", "DB\\", "SUP\\", "5", "", ""}),
         {{"KELVANE.CFG", "line 4, max files \"5\", is below 12, so kelvane uses 12"}}},
        {"max files not a number",
         scratch::crlf({"Test Site", "DB\\", "SUP\\", "lots", "", ""}),
         {{"KELVANE.CFG", "line 4, max files \"LOTS\", is not a number, so kelvane uses 12"}}},
    };
    for (const auto& c : cases) {
        // A new default Spool for each row, so the directories and support files are right and
        // only KELVANE.CFG can cause a problem.
        Spool spool;
        spool.config = c.config;
        EXPECT_TRUE(finds(check(spool), c.expected)) << c.what;
    }
}

// An LF-only KELVANE.CFG is shown as if its line ends were CR LF, each
// line as kelvane's line reading gives it: a byte 0 dropped.
TEST_F(ConfigCheck, LfOnlyFileIsShownAsKelvaneWouldReadItConverted) {
    Spool spool;
    using namespace std::string_literals;
    // The s suffix keeps the byte 0 and all that follows it; made from a plain literal, the string
    // would end after "Test".
    spool.config = "Test\0 Site\nDB\\\nSUP\\\n40\nMOD NEXT\n73\n"s;
    ConfigReport report = check(spool);
    // The four blanks in front and the line feed at the end tie the match to the full line, so a
    // trace of the byte 0 in the name would make it fail.
    EXPECT_NE(configuration_report_text(report).find("    line 1, site name: TEST SITE\n"),
              std::string::npos)
        << configuration_report_text(report);
}

TEST_F(ConfigCheck, EachMistakeOfTheDirectoriesIsNamed) {
    // The effect of a database directory that cannot be found, shared by several rows; trail_fails
    // is its counterpart for the support directory.
    const std::string not_available =
        "READ answers \"not available\", W \"No files found\" and INDEX \"found nothing\"";
    const std::string trail_fails =
        "every help and retrieval request fails with error 76 (Path not found)";
    struct {
        const char* what;
        std::string database;
        std::string support;
        std::vector<std::string> directories;
        std::string drive_d;
        Expected expected;
    } cases[] = {
        {"no trailing separator",
         "DB",
         "SUP\\",
         {"DB", "SUP"},
         "",
         {{"KELVANE.CFG",
           "line 2, the database directory DB: it does not end with \\: kelvane puts it "
           "directly in front of each file name, so RIG100.TXT is looked for as DBRIG100.TXT"}}},
        {"a drive that is not set",
         "D:\\DB\\",
         "SUP\\",
         {"SUP"},
         "",
         {{"KELVANE.CFG",
           "it lies on drive D:, but KELVANE_DRIVE_D is not set here: "
           "READ and INDEX give an empty reply and record error 68 (Device "
           "unavailable) in ERROR.LOG, and W answers \"Sorry, Bad search "
           "format, try again\""}}},
        {"a drive that is set", "D:\\DB\\", "SUP\\", {"SUP", "D/db"}, "D", {}},
        // A drive alone names the drive's directory: no separator is missing.
        {"a drive alone that is set", "D:", "SUP\\", {"SUP", "D"}, "D", {}},
        // C: is the host's root, with no variable of its own.
        {"drive C: from its root", "C:\\TMP\\", "SUP\\", {"SUP"}, "", {}},
        {"drive C: by its letter alone", "C:DB\\", "SUP\\", {"SUP", "DB"}, "", {}},
        {"a directory that does not exist",
         "DATA\\MODS\\",
         "SUP\\",
         {"SUP", "DATA"},
         "",
         {{"KELVANE.CFG",
           "line 2, the database directory DATA\\MODS\\: it does not exist: "
           "|/DATA/ holds no directory MODS (in any letter case); |" +
               not_available}}},
        {"a file where a directory should be",
         "DB\\RIG100.TXT\\",
         "SUP\\",
         {"DB", "SUP"},
         "",
         {{"KELVANE.CFG", "holds RIG100.TXT, which is not a directory; " + not_available}}},
        {"a directory name longer than 8.3",
         "UX-MODIFICATIONS\\",
         "SUP\\",
         {"ux-modifications", "SUP"},
         "",
         {{"KELVANE.CFG",
           "holds the directory name UX-MODIFICATIONS, which is not an 8.3 name (a base name "
           "longer than 8 characters): kelvane makes it UX-MODIF.ICA, so no host directory of "
           "the longer name can ever be reached and " +
               not_available}}},
        {"an extension longer than 3",
         "DB\\",
         "SUPPORT.FILES\\",
         {"DB", "support.files"},
         "",
         {{"KELVANE.CFG",
           "kelvane makes it SUPPORT.FIL, so no host directory of the longer name "
           "can ever be reached and " +
               trail_fails}}},
        {"a directory name that is no DOS name",
         "OLD.DB.X\\",
         "SUP\\",
         {"SUP"},
         "",
         {{"KELVANE.CFG",
           "holds the directory name OLD.DB.X, which is no DOS name (more than "
           "one point): READ and INDEX give an empty reply and record error 64"}}},
        {"the database in the spool directory",
         "   ",
         "SUP\\",
         {"SUP"},
         "",
         {{"KELVANE.CFG",
           "line 2, the database directory is the spool directory itself: users "
           "can READ KELVANE.CFG"}}},
        {"the database in the spool directory, named",
         ".\\",
         "SUP\\",
         {"SUP"},
         "",
         {{"KELVANE.CFG", "the database directory is the spool directory itself"}}},
        {"a support directory that does not exist",
         "DB\\",
         "NOSUP\\",
         {"DB"},
         "",
         {{"KELVANE.CFG",
           "line 3, the support directory NOSUP\\: it does not exist: |/ holds "
           "no directory NOSUP (in any letter case); |" +
               trail_fails}}},
    };
    for (const auto& c : cases) {
        Spool spool;
        // The fifth and sixth settings may be empty; the lines themselves must be there, or the
        // file would count as too short.
        spool.config = scratch::crlf({"Test Site", c.database, c.support, "40", "", ""});
        spool.directories = c.directories;
        // The default files lie in DB and SUP, which some rows leave out, so the files are chosen
        // from the row's own directories instead.
        spool.files = {};
        for (const std::string& directory : c.directories) {
            // Names with a capital D stand for the database side and get a model file, which also
            // serves the row where RIG100.TXT stands in place of a directory. The others get a
            // help file, whose absence would be a problem of its own. No trail file is laid out,
            // as its absence is only a fact.
            if (directory.starts_with("D"))
                spool.files.push_back({directory + "/RIG100.TXT", "Rig 100\r\n"});
            else
                spool.files.push_back({directory + "/KELVANE.REP", "Help\r\n"});
        }
        spool.drive_d = c.drive_d;
        EXPECT_TRUE(finds(check(spool), c.expected)) << c.what;
    }
}

TEST_F(ConfigCheck, EachMistakeOfTheSupportFilesIsNamed) {
    struct {
        const char* what;
        // Replaces the default files altogether, so a support file that a row does not list is
        // missing. DB is still made, but stays empty.
        std::vector<std::pair<std::string, std::string>> files;
        Expected expected;
        std::string fact;  // a fact line the report must hold, when not empty
    } cases[] = {
        {"no help file",
         {{"SUP/KELVANE.TRL", ""}},
         {{"SUP\\KELVANE.REP",
           "missing: users asking for help (MOD ?, H or HELP) get \"The information file has "
           "not been provided by the sysop at this time\""}},
         ""},
        {"no trail file, in a directory that may be written",
         {{"SUP/KELVANE.REP", "Help\r\n"}},
         {},
         "SUP\\KELVANE.TRL: missing; the first help or retrieval request creates it empty"},
        {"a help file with LF line ends: sent as it is",
         {{"SUP/KELVANE.REP", "Help\nMore help\n"}, {"SUP/KELVANE.TRL", ""}},
         {},
         ""},
        {"a help file with LF line ends that run past the longest line",
         {{"SUP/KELVANE.REP", std::string(20000, 'h') + "\n" + std::string(20000, 'h') + "\n"},
          {"SUP/KELVANE.TRL", ""}},
         {{"SUP\\KELVANE.REP",
           "its lines end in LF alone and run together into a line longer than 32,767 bytes: "
           "every help request fails with error 5"}},
         ""},
        {"a trail file converted twice",
         {{"SUP/KELVANE.REP", "Help\r\n"}, {"SUP/KELVANE.TRL", "73\r\r\n"}},
         {{"SUP\\KELVANE.TRL", "1 line ends in CR CR LF"}},
         ""},
        {"an about file of six lines",
         {{"SUP/KELVANE.REP", "Help\r\n"},
          {"SUP/KELVANE.TRL", ""},
          {"SUP/Kelvane.Inf", scratch::crlf({"1", "2", "3", "4", "5", std::string(79, '6')})}},
         {},
         ""},
        {"an about file of too many and too long lines",
         {{"SUP/KELVANE.REP", "Help\r\n"},
          {"SUP/KELVANE.TRL", ""},
          {"SUP/KELVANE.INF", scratch::crlf({"1", std::string(80, '2'), "3", "4", "5", "6", "7",
                                             std::string(90, '8')})}},
         {{"SUP\\KELVANE.INF", "holds 8 lines|only the first 6|lines 7 to 8 are never shown"},
          {"SUP\\KELVANE.INF", "line 2 is 80 characters long|wraps"}},
         ""},
        {"an about file with LF line ends",
         {{"SUP/KELVANE.REP", "Help\r\n"},
          {"SUP/KELVANE.TRL", ""},
          {"SUP/KELVANE.INF", "N0CALL @ N0BBS\nby private message\n"}},
         {{"SUP\\KELVANE.INF", "2 lines end in LF alone"}},
         ""},
        {"no about file",
         {{"SUP/KELVANE.REP", "Help\r\n"}, {"SUP/KELVANE.TRL", ""}},
         {},
         "SUP\\KELVANE.INF: missing; the about text (MOD I) names the sysop of this site, by "
         "private message, as the contact"},
        {"help and trail files in small letters",
         {{"SUP/kelvane.rep", "Help\r\n"}, {"SUP/Kelvane.Trl", ""}},
         {},
         ""},
    };
    for (const auto& c : cases) {
        Spool spool;
        spool.files = c.files;
        ConfigReport report = check(spool);
        EXPECT_TRUE(finds(report, c.expected)) << c.what;
        // An empty fact means that the row checks none, not that the report holds none.
        if (!c.fact.empty()) {
            // Compares complete lines, so the row must give the fact word for word, unlike the
            // fragments that finds accepts.
            EXPECT_NE(std::find(report.facts.begin(), report.facts.end(), c.fact),
                      report.facts.end())
                << c.what;
        }
    }
}

// LF ends do no harm in text that is sent as it is, so here they are notes, kept apart from the
// problems. In KELVANE.CFG and KELVANE.INF the same line ends are a problem.
TEST_F(ConfigCheck, AnLfOnlyHelpOrTrailFileIsANote) {
    Spool spool;
    spool.files = {{"SUP/KELVANE.REP", "Help\nMore help\n"}, {"SUP/KELVANE.TRL", "73\n"}};
    ConfigReport report = check(spool);
    EXPECT_TRUE(finds(report, {}));
    ASSERT_EQ(report.notes.size(), 2u);
    EXPECT_EQ(report.notes[0].host_name, "SUP\\KELVANE.REP");
    EXPECT_EQ(report.notes[0].reason,
              "2 lines end in LF alone; kelvane sends the text as it is, so users see its lines, "
              "but converting it to CR LF (kelvane-check --fix) makes it like the rest of the "
              "reply");
    std::string text = configuration_report_text(report);
    // The line feed in front pins the note to the start of a line, without the indentation that
    // facts have.
    EXPECT_NE(text.find("\nSUP\\KELVANE.TRL: for information: 1 line ends in LF alone;"),
              std::string::npos)
        << text;
    // The summary counts problems only, so it says 0 in spite of two notes.
    EXPECT_TRUE(text.ends_with("the spool directory, 0 problems\n")) << text;
}

// The host directory does exist, so it is the length of the name and not a missing directory that
// makes it unreachable.
TEST_F(ConfigCheck, ADirectoryThatIsNoShortNameIsShownAsNotReachable) {
    Spool spool;
    spool.config = scratch::crlf({"Test Site", "UX-MODIFICATIONS\\", "SUP\\", "40", "", ""});
    spool.directories = {"ux-modifications", "SUP"};
    ConfigReport report = check(spool);
    // The fact begins with two blanks of its own; in the report text such a line stands four
    // blanks in, as the test of the right directory shows.
    EXPECT_NE(std::find(report.facts.begin(), report.facts.end(),
                        "  line 2, database directory: UX-MODIFICATIONS\\ (not reachable: "
                        "UX-MODIFICATIONS is not an 8.3 name)"),
              report.facts.end());
}

// The layout is wrong in several ways at once, with LF ends, no separator after DB and no help or
// trail file, so a check that repaired or created something would leave a trace.
TEST_F(ConfigCheck, ChangesNothingInTheSpoolDirectory) {
    Spool spool;
    spool.config = "Test Site\nDB\nSUP\\\n\n";
    spool.files = {{"DB/RIG100.TXT", "a\nb\n"}};
    // The report is dropped; only the state of the directory afterwards counts.
    check(spool);
    EXPECT_EQ(contents("KELVANE.CFG"), "Test Site\nDB\nSUP\\\n\n");
    EXPECT_EQ(host_names(fs::current_path()), (std::set<std::string>{"DB", "KELVANE.CFG", "SUP"}));
    // KELVANE.TRL in particular must not appear: the first help or retrieval request creates it,
    // the check does not.
    EXPECT_EQ(host_names(fs::current_path() / "SUP"), std::set<std::string>{});
}

}  // namespace
}  // namespace kelvane
