/*
 * Drives numbered channels over real files in a scratch directory and checks the bytes left on
 * disk, the lines given back and the number of each failure. A test typically lays files with put,
 * opens them by DOS-style names, reads or writes, and closes the channel before it looks at the
 * file, because written text waits in a buffer until that fills or the channel closes. Calls
 * expected to fail run inside error_of, which gives 0 when nothing fails. Tests with Fault in
 * their names first tell inject_faults which host call is to fail, counted by kind, and with which
 * errno.
 */
#include "services/channels.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "scratch_directory.h"
#include "services/host.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// read_all takes channel 3 and write_file channel 2, so a test must have these free when it calls
// them: opening a channel already in use fails with 55.
class Channels : public ScratchDirectory {
  protected:
    // Every line of a file as read_line gives them until at_end.
    static std::vector<std::string> read_all(const std::string& name) {
        std::vector<std::string> lines;
        open_file(name, 3, OpenMode::input);
        while (!at_end(3))
            lines.push_back(read_line(3));
        // Every file read through here also proves that at_end and read_line agree: once at_end is
        // true, a further read fails with 62 instead of giving an empty line.
        EXPECT_EQ(error_of([] { read_line(3); }), 62);
        close_file(3);
        return lines;
    }

    static void write_file(const std::string& name, OpenMode mode, std::string_view text) {
        open_file(name, 2, mode);
        write_text(2, text);
        close_file(2);
    }
};

using Lines = std::vector<std::string>;

TEST_F(Channels, ReadLineByteRules) {
    struct Case {
        std::string bytes;
        Lines lines;
    };
    // A CR ends a line and takes an LF right behind it along. An LF without a CR before it is
    // text, and so is a CR right behind such an LF. Bytes 0 are dropped, yet still keep their
    // neighbours apart; Ctrl-Z (1A) ends the file wherever it stands. The literals are split after
    // \x1A because the escape would take the B as one more hex digit, and those with a byte 0 need
    // the s suffix, without which the string would stop there.
    const Case cases[] = {
        {"A\rB\r", {"A", "B"}},
        {"A\r\nB\r\n", {"A", "B"}},
        {"A\r\r\nB", {"A", "", "B"}},
        {"A\nB\r\n", {"A\nB"}},
        {"A\n\rB\r\n", {"A\n\rB"}},
        {"\n\rX\r", {"\n\rX"}},
        {"A\n\r\nB\r", {"A\n\r\nB"}},  // the LF after a kept CR is no lone LF
        {"A\n\0\rB"s, {"A\n", "B"}},   // byte 0 keeps the lone LF and the CR apart
        {"A\r\0\nB"s, {"A", "\nB"}},
        {"A\0B\0\r\n"s, {"AB"}},
        {"A\r\n\x1A"
         "B\r\n",
         {"A"}},
        {"A\x1A"
         "B\r\n",
         {"A"}},
        {"\x1A", {}},
        {"A\r\nlast", {"A", "last"}},
        {"", {}},
        {"\r\n", {""}},
        {"\xFF\x80\r\n", {"\xFF\x80"}},
    };
    for (const Case& c : cases) {
        put("T.TXT", c.bytes);
        EXPECT_EQ(read_all("T.TXT"), c.lines) << testing::PrintToString(c.bytes);
    }
}

TEST_F(Channels, AtEndAfterALastLineWithoutLineEnd) {
    put("T.TXT", "one\r\ntwo");
    open_file("T.TXT", 3, OpenMode::input);
    EXPECT_FALSE(at_end(3));
    EXPECT_EQ(read_line(3), "one");
    EXPECT_FALSE(at_end(3));
    // An unended last line counts as a whole line, and at_end turns true only once it has been
    // taken.
    EXPECT_EQ(read_line(3), "two");
    EXPECT_TRUE(at_end(3));
    EXPECT_EQ(error_of([] { read_line(3); }), 62);
}

