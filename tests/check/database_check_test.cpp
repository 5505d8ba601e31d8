/*
 * Lays out files, directories, pipes and links in a scratch directory, runs check_database on them
 * and compares the lines of its report with the expected ones. Tables of small cases go through
 * fresh_directory, lay_out and problems in that order, so each case is judged in an empty
 * directory of its own. The cases cover names the directory search does not see, chains of
 * continued parts, line ends and line lengths. The last tests call the functions for names and
 * report lines directly, without a directory.
 */
#include "check/database_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "services/scratch_directory.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;

using Lines = std::vector<std::string>;

// One entry laid out in the scratch directory before a check.
enum class Lay { file, directory, pipe, link };
// The order of the members matters, since entries are written as {name, kind, bytes}. For a
// directory or a pipe bytes has no effect.
struct Laid {
    const char* name;
    Lay kind;
    std::string bytes;  // a file's bytes, or a link's target
};

class DatabaseCheck : public ScratchDirectory {
  protected:
    // Lays the entries out in the order given, in the current directory, so a test that wants a
    // new directory must change to it first.
    void lay_out(const std::vector<Laid>& entries) {
        for (const Laid& entry : entries) {
            switch (entry.kind) {
                case Lay::file:
                    put(entry.name, entry.bytes);
                    break;
                case Lay::directory:
                    fs::create_directory(entry.name);
                    break;
                case Lay::pipe:
                    // An ordinary open of a pipe for reading waits until something opens it for
                    // writing, and nothing here does, so a check that simply opened it would hang.
                    // A failed ASSERT leaves only lay_out, not the test that called it.
                    ASSERT_EQ(::mkfifo(entry.name, 0600), 0) << entry.name;
                    break;
                case Lay::link:
                    // The target comes first and the link second. The target need not exist, which
                    // is how the link that leads nowhere is made.
                    fs::create_symlink(entry.bytes, entry.name);
                    break;
            }
        }
    }

    // Makes a new empty directory below the scratch directory the current one,
    // for the next case of a table.
    void fresh_directory() {
        fs::path next = root_ / ("case" + std::to_string(++cases_));
        fs::create_directory(next);
        fs::current_path(next);
        // Names such as A.TXT come back in case after case, so nothing cached for the previous
        // directory may remain.
        reset_directory_cache();
    }

    // The lines of a check's report, problems and notes in the order of their
    // names, without the summary line.
    static Lines problems(const CheckReport& report) {
        Lines lines;
        std::string text = database_report_text(report);
        // Cuts the text at each line feed: "a\nb\n" gives "a" with at 0 and end 1, then "b" with
        // at 2 and end 3, and the search from 4 finds nothing. Text after the last line feed would
        // not be taken.
        for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos;
             at = end + 1) {
            lines.push_back(text.substr(at, end - at));
        }
        // Drops the summary line, which must be there: pop_back on an empty list is undefined.
        lines.pop_back();
        return lines;
    }

    int cases_ = 0;
};

// Shortens the most frequent entry, a regular file with its bytes.
Laid text(const char* name, std::string bytes) {
    return {name, Lay::file, std::move(bytes)};
}

// The parts are named in other letter case than their files, with a word or brackets around the
// name, and the first ends in a Ctrl-Z; none of this may break the chain. The count of 5 is four
// files and the link, which counts like the file it leads to.
TEST_F(DatabaseCheck, AChainedDatabaseInLowerCaseNamesHasNoProblem) {
    lay_out({
        text("rig100.txt", "Part one\r\nContinued in file rig100.2\r\n\x1a"),
        text("RIG100.2", "Part two\r\n(continued in RIG100.3)\r\n"),
        text("Rig100.3", "Part three\r\nThe end\r\n"),
        text("RIGS.IDX", "RIG100.TXT  Rig 100, all mods\r\n"),
        {"LINK.TXT", Lay::link, "rig100.txt"},
    });
    CheckReport report = check_database();
    EXPECT_EQ(problems(report), Lines{});
    EXPECT_EQ(report.files, 5);
    EXPECT_EQ(summary_line(report), "kelvane-check: 5 files, 0 problems");
}

