// Whole runs on a real full disk: a small tmpfs as the spool directory,
// filled to several levels of free space before each request. Whatever
// fails, no more file is ever partial, no temporary file is left, the more
// file moves on only together with a whole reply, and a reply that is not
// whole comes with the screen report of the failure.
//
// The tmpfs is the directory named by KELVANE_TEST_TMPFS (an empty one, on a
// tmpfs of a few megabytes; .ci/run mounts one) or, without it, one that the
// test mounts for itself as root (tests/small_disk.h). Where there is neither,
// the test is skipped.
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "runs/run_fixture.h"
#include "small_disk.h"

namespace runs {
namespace {

namespace fs = std::filesystem;

const std::string hyphens(66, '-');

std::vector<std::string> numbered(const std::string& what, int lines) {
    std::vector<std::string> out;
    for (int line = 1; line <= lines; ++line)
        out.push_back(what + ", line " + std::to_string(line) + " of a text that fills pages");
    return out;
}

class FullDisk : public RunTest {
  protected:
    void SetUp() override {
        const scratch::SmallDisk& tmpfs = scratch::small_disk();
        if (tmpfs.path.empty())
            GTEST_SKIP() << tmpfs.why_not;
        RunTest::SetUp();
        page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        std::string pattern = (tmpfs.path / "kelvane-full-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        disk_top = pattern;
        dir = disk_top / "SPOOL";
        filler = disk_top / "FILLER";
        fs::create_directory(dir);
        configure();
        lay("SUP/KELVANE.TRL", std::vector<std::string>{"Good luck with the mod"});
        lay("SUP/KELVANE.REP", numbered("Help", 100));
        lay("DB/RIG100.TXT",
            numbered("Part 1", 150) + std::vector<std::string>{"Continued in RIG100.2"});
        lay("DB/RIG100.2",
            numbered("Part 2", 150) + std::vector<std::string>{"Continued in RIG100.3"});
        lay("DB/RIG100.3", numbered("Part 3", 20));
        lay("DB/RIGS.IDX", numbered("RIG100.TXT  RIG 100", 150));
    }
    void TearDown() override {
        if (!disk_top.empty())
            fs::remove_all(disk_top);
        RunTest::TearDown();
    }

    // Fills the disk, then frees `pages` pages of it.
    void fill_leaving(std::size_t pages) {
        fs::remove(filler);
        {
            std::ofstream out(filler, std::ios::binary);
            const std::string block(page, 'f');
            while (out.write(block.data(), static_cast<std::streamsize>(block.size())) &&
                   out.flush()) {
            }
        }
        std::uintmax_t full = fs::file_size(filler) / page * page;
        std::uintmax_t freed = pages * page;
        fs::resize_file(filler, full > freed ? full - freed : 0);
    }

    void reset_spool(const std::string& pending) {
        fs::remove(filler);
        for (const char* name : {"U123.OUT", "U123.MOR", "ERROR.LOG"})
            fs::remove(dir / name);
        if (!pending.empty())
            lay("U123.MOR", std::vector<std::string>{"N0CALL", pending});
    }

    std::size_t page = 4096;
    fs::path disk_top;
    fs::path filler;
};

TEST_F(FullDisk, NothingHalfDoneAtAnyLevelOfFreeSpace) {
    struct {
        const char* command;
        const char* pending;  // the part the more file names before the run; "": none
    } requests[] = {
        {"READ RIG100.TXT", ""},
        {"NEXT", "RIG100.2"},
        {"NEXT", "RIG100.3"},
        {"ALL RIG100.TXT", ""},
        {"INDEX RIG", ""},
        {"W RIG*.*", ""},
        {"?", ""},
    };
    for (const auto& r : requests) {
        const std::string tail = "@U123 <N0CALL> *" + std::string(r.command);
        const std::string before = *r.pending == '\0' ? std::string() : crlf({"N0CALL", r.pending});
        reset_spool(r.pending);
        RunResult whole = with_moments_masked(run(tail), "U123.OUT");
        ASSERT_EQ(whole.status, 0) << r.command;
        ASSERT_EQ(whole.screen, "") << r.command;
        const std::string after = whole.file("U123.MOR");
        for (std::size_t pages : {0, 1, 2, 3, 4, 5, 6, 8, 10, 12, 16}) {
            std::string what =
                std::string(r.command) + " with " + std::to_string(pages) + " pages free";
            reset_spool(r.pending);
            fill_leaving(pages);
            RunResult result = with_moments_masked(run(tail), "U123.OUT");
            EXPECT_EQ(result.status, 0) << what;
            for (const std::string& name : listing(dir))
                EXPECT_NE(name.front(), '.') << what << " left " << name;
            // The more file is as it was before the run, or as a whole run
            // leaves it, and then the reply is whole too.
            const std::string more = result.file("U123.MOR");
            EXPECT_TRUE(more == before || more == after) << what << ": more file " << more;
            bool reply_whole = result.file("U123.OUT") == whole.file("U123.OUT");
            if (more != before) {
                EXPECT_TRUE(reply_whole) << what << ": the more file moved on";
            }
            if (!reply_whole) {
                EXPECT_EQ(result.screen.rfind("Execution Error # 61  Disk full\r\n", 0), 0u)
                    << what << ": " << result.screen;
            }
            // ERROR.LOG holds the record whole, or nothing.
            const std::string log = result.file("ERROR.LOG");
            EXPECT_TRUE(log.empty() ||
                        log.rfind("*** Kelvane *** Execution error # 61\r\n", 0) == 0)
                << what << ": " << log;
            if (!log.empty()) {
                EXPECT_EQ(log.substr(log.size() - hyphens.size() - 2), hyphens + "\r\n") << what;
            }
        }
    }
}

// ERROR.LOG on a full disk, its last page with more or less room than the
// record: the record goes in byte for byte as ever when it fits, else not at
// all, and the next run's record starts on a line of its own instead of
// inside a torn one.
TEST_F(FullDisk, ErrorLogTakesTheRecordWholeOrNotAtAll) {
    const std::string record = error_record(61, "U123.OUT");
    for (std::size_t room :
         {std::size_t{0}, std::size_t{1}, record.size() - 1, record.size(), record.size() + 10}) {
        const std::string what = std::to_string(room) + " bytes of room";
        reset_spool("");
        const std::string earlier = std::string(2 * page - room - 2, 'e') + "\r\n";
        lay("ERROR.LOG", earlier);
        fill_leaving(0);
        RunResult result = run("@U123 <N0CALL> *I");
        EXPECT_EQ(result.status, 0) << what;
        if (room >= record.size()) {
            EXPECT_EQ(result.screen, trapped_screen(61, "Disk full")) << what;
            EXPECT_EQ(result.file("ERROR.LOG"), earlier + record) << what;
            continue;
        }
        EXPECT_EQ(result.screen,
                  trapped_screen(61, "Disk full") + "Execution Error # 61  Disk full\r\n")
            << what;
        EXPECT_EQ(result.file("ERROR.LOG"), earlier) << what;
        fs::remove(filler);
        RunResult next = run_faulty("@U123 <N0CALL> *I", {"KELVANE_FAULT=write:*:ENOSPC:U123.OUT"});
        EXPECT_EQ(next.file("ERROR.LOG"), earlier + record) << what;
    }
}

}  // namespace
}  // namespace runs