TEST_F(Channels, LinesUpTo32767Bytes) {
    std::string longest(32767, 'x');
    put("OK.TXT", longest + "\r\n" + longest);
    put("LONG.TXT", longest + "y\r\n");
    EXPECT_EQ(read_all("OK.TXT"), (Lines{longest, longest}));
    // This line has 32,768 bytes before its CR, one more than a line may have, and fails with 5
    // instead of being cut or split.
    open_file("LONG.TXT", 3, OpenMode::input);
    EXPECT_EQ(error_of([] { read_line(3); }), 5);
}

TEST_F(Channels, LinesAcrossReadBlocks) {
    // The CR of the third line is the last byte of the first 64 KiB block, its
    // LF the first byte of the next.
    const std::string a(30000, 'a'), b(30000, 'b'), c(65535 - 60004, 'c');
    // The first two lines take 30,002 bytes each with their line ends, so c has 5,531 bytes and
    // its CR stands at offset 65,535. A reader that forgot this CR at the edge of the block would
    // take the LF for text and give "\nend" as the last line.
    put("BIG.TXT", a + "\r\n" + b + "\r\n" + c + "\r\nend");
    EXPECT_EQ(read_all("BIG.TXT"), (Lines{a, b, c, "end"}));
}

TEST_F(Channels, OutputCreatesOrEmpties) {
    put("OLD.TXT", "a much longer old content\r\n");
    // Names match without regard to case: this empties the existing OLD.TXT rather than making a
    // second file beside it. A file that is not there yet is created under its name in capitals,
    // as fresh.txt shows below.
    open_file("old.txt", 2, OpenMode::output);
    write_line(2, "new");
    write_text(2, "tail");
    close_file(2);
    EXPECT_EQ(contents("OLD.TXT"), "new\r\ntail");
    write_file("fresh.txt", OpenMode::output, "x");
    EXPECT_EQ(host_names(), (std::set<std::string>{"FRESH.TXT", "OLD.TXT"}));
}

TEST_F(Channels, CreatedFilesFollowTheUmask) {
    // The umask belongs to the whole process, so the old one is put back before the checks. Files
    // are asked for with 0666, of which 027 leaves 0640.
    mode_t saved = ::umask(027);
    write_file("A.OUT", OpenMode::output, "x");
    write_file("B.LOG", OpenMode::append, "x");
    ::umask(saved);
    EXPECT_EQ(fs::status("A.OUT").permissions(), fs::perms(0640));
    EXPECT_EQ(fs::status("B.LOG").permissions(), fs::perms(0640));
}

TEST_F(Channels, AppendWritesAtTheEndOrOverTheFirstCtrlZ) {
    struct Case {
        std::string before;
        std::string after;
    };
    const std::string far(200, '.');
    // The text goes over the first Ctrl-Z found in the last 128 bytes, or to the end if there is
    // none, and nothing behind it is cut off. Five Ctrl-Z at offset 5 thus lose three to NEW and
    // keep two. In the last case the Ctrl-Z is the 128th byte from the end, just within reach, and
    // two of the 127 dashes go with it; in the case before, it is the 201st and stays.
    const Case cases[] = {
        {"", "NEW"},
        {"OLD\r\n", "OLD\r\nNEW"},
        {"OLD\r\n\x1A", "OLD\r\nNEW"},
        {"OLD\r\n\x1A\x1A\x1A\x1A\x1A", "OLD\r\nNEW\x1A\x1A"},  // the file keeps its length
        {"A\x1A"
         "BCDEF\x1A",
         "ANEWDEF\x1A"},
        {"\x1A" + far, "\x1A" + far + "NEW"},  // only the last 128 bytes are looked at
        {far + "\x1A" + std::string(127, '-'), far + "NEW" + std::string(125, '-')},
    };
    for (const Case& c : cases) {
        fs::remove("E.LOG");
        if (!c.before.empty())
            put("E.LOG", c.before);
        // The file was removed and perhaps laid anew behind the channels' back, so the directory
        // must be read afresh before the open looks for it.
        reset_directory_cache();
        write_file("E.LOG", OpenMode::append, "NEW");
        EXPECT_EQ(contents("E.LOG"), c.after) << testing::PrintToString(c.before);
    }
}