// Needs a file system that keeps names apart by case. Of two names that differ only in case, the
// first in byte order wins, not the first laid out: Rig100.txt beats rig100.txt because R comes
// before r. A directory takes the name in the same way, so the file rig.txt is hidden behind the
// directory RIG.TXT.
TEST_F(DatabaseCheck, NamesTheEntriesTheDirectorySearchCannotSee) {
    const std::string unseen = "; the directory search does not see it";
    struct {
        std::vector<Laid> entries;
        Lines expected;
    } cases[] = {
        {{text("readme.first", "x\r\n")},
         {"readme.first: not an 8.3 name (an extension longer than 3 characters)" + unseen}},
        {{text("longfilename.txt", "x\r\n")},
         {"longfilename.txt: not an 8.3 name (a base name longer than 8 characters)" + unseen}},
        {{text(".profile", "x\r\n")},
         {".profile: not an 8.3 name (it begins with a point)" + unseen}},
        {{text("A.B.C", "x\r\n")}, {"A.B.C: not an 8.3 name (more than one point)" + unseen}},
        {{text("MY RIG.TXT", "x\r\n")}, {"MY RIG.TXT: not an 8.3 name (a blank in it)" + unseen}},
        {{text("A+B.TXT", "x\r\n")}, {"A+B.TXT: not an 8.3 name (the character + in it)" + unseen}},
        {{text("A\tB", "x\r\n")},
         {"A\\x09B: not an 8.3 name (the character \\x09 in it)" + unseen}},
        {{text("RIG100.TXT", "x\r\n"), text("Rig100.txt", "y\r\n")},
         {"Rig100.txt: differs only in case from RIG100.TXT, which the program sees as "
          "RIG100.TXT; it does not see this one"}},
        {{text("rig100.txt", "x\r\n"), text("Rig100.txt", "y\r\n")},
         {"rig100.txt: differs only in case from Rig100.txt, which the program sees as "
          "RIG100.TXT; it does not see this one"}},
        // A subdirectory is no problem, but the sysop hears that nothing in
        // it is served.
        {{{"OLD", Lay::directory, ""}},
         {"OLD: for information: a directory; the directory search does not see it, so nothing "
          "in it is served"}},
        {{{"FEED", Lay::pipe, ""}},
         {"FEED: not a regular file (a pipe, socket or device)" + unseen}},
        {{{"GONE.TXT", Lay::link, "nowhere"}},
         {"GONE.TXT: a symbolic link that leads nowhere" + unseen}},
        {{{"RIG.TXT", Lay::directory, ""}, text("rig.txt", "x\r\n")},
         {"RIG.TXT: for information: a directory; the directory search does not see it, so "
          "nothing in it is served",
          "rig.txt: differs only in case from RIG.TXT, a directory, which takes the name" +
              unseen}},
    };
    for (const auto& [entries, expected] : cases) {
        fresh_directory();
        lay_out(entries);
        // The complete lines are compared in order, so an extra line fails as well. The first
        // entry's name tells which row it was.
        EXPECT_EQ(problems(check_database()), expected) << entries.front().name;
    }
}

// Where a row names a part, the name is the line's last word in capitals, with only digits,
// letters and points kept: RIG-100.2 becomes RIG100.2, and "May." becomes MAY. with its point. In
// the LF row the line feed between "in" and "B.TXT" drops out without ending the word, which gives
// INB.TXT.
TEST_F(DatabaseCheck, FollowsTheNextPartAsTheRetrievalLooksItUp) {
    struct {
        // Goes into A.TXT. The literal with \x1a is in two pieces because a hex escape takes in
        // the hex digits after it, and the C of "Continued" is one.
        std::string content;
        // Further files beside A.TXT. Their content names no next part, so they add no lines of
        // their own.
        std::vector<Laid> others;
        Lines expected;
    } cases[] = {
        {"Continued in RIG100.2\r\n",
         {},
         {"A.TXT: the word \"Continued\" makes line 1 a continuation line, which names the "
          "next part RIG100.2, which the directory search does not find"}},
        {"First line\r\nTo be continued...\r\n",
         {},
         {"A.TXT: the word \"continued\" makes line 2 a continuation line, which names the "
          "next part CONTINUED..., a name the program refuses to look up (Bad file name)"}},
        {"continued in RIG.TEXT\r\n",
         {text("RIG.TEX", "x\r\n")},
         {"A.TXT: the word \"continued\" makes line 1 a continuation line, which names the "
          "next part RIG.TEXT, which the directory search does not find (it finds RIG.TEX "
          "instead)"}},
        {"continued in RIG-100.2\r\n",
         {text("RIG-100.2", "x\r\n")},
         {"A.TXT: the word \"continued\" makes line 1 a continuation line, which names the "
          "next part RIG100.2, which the directory search does not find (RIG-100.2 cannot be named "
          "on a continuation line: only digits, letters "
          "and points count there)"}},
        // The last continuation line that names a part decides; one that
        // names none leaves the earlier name.
        {"This model was discontinued in May.\r\nContinued in B.TXT\r\n(continued)\r\n",
         {text("B.TXT", "x\r\n")},
         {}},
        {"Continued in B.TXT\r\nThis model was discontinued in May.\r\n",
         {text("B.TXT", "x\r\n")},
         {"A.TXT: the word \"discontinued\" makes line 2 a continuation line (\"continued\" "
          "inside a longer word counts too), which names the next part MAY., which the "
          "directory search does not find"}},
        // Only CR ends a line: the continuation line of an LF file is the
        // whole file, and the LF does not end a word.
        {"Continued in\nB.TXT\n",
         {text("B.TXT", "x\r\n")},
         {"A.TXT: 2 lines end in LF alone, and only CR ends a line, so the program reads "
          "such lines as one: convert the file to CR LF (kelvane-check --fix)",
          "A.TXT: LF line ends run its lines together, and line 1 as the program reads it "
          "holds the word \"Continued\", so it names the next part INB.TXT, which the "
          "directory search does not find"}},
        // Text after a Ctrl-Z is never read.
        {"The end\r\n\x1a"
         "Continued in B.TXT\r\n",
         {},
         {}},
    };
    for (const auto& [content, others, expected] : cases) {
        fresh_directory();
        put("A.TXT", content);
        lay_out(others);
        EXPECT_EQ(problems(check_database()), expected) << content;
    }
}

