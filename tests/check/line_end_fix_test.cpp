/*
 * Tests the change of line ends to CR LF on three levels: text held in memory, files on disk, and
 * the lines and summary written from the outcomes. The text functions are fed whole and in blocks,
 * with their state carried in a LineEndConversion or LineEndScan from one block to the next. The
 * file tests check fix_line_ends by what it leaves behind: bytes, mode, inode, and the names in
 * the directory. They name files relative to the working directory but give the fixer a path under
 * root_, so the two must be the same directory. The last tests inject faults, or a signal, into
 * the middle of a conversion.
 */
#include "check/line_end_fix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "services/scratch_directory.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;

TEST(LineEnds, ConversionPutsCarriageReturnsWhereTheProgramNeedsThemAndNowhereElse) {
    struct {
        std::string before;
        std::string after;
    } cases[] = {
        {"", ""},
        {"a\nb\n", "a\r\nb\r\n"},
        {"a\r\nb\r\n", "a\r\nb\r\n"},
        {"a\r\nb\nc", "a\r\nb\r\nc"},  // mixed, and a last line without a line end
        {"\n\n", "\r\n\r\n"},
        {"a\r\r\nb\r\r\n", "a\r\nb\r\n"},  // converted twice
        {"a\r\r\r\n", "a\r\n"},            // three times
        {"a\n\r\n", "a\r\n\r\n"},
        {"a\rb\r", "a\rb\r"},  // a lone CR ends a line already
        {"a\r\rb", "a\r\rb"},  // and two of them are two line ends
        // Nothing after the Ctrl-Z that ends the text is read, or touched.
        {"a\n\x1a\nb\n", "a\r\n\x1a\nb\n"},
        {"\x1a\n", "\x1a\n"},
        {"tab\there \xe9\xff\n", "tab\there \xe9\xff\r\n"},
    };
    for (const auto& [before, after] : cases) {
        std::string converted = with_crlf_line_ends(before);
        EXPECT_EQ(converted, after) << testing::PrintToString(before);
        // In blocks, however they are cut, as a file is converted.
        for (std::size_t cut = 0; cut <= before.size(); ++cut) {
            // Two cuts make three blocks, any of which may be empty; a text of 4 bytes such as
            // "a\n\r\n" is tried in 15 ways. Some of them part a CR from the LF after it.
            for (std::size_t second = cut; second <= before.size(); ++second) {
                std::string out;
                LineEndConversion conversion;
                std::string_view text = before;
                convert_line_ends(conversion, text.substr(0, cut), out);
                convert_line_ends(conversion, text.substr(cut, second - cut), out);
                convert_line_ends(conversion, text.substr(second), out);
                // A CR at the end of a block may still belong to a line end that the next block
                // completes. Only this call says that no more text follows, which settles the last
                // CR of "a\rb\r".
                finish_line_ends(conversion, out);
                EXPECT_EQ(out, after) << testing::PrintToString(before) << cut << " " << second;
            }
        }
        // Converting again changes nothing, and the scan finds it right.
        EXPECT_EQ(with_crlf_line_ends(converted), converted) << testing::PrintToString(before);
        // Lone CRs, and bare LFs after a Ctrl-Z, remain in some of the converted texts, so right()
        // must not count them as wrong.
        LineEndScan scan;
        scan_line_ends(scan, converted);
        EXPECT_TRUE(scan.count.right()) << testing::PrintToString(before);
    }
}