TEST_F(Channels, AppendOverCtrlZBeyondOneBuffer) {
    put("E.LOG", "HEAD\x1A" + std::string(10, 'z'));
    std::string big(100000, 'x');
    open_file("E.LOG", 6, OpenMode::append);
    write_text(6, big);
    write_line(6, "!");
    // The size counts from the Ctrl-Z at offset 4, which the text replaces: 100,000 bytes and the
    // 3 of "!" with its line end. They reach beyond the ten old bytes, so none of those is left.
    EXPECT_EQ(file_size(6), 4 + 100003);
    close_file(6);
    EXPECT_EQ(contents("E.LOG"), "HEAD" + big + "!\r\n");
}

TEST_F(Channels, SharingAFileNeedsBothChannelsReading) {
    struct Case {
        OpenMode first;
        OpenMode second;
        bool shared;
    };
    const OpenMode in = OpenMode::input, bin = OpenMode::binary, out = OpenMode::output,
                   app = OpenMode::append;
    const Case cases[] = {
        {in, in, true},    {in, bin, true},   {bin, bin, true},  {bin, in, true},
        {in, out, false},  {out, in, false},  {out, out, false}, {app, app, false},
        {out, app, false}, {bin, app, false}, {app, bin, false}, {app, in, false},
    };
    put("DATA.TXT", "x\r\n");
    for (const Case& c : cases) {
        open_file("DATA.TXT", 3, c.first);
        // The second open spells the name in small letters, so the clash must be found by the file
        // itself and not by the text of its name.
        EXPECT_EQ(error_of([&] { open_file("data.txt", 4, c.second); }), c.shared ? 0 : 55)
            << static_cast<int>(c.first) << " " << static_cast<int>(c.second);
        close_all_files();
        // An output open has emptied the file and an append open may write to it, so each pair
        // starts from the same content.
        put("DATA.TXT", "x\r\n");
    }
}

TEST_F(Channels, TheReplyFileCannotBeReadWhileWritten) {
    open_file("U123.OUT", 2, OpenMode::output);
    write_line(2, "reply");
    EXPECT_EQ(error_of([] { open_file("U123.OUT", 3, OpenMode::input); }), 55);
    EXPECT_EQ(error_of([] { open_file("U123.OUT", 2, OpenMode::input); }), 55);  // channel in use
    close_file(2);
    EXPECT_EQ(read_all("u123.out"), Lines{"reply"});
}