// Seven files hold three loops. HEAD.TXT and LOOP.1 lead into a loop without being part of it, so
// they are not named. RING.B is laid out first, but the loop is reported at RING.A, the lesser
// name, and a file that names itself is a loop of one part.
TEST_F(DatabaseCheck, ReportsEachLoopOnceAtItsLeastPart) {
    lay_out({
        text("HEAD.TXT", "Continued in LOOP.1\r\n"),
        text("LOOP.1", "Continued in LOOP.2\r\n"),
        text("LOOP.2", "Continued in LOOP.3\r\n"),
        text("LOOP.3", "Continued in LOOP.2\r\n"),
        text("SELF.TXT", "Continued in SELF.TXT\r\n"),
        text("RING.B", "continued in ring.a\r\n"),
        text("RING.A", "continued in ring.b\r\n"),
    });
    EXPECT_EQ(problems(check_database()),
              (Lines{"LOOP.2: the chain of parts loops: LOOP.2 -> LOOP.3 -> LOOP.2",
                     "RING.A: the chain of parts loops: RING.A -> RING.B -> RING.A",
                     "SELF.TXT: the chain of parts loops: SELF.TXT -> SELF.TXT"}));
}

TEST_F(DatabaseCheck, ALineLongerThanTheProgramReadsIsReported) {
    lay_out({
        text("LONGEST.IDX", std::string(32767, 'a') + "\r\n" + std::string(10, 'b') + "\r\n"),
        text("TOOLONG.IDX", "first\r\n" + std::string(32768, 'a') + "\r\nlast\r\n"),
        text("TOOLONG.TXT", std::string(40000, 'a')),
    });
    EXPECT_EQ(
        problems(check_database()),
        (Lines{"TOOLONG.IDX: line 2 is longer than 32,767 bytes; the program fails reading it",
               "TOOLONG.TXT: line 1 is longer than 32,767 bytes; the program fails reading "
               "it"}));
}

// What counts is the byte just before the LF. In "a\n\r\n" the first LF follows the a and counts,
// the second follows a CR and does not. A byte 0 between CR and LF parts them, so that LF counts;
// that string is given its length, 7, because it would otherwise end at the 0. After a Ctrl-Z
// nothing counts.
TEST_F(DatabaseCheck, CountsOnlyLineFeedsNotDirectlyAfterACarriageReturn) {
    struct {
        std::string content;
        long bare;  // 0: no problem
    } cases[] = {
        {"a\r\nb\r\n", 0},
        {"a\nb\nc\n", 3},
        {"a\r\nb\nc\r\n", 1},
        {"a\n\r\n", 1},
        {std::string("a\r\0\nb\r\n", 7), 1},
        {"a\r\n\x1a\n\n", 0},
        // A CR LF split across the reads of a long file is one line end.
        {std::string(32766, 'a') + "\r\n" + "b\r\n", 0},
        {std::string(32766, 'a') + "\nb\r\n", 1},
    };
    for (auto& [content, bare] : cases) {
        fresh_directory();
        put("A.TXT", content);
        Lines lines = problems(check_database());
        // Repeats the wording for one and for several, so "1 line ends" is checked as well as "3
        // lines end".
        std::string expected_start = "A.TXT: " + std::to_string(bare) +
                                     (bare == 1 ? " line ends" : " lines end") + " in LF alone";
        // A search backwards from position 0 can match only there, so this asks whether the line
        // starts with the text.
        bool reported = !lines.empty() && lines.front().rfind(expected_start, 0) == 0;
        EXPECT_EQ(reported, bare > 0)
            << testing::PrintToString(content) << " gives " << testing::PrintToString(lines);
    }
}