TEST(LineEnds, TheScanCountsEachKindWhereverTheBlocksAreCut) {
    struct {
        // Texts with a byte 0 are built with their length, since a string made from the literal
        // alone would stop at that byte.
        std::string text;
        // An LF without a CR directly before it. In "a\r\0\n" the byte 0 stands between the two,
        // so that LF counts as bare.
        long bare;
        // Line ends with more than one CR, each counted once however many CRs it has: CR CR LF and
        // CR CR CR LF together give 2.
        long doubled;
        // Set only by a byte 0 in the text proper; one after the Ctrl-Z does not count.
        bool zero;
    } cases[] = {
        {"a\r\nb\r\n", 0, 0, false},
        {"a\nb\nc\n", 3, 0, false},
        {"a\r\r\nb\r\r\r\nc\r\n", 0, 2, false},
        {"a\nb\r\r\n", 1, 1, false},
        {std::string("a\r\0\n", 4), 1, 0, true},
        {"a\r\n\x1a\n\r\r\n", 0, 0, false},
        {std::string("a\x1a\0", 3), 0, 0, false},
    };
    for (const auto& c : cases) {
        for (std::size_t cut = 0; cut <= c.text.size(); ++cut) {
            LineEndScan scan;
            // The same scan takes both blocks, because it has to remember the CRs that ended the
            // first. With "a\r" and then "\n", a scan that forgot them would count a bare LF.
            scan_line_ends(scan, std::string_view(c.text).substr(0, cut));
            scan_line_ends(scan, std::string_view(c.text).substr(cut));
            EXPECT_EQ(scan.count.bare_line_feeds, c.bare) << testing::PrintToString(c.text) << cut;
            EXPECT_EQ(scan.count.doubled, c.doubled) << testing::PrintToString(c.text) << cut;
            EXPECT_EQ(scan.count.zero_byte, c.zero) << testing::PrintToString(c.text) << cut;
        }
    }
}

class LineEndFix : public ScratchDirectory {
  protected:
    // Uses lstat, so a symbolic link is described itself and not the file it leads to. The check
    // is an EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
    // value; after a failure the caller gets the zeroed struct.
    struct stat status(const std::string& name) {
        struct stat info {};
        EXPECT_EQ(::lstat(name.c_str(), &info), 0) << name;
        return info;
    }
    std::string path(const std::string& name) const { return (root_ / name).string(); }
};

TEST_F(LineEndFix, ConvertsInPlaceKeepingTheModeAndOwner) {
    put("A.TXT", "one\ntwo\r\r\nthree");
    // With the common umask of 022 a newly made file would get 0644 at most, so 0640 shows that
    // the mode was carried over.
    ASSERT_EQ(::chmod("A.TXT", 0640), 0);
    // Giving a file to another owner takes root's rights, so the owner is set and compared only
    // then.
    bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown("A.TXT", 65534, 65534), 0);
    }
    FixOutcome outcome = fix_line_ends(path("A.TXT"), false);
    EXPECT_EQ(outcome.result, FixResult::converted);
    EXPECT_EQ(outcome.count.bare_line_feeds, 1);
    EXPECT_EQ(outcome.count.doubled, 1);
    EXPECT_EQ(contents("A.TXT"), "one\r\ntwo\r\nthree");
    struct stat info = status("A.TXT");
    // The mask drops the file type from st_mode and keeps the permission, set-ID and sticky bits.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(info.st_uid, 65534u);
        EXPECT_EQ(info.st_gid, 65534u);
    }
    // No temporary file is left beside it.
    EXPECT_EQ(host_names(), (std::set<std::string>{"A.TXT"}));
    EXPECT_EQ(fix_line("A.TXT", outcome),
              "A.TXT: converted 1 LF line end and 1 CR CR LF line end to CR LF");
}

TEST_F(LineEndFix, ASecondRunAndAFileThatIsRightAreNotTouched) {
    put("A.TXT", "one\ntwo\n");
    put("B.TXT", "right\r\nas it is\r\n");
    ASSERT_EQ(fix_line_ends(path("A.TXT"), false).result, FixResult::converted);
    for (const char* name : {"A.TXT", "B.TXT"}) {
        // Equal bytes alone would not show that a file was left alone. A file put in its place
        // would have another inode, and one rewritten in place a newer modification time, hence
        // the comparison down to nanoseconds.
        struct stat before = status(name);
        std::string bytes = contents(name);
        FixOutcome outcome = fix_line_ends(path(name), false);
        EXPECT_EQ(outcome.result, FixResult::right) << name;
        EXPECT_EQ(fix_line(name, outcome), "") << name;
        struct stat after = status(name);
        EXPECT_EQ(after.st_ino, before.st_ino) << name;
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec) << name;
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec) << name;
        EXPECT_EQ(contents(name), bytes) << name;
    }
}