TEST_F(Channels, ErrorNumbers) {
    put("IN.TXT", "x\r\n");
    put("SUB/X.TXT", "x\r\n");
    fs::create_directory("DIR.TXT");
    ASSERT_EQ(::mkfifo("PIPE.OUT", 0600), 0);
    fs::create_symlink("nowhere", "DANGLING.TXT");
    // The cases below rely on this state: channel 3 reads, 2 writes, 4 is binary, while 5 and 9
    // stay closed. An open on 5 that succeeded by mistake would also upset the cases after it.
    open_file("IN.TXT", 3, OpenMode::input);
    open_file("OUT.TXT", 2, OpenMode::output);
    open_file("IN.TXT", 4, OpenMode::binary);
    struct Case {
        const char* what;
        void (*body)();
        int error;
    };
    // A missing file is 53, but a missing directory on the way to it is 76, as is a file standing
    // where a directory should be. A link to nowhere counts as a missing file. The pipe has nobody
    // at its other end, so an ordinary blocking open would hang the test instead of failing with
    // 75. The bodies capture nothing, which lets them be held as plain function pointers.
    const Case cases[] = {
        {"channel 0", [] { open_file("A.TXT", 0, OpenMode::output); }, 52},
        {"channel 256", [] { open_file("A.TXT", 256, OpenMode::output); }, 52},
        {"empty name", [] { open_file("", 5, OpenMode::output); }, 52},
        {"wildcard", [] { open_file("*.TXT", 5, OpenMode::input); }, 64},
        {"bad name", [] { open_file("A<B.TXT", 5, OpenMode::output); }, 64},
        {"no drive", [] { open_file("Q:A.TXT", 5, OpenMode::output); }, 68},
        {"missing", [] { open_file("NONE.TXT", 5, OpenMode::input); }, 53},
        {"missing binary", [] { open_file("NONE.TXT", 5, OpenMode::binary); }, 53},
        {"dangling link", [] { open_file("DANGLING.TXT", 5, OpenMode::input); }, 53},
        {"missing directory", [] { open_file("NODIR\\A.TXT", 5, OpenMode::input); }, 76},
        {"missing directory out", [] { open_file("NODIR\\A.TXT", 5, OpenMode::output); }, 76},
        {"file as directory", [] { open_file("IN.TXT\\A.TXT", 5, OpenMode::output); }, 76},
        {"above the root", [] { open_file("\\..\\A.TXT", 5, OpenMode::output); }, 76},
        {"directory in", [] { open_file("DIR.TXT", 5, OpenMode::input); }, 75},
        {"directory out", [] { open_file("dir.txt", 5, OpenMode::output); }, 75},
        {"directory append", [] { open_file("SUB\\", 5, OpenMode::append); }, 75},
        {"pipe out", [] { open_file("PIPE.OUT", 5, OpenMode::output); }, 75},
        {"pipe in", [] { open_file("PIPE.OUT", 5, OpenMode::input); }, 75},
        {"write unopened", [] { write_line(9, "x"); }, 52},
        {"write channel 0", [] { write_text(0, "x"); }, 52},
        {"write input", [] { write_line(3, "x"); }, 54},
        {"write binary", [] { write_text(4, "x"); }, 54},
        {"read unopened", [] { read_line(9); }, 52},
        {"read output", [] { read_line(2); }, 62},
        {"read binary", [] { read_line(4); }, 54},
        {"at_end unopened", [] { at_end(9); }, 52},
        {"at_end output", [] { at_end(2); }, 54},
        {"size unopened", [] { file_size(9); }, 52},
        {"bytes negative", [] { read_bytes(4, -1); }, 5},
        {"bytes too many", [] { read_bytes(4, 32768); }, 5},
        {"bytes unopened", [] { read_bytes(9, 1); }, 52},
        {"bytes output", [] { read_bytes(2, 1); }, 62},
    };
    for (const Case& c : cases)
        EXPECT_EQ(error_of(c.body), c.error) << c.what;
    EXPECT_EQ(free_channel(), 1);
    EXPECT_TRUE(fs::is_fifo("PIPE.OUT"));
    // The opens that failed for output or append must have created nothing: no A.TXT appears here.
    EXPECT_EQ(host_names(), (std::set<std::string>{"DANGLING.TXT", "DIR.TXT", "IN.TXT", "OUT.TXT",
                                                   "PIPE.OUT", "SUB"}));
}