// In byte order the capitals B.TXT and C would come before a.b.c. Sorted by capitals, a.b.c stands
// first as A.B.C, and B.TXT and b.txt, which are equal then, come with the capitals first. Each
// entry is laid out to give exactly one line.
TEST_F(DatabaseCheck, ProblemsComeInTheOrderOfTheUpperCaseNames) {
    lay_out({
        text("zz.long.txt", "x\r\n"),
        text("B.TXT", "a\nb\n"),
        text("b.txt", "x\r\n"),
        text("a.b.c", "x\r\n"),
        {"C", Lay::directory, ""},
    });
    Lines lines = problems(check_database());
    // An ASSERT, because the lines below index up to lines[4].
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].substr(0, 6), "a.b.c:");
    EXPECT_EQ(lines[1].substr(0, 6), "B.TXT:");
    EXPECT_EQ(lines[2].substr(0, 6), "b.txt:");
    EXPECT_EQ(lines[3].substr(0, 2), "C:");
    EXPECT_EQ(lines[4].substr(0, 12), "zz.long.txt:");
}

// Each file has something to report, a missing part, a bad name or LF ends, so a check that
// renamed or converted files would show here.
TEST_F(DatabaseCheck, ChangesNothing) {
    lay_out({
        text("rig100.txt", "Continued in RIG100.2\r\n"),
        text("a.b.c", "x\r\n"),
        text("UNIX.TXT", "a\nb\n"),
    });
    check_database();
    EXPECT_EQ(host_names(), (std::set<std::string>{"UNIX.TXT", "a.b.c", "rig100.txt"}));
    EXPECT_EQ(contents("rig100.txt"), "Continued in RIG100.2\r\n");
    EXPECT_EQ(contents("UNIX.TXT"), "a\nb\n");
}

TEST_F(DatabaseCheck, FaultReadingAFileIsReportedAndTheCheckGoesOn) {
    lay_out({text("A.TXT", "a\r\n"), text("B.TXT", "Continued in C.TXT\r\n")});
    // Set only after the files are written, so the fault meets the check. A.TXT comes first by
    // name and takes the failing read; B.TXT must still be examined in full.
    inject_faults("read:1:EIO");
    EXPECT_EQ(problems(check_database()),
              (Lines{"A.TXT: the program cannot read it (Device I/O error)",
                     "B.TXT: the word \"Continued\" makes line 1 a continuation line, which names "
                     "the next part C.TXT, which the directory search does not find"}));
}

// An empty result means no fault. The names that pass include a full 8 and 3 characters, a hyphen,
// an underscore and bytes above 127. The reasons below are the words that the report puts in
// brackets after "not an 8.3 name".
TEST(DosNameFault, EmptyForNamesTheSearchSees) {
    for (const char* name :
         {"RIG100.TXT", "A", "ABCDEFGH.IJK", "RIG-100.2", "A_B.C", "\xe9T\xc9.TXT"}) {
        EXPECT_EQ(dos_name_fault(name), "") << name;
    }
    EXPECT_EQ(dos_name_fault("A."), "it ends with a point");
    EXPECT_EQ(dos_name_fault("ABCDEFGHI"), "a base name longer than 8 characters");
    EXPECT_EQ(dos_name_fault("A*.TXT"), "the character * in it");
    EXPECT_EQ(dos_name_fault("A\"B"), "the character \" in it");
}

// A line feed in a name would break the report's line in two, so it is written as \x0A. The
// backslash is doubled, so a name that really holds the characters \x0A looks different.
TEST(CheckReportLines, EscapeNamesAndCountInTheSingular) {
    CheckReport report;
    report.files = 1;
    report.problems.push_back({"bad\nname\\x", "reason"});
    EXPECT_EQ(problem_line(report.problems.front()), "bad\\x0Aname\\\\x: reason");
    EXPECT_EQ(summary_line(report), "kelvane-check: 1 file, 1 problem");
    // Zero takes the plural, as in "0 files"; only 1 has the singular.
    report.files = 0;
    report.problems.clear();
    EXPECT_EQ(summary_line(report), "kelvane-check: 0 files, 0 problems");
}

}  // namespace
}  // namespace kelvane