TEST_F(LineEndFix, ADryRunOnlySaysWhatItWouldDo) {
    put("A.TXT", "one\ntwo\n");
    struct stat before = status("A.TXT");
    FixOutcome outcome = fix_line_ends(path("A.TXT"), true);
    EXPECT_EQ(outcome.result, FixResult::would_convert);
    EXPECT_EQ(fix_line("A.TXT", outcome), "A.TXT: would convert 2 LF line ends to CR LF");
    EXPECT_EQ(contents("A.TXT"), "one\ntwo\n");
    EXPECT_EQ(status("A.TXT").st_ino, before.st_ino);
}

TEST_F(LineEndFix, FilesAConversionWouldHarmAreLeftAlone) {
    put("REAL.TXT", "a\nb\n");
    // The LF at the end would be converted if the byte 0 did not mark the file as binary.
    put("BINARY.ZIP", std::string("PK\0\x03\n", 5));
    put("SHARED.TXT", "a\nb\n");
    // A conversion that renames a new file over SHARED.TXT would leave ALSO.TXT with the old
    // content, so the link count must still be 2 at the end.
    ASSERT_EQ(::link("SHARED.TXT", "ALSO.TXT"), 0);
    fs::create_symlink("REAL.TXT", "LINK.TXT");
    struct {
        const char* name;
        std::string why;
    } cases[] = {
        {"BINARY.ZIP", "it holds a byte 0, so it is no text file"},
        {"SHARED.TXT",
         "the file has 2 names (hard links), which a conversion would part; convert it under one "
         "name and link the others anew"},
        {"LINK.TXT", "a symbolic link; convert the file it leads to"},
    };
    for (const auto& [name, why] : cases) {
        std::string bytes = contents(name);
        FixOutcome outcome = fix_line_ends(path(name), false);
        EXPECT_EQ(outcome.result, FixResult::not_converted) << name;
        EXPECT_EQ(outcome.why, why) << name;
        EXPECT_EQ(contents(name), bytes) << name;
    }
    // Equal contents do not prove this: a plain file in the link's place could hold the same
    // bytes.
    EXPECT_TRUE(fs::is_symlink("LINK.TXT"));
    EXPECT_EQ(fs::hard_link_count("ALSO.TXT"), 2u);
    EXPECT_EQ(contents("REAL.TXT"), "a\nb\n");
}

TEST(LineEndFixLines, TheSummaryCountsEachOutcome) {
    FixTally tally;
    // Left as constructed, since a fresh FixOutcome counts as right already; it is counted twice
    // below.
    FixOutcome right;
    FixOutcome converted;
    converted.result = FixResult::converted;
    FixOutcome left;
    left.result = FixResult::not_converted;
    for (const FixOutcome* outcome : {&right, &right, &converted, &left})
        count_outcome(tally, *outcome);
    EXPECT_EQ(fix_summary_line(tally, false),
              "kelvane-check: 1 file converted, 2 right already, 1 left alone");
    // The tally's fields are in the order right, converted, left alone. A dry run words the second
    // as files to convert, and a count of 0 left alone is not mentioned.
    EXPECT_EQ(fix_summary_line(FixTally{3, 2, 0}, true),
              "kelvane-check: 2 files to convert, 3 right already");
}