TEST_F(Channels, FileSizeCountsBufferedWrites) {
    put("IN.TXT", "12345");
    open_file("IN.TXT", 3, OpenMode::input);
    EXPECT_EQ(file_size(3), 5);
    open_file("OUT.TXT", 2, OpenMode::output);
    write_line(2, "abc");
    // The 3 letters and their line end count although the channel has not been closed yet.
    EXPECT_EQ(file_size(2), 5);
    // The size is asked of the host at each call, not remembered from the open, and must hold more
    // than 32 bits.
    fs::resize_file("IN.TXT", 5'000'000'000);
    EXPECT_EQ(file_size(3), 5'000'000'000);
}

TEST_F(Channels, ReadBytesGivesAtMostCount) {
    std::string bytes;
    // The values run from 0 to 250 and so include byte 0 and Ctrl-Z, which a binary channel must
    // pass through. As 251 does not divide the usual block sizes, a block lost or read twice would
    // show.
    for (int i = 0; i < 100000; ++i)
        bytes += static_cast<char>(i % 251);
    put("BIN.DAT", bytes);
    put("SHORT.DAT", "HELLO\x1A\0WORLD"s);
    open_file("BIN.DAT", 4, OpenMode::binary);
    EXPECT_EQ(read_bytes(4, 0), "");
    std::string read = read_bytes(4, 3);
    EXPECT_FALSE(at_end(4));
    while (!at_end(4)) {
        std::string part = read_bytes(4, 32767);
        EXPECT_LE(part.size(), 32767u);
        read += part;
    }
    EXPECT_EQ(read, bytes);
    // Unlike read_line, read_bytes at the end gives an empty string and no failure.
    EXPECT_EQ(read_bytes(4, 10), "");
    open_file("SHORT.DAT", 5, OpenMode::binary);
    EXPECT_EQ(read_bytes(5, 100), "HELLO\x1A\0WORLD"s);
}

TEST_F(Channels, ChannelsAreFreedByClosing) {
    put("A.TXT", "");
    EXPECT_EQ(free_channel(), 1);
    open_file("A.TXT", 1, OpenMode::input);
    open_file("A.TXT", 2, OpenMode::input);
    EXPECT_EQ(free_channel(), 3);
    close_file(1);
    close_file(1);    // no longer open: ignored
    close_file(300);  // outside the table: ignored
    EXPECT_EQ(free_channel(), 1);
    // 255 is the highest channel; 256 is refused with 52.
    open_file("B.TXT", 255, OpenMode::output);
    EXPECT_TRUE(is_open_anywhere(host_current_directory() + "/B.TXT"));
    close_all_files();
    EXPECT_FALSE(is_open_anywhere(host_current_directory() + "/B.TXT"));
    EXPECT_EQ(error_of([] { read_line(2); }), 52);
    // This succeeds only if both reading channels on A.TXT are really gone; otherwise it would
    // fail with 55 and end the test.
    open_file("A.TXT", 2, OpenMode::output);
}

TEST_F(Channels, TheFileNamedLastIsTheNameGivenToOpenEvenWhenOpeningFails) {
    put("A.TXT", "a\r\n");
    forget_file_named_last();
    open_file("a.txt", 3, OpenMode::input);
    EXPECT_EQ(file_named_last(), "a.txt");
    EXPECT_EQ(error_of([] { open_file("NODIR\\B.TXT", 4, OpenMode::input); }), 76);
    EXPECT_EQ(file_named_last(), "NODIR\\B.TXT");
    // C.TXT does not exist, yet the answer is 55 and not 53: the channel in use is noticed before
    // the file is looked for. The name is recorded all the same.
    EXPECT_EQ(error_of([] { open_file("C.TXT", 3, OpenMode::input); }), 55);
    EXPECT_EQ(file_named_last(), "C.TXT");
    // With Naming::keep the open leaves the recorded name alone, and closing does not touch it
    // either.
    open_file("R.OUT", 2, OpenMode::append, Naming::keep);
    EXPECT_EQ(file_named_last(), "C.TXT");
    close_all_files();
    EXPECT_EQ(file_named_last(), "C.TXT");
}

// Lines written many at a time against the same lines written one by one:
// the same file, the same failure, the buffer written out after the same
// lines (so that the n-th write that fails fails at the same place), the
// lines ending before, at and after the buffer's size.
TEST_F(Channels, FaultLinesAtOnceWriteWhatLineByLineWrites) {
    const std::string longest(32767, 'x');
    // After the heading's 9 bytes, 23 and 2,047 times 32 fill the buffer's
    // 65,536 bytes exactly at a line end.
    Lines exact(1, std::string(21, 'd'));
    exact.insert(exact.end(), 2047 + 3, std::string(30, 'e'));
    const std::vector<Lines> tables = {
        {"a", "", "bb"},
        Lines(3000, std::string(40, 'm')),
        exact,
        {std::string(65530, 'f'), "g", "h"},
        {longest, longest, "i", longest, longest, longest},
        {},
    };
    for (const char* faults : {"", "write:1:ENOSPC", "write:2:EIO", "write:4:ENOSPC"}) {
        for (const Lines& lines : tables) {
            auto outcome = [&](bool at_once) {
                // Set anew for each run, so that the count of writes starts from one both times
                // and the n-th write means the same place in both.
                inject_faults(faults);
                std::filesystem::remove("R.OUT");
                int error = error_of([&] {
                    open_file("R.OUT", 2, OpenMode::append);
                    write_line(2, "heading");
                    if (at_once) {
                        std::string text = "before";  // not written: `first` passes it over
                        std::vector<std::uint32_t> ends;
                        for (const std::string& line : lines) {
                            text += line + "\r\n";
                            ends.push_back(static_cast<std::uint32_t>(text.size()));
                        }
                        // The ends are offsets into the whole text, while the view starts behind
                        // its first 6 bytes; the last argument tells how much to take off. For the
                        // line "a" the end is 9, which is 3 bytes into the view.
                        write_lines(2, std::string_view(text).substr(6), ends, 6);
                    } else {
                        for (const std::string& line : lines)
                            write_line(2, line);
                    }
                    // One more line shows that both ways leave the buffer in the same state.
                    write_line(2, "after");
                    close_file(2);
                });
                // A failure may have skipped the close above; the channel must be free for the
                // next run and the file complete before it is read.
                close_all_files();
                return std::make_pair(error, contents("R.OUT"));
            };
            EXPECT_EQ(outcome(true), outcome(false)) << faults << ", " << lines.size() << " lines";
        }
    }
}

TEST_F(Channels, FaultDiskFullOnCloseFreesTheChannel) {
    inject_faults("write:1:ENOSPC");
    open_file("R.OUT", 2, OpenMode::output);
    write_line(2, "line");
    // The line has only reached the buffer, so the host's first write, and with it the failure,
    // comes at the close. The channel is freed even so.
    EXPECT_EQ(error_of([] { close_file(2); }), 61);
    EXPECT_EQ(free_channel(), 1);
    EXPECT_EQ(error_of([] { write_line(2, "x"); }), 52);
}

TEST_F(Channels, FaultDiskFullOnAFullBufferClosesTheChannel) {
    inject_faults("write:1:EDQUOT");
    open_file("R.OUT", 2, OpenMode::output);
    std::string text(30000, 'x');
    EXPECT_EQ(error_of([&] {
                  // Three texts make 90,000 bytes, more than the buffer's 65,536, so the failure
                  // comes from within write_text and not from a close. A quota used up (EDQUOT)
                  // counts as a full disk, 61.
                  for (int i = 0; i < 5; ++i)
                      write_text(2, text);
              }),
              61);
    EXPECT_EQ(error_of([] { write_line(2, "x"); }), 52);
}

TEST_F(Channels, FaultCloseAllFilesFreesAllAndRaisesTheFirst) {
    // Each file is written at its close, so both closes fail. The second must still be carried
    // out, and its EIO must not replace the 61 of the first.
    inject_faults("write:1:ENOSPC,write:2:EIO");
    open_file("A.OUT", 1, OpenMode::output);
    open_file("B.OUT", 2, OpenMode::output);
    write_line(1, "a");
    write_line(2, "b");
    EXPECT_EQ(error_of([] { close_all_files(); }), 61);
    EXPECT_EQ(free_channel(), 1);
    EXPECT_FALSE(is_open_anywhere(host_current_directory() + "/B.OUT"));
}

TEST_F(Channels, FaultHostFailuresOnOpenAndRead) {
    put("IN.TXT", "x\r\n");
    // The numbers count the host's opens across the calls below, one for each open_file, so their
    // order matters.
    inject_faults("open:1:EIO,open:2:EMFILE,open:3:ENFILE,open:4:EROFS,open:5:ENOSPC");
    EXPECT_EQ(error_of([] { open_file("IN.TXT", 3, OpenMode::input); }), 57);
    EXPECT_EQ(error_of([] { open_file("IN.TXT", 3, OpenMode::input); }), 67);
    EXPECT_EQ(error_of([] { open_file("IN.TXT", 3, OpenMode::input); }), 67);
    EXPECT_EQ(error_of([] { open_file("NEW.TXT", 3, OpenMode::output); }), 75);
    EXPECT_EQ(error_of([] { open_file("NEW.TXT", 3, OpenMode::append); }), 61);
    EXPECT_EQ(free_channel(), 1);
    inject_faults("read:1:EIO");
    // Stands outside error_of: the open must succeed, and the failure belongs to the first read.
    open_file("IN.TXT", 3, OpenMode::input);
    EXPECT_EQ(error_of([] { read_line(3); }), 57);
}

}  // namespace
}  // namespace kelvane