// A conversion that fails on the way leaves the file as it was and nothing
// beside it.
TEST_F(LineEndFix, FaultOnTheWayLeavesTheFileAsItWas) {
    const char* faults[] = {
        "create:1:ENOSPC", "write:1:ENOSPC",
        "write:2:EIO",  // the write out to the device
        "close:1:EIO",  // the temporary's: the file read stays open to the end
        "rename:1:EACCES",
    };
    for (const char* rules : faults) {
        // Written anew for each rule, so that one round cannot hand its result to the next.
        put("A.TXT", "one\ntwo\n");
        inject_faults(rules);
        FixOutcome outcome = fix_line_ends(path("A.TXT"), false);
        inject_faults("");
        EXPECT_EQ(outcome.result, FixResult::not_converted) << rules;
        EXPECT_FALSE(outcome.why.empty()) << rules;
        EXPECT_EQ(contents("A.TXT"), "one\ntwo\n") << rules;
        // With the close and rename faults the temporary has already been written, so it must be
        // removed on those ways out too.
        EXPECT_EQ(host_names(), (std::set<std::string>{"A.TXT"})) << rules;
    }
}

// Where the signal handler below appends: another program writing to the
// file while the fixer converts it.
char appended_path[4096];

// Runs as a signal handler, so it keeps to open, write and close, which are async-signal-safe, and
// takes its path from a fixed array instead of building a string. Without O_CREAT it can only add
// to a file that exists.
void append_to_file(int) {
    int fd = ::open(appended_path, O_WRONLY | O_APPEND);
    if (fd >= 0) {
        // A handler has no good way to report a failed write; the comparison of the contents in
        // the test would show it.
        [[maybe_unused]] ssize_t written = ::write(fd, "three\n", 6);
        ::close(fd);
    }
}

// A file that another program changes while it is converted is left as that
// program left it, and the line names it as changed; nothing is left beside.
TEST_F(LineEndFix, FaultAFileThatChangesWhileItIsConvertedIsLeftAsChanged) {
    put("A.TXT", "one\ntwo\n");
    std::string target = path("A.TXT");
    // Strictly less, because the copy includes the terminating zero: the longest path that fits
    // has 4095 characters.
    ASSERT_LT(target.size(), sizeof appended_path);
    std::memcpy(appended_path, target.c_str(), target.size() + 1);
    struct sigaction appending {};
    appending.sa_handler = append_to_file;
    struct sigaction before {};
    // The handler must be in place before the signal is injected, since the default action of
    // SIGHUP ends the process. The former action is kept in before and put back afterwards.
    ASSERT_EQ(::sigaction(SIGHUP, &appending, &before), 0);
    // The change comes as the converted content is written beside the file.
    inject_faults("write:1:SIGHUP:kelvane-fix");
    FixOutcome outcome = fix_line_ends(target, false);
    inject_faults("");
    ::sigaction(SIGHUP, &before, nullptr);
    EXPECT_EQ(outcome.result, FixResult::not_converted);
    EXPECT_EQ(contents("A.TXT"), "one\ntwo\nthree\n");
    // The line gives 2 LF line ends, the count from before the append, although the file now has
    // 3.
    EXPECT_EQ(fix_line("A.TXT", outcome),
              "A.TXT: not converted (2 LF line ends): it changed while it was converted; run the "
              "fix again");
    EXPECT_EQ(host_names(), (std::set<std::string>{"A.TXT"}));
}

// The fixer's temporary is made only where nothing is yet: one in its way
// stops the conversion, and nothing is written through it.
TEST_F(LineEndFix, FaultATemporaryInTheWayStopsTheConversion) {
    put("A.TXT", "one\ntwo\n");
    // The error is injected instead of placing a real file, so the test need not know the
    // temporary's full name.
    inject_faults("create:1:EEXIST:kelvane-fix");
    FixOutcome outcome = fix_line_ends(path("A.TXT"), false);
    inject_faults("");
    EXPECT_EQ(outcome.result, FixResult::not_converted);
    EXPECT_NE(outcome.why.find("is in the way"), std::string::npos) << outcome.why;
    EXPECT_EQ(contents("A.TXT"), "one\ntwo\n");
}

}  // namespace
}  // namespace kelvane
