// Whole runs of kelvane-report on request logs laid out for the test: the
// current one, one that logrotate moved aside and one it compressed; and the
// page it writes, rendered in headless Chromium where that is installed.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "runs/run_fixture.h"
#include "scratch.h"

#ifdef KELVANE_ZLIB
#include <zlib.h>
#endif

namespace runs {
namespace {

namespace fs = std::filesystem;

// The three logs together hold 8 requests by 5 callers: 2 here, 1 in compressed_one and 5 in
// current. The counts, dates and texts that the tests expect are worked out from these lines, so a
// changed line changes them too.
const std::string rotated =
    "2026-12-01 10:00:00 N0CALL-0 pg \"READ RIG100.TXT\" 52 lines 2911 bytes ok 0.012 s\n"
    "2026-12-01 11:00:00 N2CALL-5 message \"READ RIG500.TXT\" 3 lines 120 bytes not available: "
    "RIG500.TXT 0.012 s\n";
// This one says "served" where rotated says "ok"; the report counts both as served, which gives
// the expected "served 2".
const std::string compressed_one =
    "2026-11-28 09:00:00 N5CALL pg \"READ RIG100.TXT\" 52 lines 2911 bytes served 0.012 s\n";
// Five requests and one line in no request format, which must be counted as passed over. The
// request for two texts counts for both lists: RIG100.TXT as requested, RIG500.TXT as not
// available.
const std::string current =
    "2026-12-03 10:00:00 N0CALL-0 pg \"READ RIG500.TXT\" 3 lines 120 bytes not available: "
    "RIG500.TXT 0.010 s\n"
    "2026-12-03 10:01:00 N3CALL line \"INDEX FAN\" 4 lines 200 bytes nothing found: FAN 0.010 s\n"
    "2026-12-03 10:02:00 N3CALL line \"READ RIG100.TXT RIG500.TXT\" 60 lines 3000 bytes not "
    "available: RIG500.TXT 0.010 s\n"
    "a line some other program wrote\n"
    "2026-12-04 10:02:00 N3CALL line \"W *.TXT\" 2 lines 100 bytes what?: a search pattern "
    "kelvane refuses 0.010 s\n"
    "2026-12-04 10:03:00 N4CALL pg \"READ RIG100.TXT\" 0 lines 0 bytes failed: kelvane ran past "
    "the time limit of 60 s and was stopped 60.010 s\n";

class ReportRun : public RunTest {
  protected:
    // The base SetUp comes first, as the logs are laid in its directory. gzip then replaces
    // REQUEST.LOG.2 with REQUEST.LOG.2.gz, the name the tests pass; -n keeps the file name and
    // time out of the header. If gzip fails, the fatal assertion keeps the test body from running.
    void SetUp() override {
        RunTest::SetUp();
        lay("REQUEST.LOG", current);
        lay("REQUEST.LOG.1", rotated);
        lay("REQUEST.LOG.2", compressed_one);
        ASSERT_EQ(
            std::system(
                (std::string(KELVANE_GZIP) + " -n " + (dir / "REQUEST.LOG.2").string()).c_str()),
            0);
    }
    ProgramResult report(const std::vector<std::string>& args) {
        return run_program(KELVANE_REPORT_BINARY, args);
    }
};

TEST_F(ReportRun, SumsUpTheCurrentRotatedAndCompressedLogs) {
#ifndef KELVANE_ZLIB
    // GTEST_SKIP returns from the test, so the code below is still compiled but not run.
    GTEST_SKIP() << "built without zlib: compressed logs are not read";
#endif
    ProgramResult result = report({"REQUEST.LOG", "REQUEST.LOG.1", "REQUEST.LOG.2.gz"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.screen, "");
    // The days run without gaps, so a day with no requests has a row with 0. Bars are scaled to
    // the busiest day: 3 requests fill 50 columns, and 1 request, at 16.67, gets 17. RIG100.TXT is
    // counted 3 times although four requests name it, because the failed one is left out.
    EXPECT_EQ(result.output,
              "kelvane-report: 8 requests from 2026-11-28 to 2026-12-04, 5 callers\n"
              "outcomes: served 2, not available 3, nothing found 1, what? 1, failed 1\n"
              "passed over: 1 line that is no request log line\n"
              "\n"
              "requests per day\n"
              "  2026-11-28     1 #################\n"
              "  2026-11-29     0 \n"
              "  2026-11-30     0 \n"
              "  2026-12-01     2 ##################################\n"
              "  2026-12-02     0 \n"
              "  2026-12-03     3 ##################################################\n"
              "  2026-12-04     2 ##################################\n"
              "\n"
              "most requested texts\n"
              "      3  RIG100.TXT\n"
              "\n"
              "asked for and not found, the texts to add next\n"
              "      3  RIG500.TXT  (not available)\n"
              "      1  FAN  (nothing found)\n"
              "\n"
              "failures by reason\n"
              "      1  kelvane ran past the time limit of 60 s and was stopped\n");
}

TEST_F(ReportRun, SinceStartsThePeriodOnThatDay) {
    ProgramResult result = report({"--since", "2026-12-03", "REQUEST.LOG", "REQUEST.LOG.1"});
    EXPECT_EQ(result.status, 0);
    // Compares the first line with its newline. Both requests in REQUEST.LOG.1 are of 2026-12-01
    // and drop out, leaving the 5 of the current log. Without a newline in the output, npos + 1
    // wraps to 0 and the comparison fails on an empty string.
    EXPECT_EQ(result.output.substr(0, result.output.find('\n') + 1),
              "kelvane-report: 5 requests from 2026-12-03 to 2026-12-04, 3 callers\n");
    EXPECT_EQ(report({"--since", "2027-01-01", "REQUEST.LOG"}).output,
              "kelvane-report: no requests in the period\n");
}

// Status 2 stands for arguments that are refused, status 1 for a log that cannot be read or a page
// that cannot be written.
TEST_F(ReportRun, RefusalsAndLogsThatCannotBeRead) {
    struct Case {
        std::vector<std::string> args;
        int status;
        // A part of the message expected on the screen, not the whole of it.
        std::string said;
    };
    // A gzip header, then a block of a kind deflate does not have.
    lay("BROKEN.gz", std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xff\xff\xff", 13));
    // The length has to be given: without it the string would end at the zero byte and hold 3
    // bytes. Four bytes stop inside the 10-byte gzip header.
    lay("SHORT.gz", std::string("\x1f\x8b\x08\x00", 4));
    for (const Case& c : std::vector<Case>{
             {{}, 2, "a request log is wanted"},
             {{"--since", "2026-02-30", "REQUEST.LOG"}, 2, "--since wants a day as YYYY-MM-DD"},
             {{"--html"}, 2, "--html needs a file"},
             {{"--pdf", "x", "REQUEST.LOG"}, 2, "unknown option --pdf"},
             {{"REQUEST.LOG", "NOTHERE.LOG"}, 1, "NOTHERE.LOG: no such file"},
             {{"REQUEST.LOG", "BROKEN.gz"}, 1, "BROKEN.gz: the compressed file is damaged"},
             {{"REQUEST.LOG", "SHORT.gz"}, 1, "SHORT.gz: the compressed file is cut short"},
             {{"--html", "nodir/page.html", "REQUEST.LOG"}, 1, "nodir/page.html cannot be written"},
         }) {
        ProgramResult result = report(c.args);
        EXPECT_EQ(result.status, c.status) << c.said;
        EXPECT_NE(result.screen.find(c.said), std::string::npos) << c.said << ": " << result.screen;
    }
    // What could be read is reported all the same.
    ProgramResult partly = report({"REQUEST.LOG", "NOTHERE.LOG"});
    EXPECT_NE(partly.output.find("5 requests"), std::string::npos) << partly.output;
}

#ifdef KELVANE_ZLIB
// The bytes of the image of a PNG file, unpacked (still filtered row by row).
std::string png_pixels(const std::string& png) {
    std::string idat;
    // Chunks start after the 8-byte signature. Each has 12 bytes besides its data: length, type
    // and checksum, 4 bytes each.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        // The length is stored high byte first, so 00 00 01 02 is 258. The casts keep bytes from
        // 0x80 up from turning negative where char is signed.
        std::size_t length = (static_cast<unsigned char>(png[at]) << 24) |
                             (static_cast<unsigned char>(png[at + 1]) << 16) |
                             (static_cast<unsigned char>(png[at + 2]) << 8) |
                             static_cast<unsigned char>(png[at + 3]);
        if (png.compare(at + 4, 4, "IDAT") == 0)
            idat += png.substr(at + 8, length);
        at += 12 + length;
    }
    // Room for 64 MiB; 1000 by 1400 pixels of 4 bytes, with a filter byte per row, need 5,601,400.
    std::string pixels(64 << 20, '\0');
    uLongf size = pixels.size();
    // The IDAT chunks are pieces of one zlib stream, so they are unpacked after joining. size goes
    // in as the room available and comes back as the bytes written. A failure gives an empty
    // string, which the caller checks for.
    if (uncompress(reinterpret_cast<Bytef*>(pixels.data()), &size,
                   reinterpret_cast<const Bytef*>(idat.data()), idat.size()) != Z_OK)
        return {};
    pixels.resize(size);
    return pixels;
}
#endif

TEST_F(ReportRun, ThePageRendersInABrowserWithItsTextsAndCharts) {
#ifndef KELVANE_ZLIB
    GTEST_SKIP() << "built without zlib: compressed logs are not read";
#endif
    ProgramResult result =
        report({"--html", "report.html", "REQUEST.LOG", "REQUEST.LOG.1", "REQUEST.LOG.2.gz"});
    ASSERT_EQ(result.status, 0) << result.screen;
    const std::string page = scratch::contents(dir / "report.html");
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("https:"), std::string::npos);
    // The search for the chart starts at its heading, so an earlier svg does not count; a missing
    // heading fails the check too.
    EXPECT_EQ(page.find("<svg", page.find("Requests per day")) != std::string::npos, true);
    // rfind from position 0 matches at the start of the name alone: no temporary file may be left
    // beside the finished page.
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_NE(entry.path().filename().string().rfind(".report.html", 0), 0u) << entry.path();

    // This comes after the checks on the file itself, which therefore run without a browser too.
    if (std::system("command -v chromium >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "chromium is not installed: the page is not rendered";
    // The cd makes dom.html and shot.png land in the test directory. timeout ends a browser that
    // hangs, and its non-zero status then fails the assertion. The window size sets the size of
    // the screenshot.
    const std::string browser = "cd " + dir.string() +
                                " && timeout 120 chromium --headless --no-sandbox --disable-gpu "
                                "--no-first-run --user-data-dir=" +
                                (parent / "chromium").string() + " --window-size=1000,1400 ";
    const std::string url = "file://" + (dir / "report.html").string();
    ASSERT_EQ(std::system((browser + "--dump-dom " + url + " >dom.html 2>/dev/null").c_str()), 0);
    ASSERT_EQ(std::system((browser + "--screenshot=shot.png " + url + " >/dev/null 2>&1").c_str()),
              0);
    const std::string dom = scratch::contents(dir / "dom.html");
    for (const char* text :
         {"MOD requests, 2026-11-28 to 2026-12-04", "8 requests from 5 callers", "Requests per day",
          "Asked for and not found", "RIG500.TXT", "FAN", "Most requested texts", "RIG100.TXT",
          "Failures by reason", "kelvane ran past the time limit of 60 s and was stopped", "<svg",
          "<rect"})
        EXPECT_NE(dom.find(text), std::string::npos) << text;
    const std::string png = scratch::contents(dir / "shot.png");
    // png_pixels skips the signature unchecked, so it is checked here; byte 0 is not a letter,
    // hence the start at 1.
    ASSERT_EQ(png.substr(1, 3), "PNG");
#ifdef KELVANE_ZLIB
    // A blank page unpacks to bytes of 0 (rows filtered against the one
    // above) and 255 (white), but for the filter byte of each of its 1,400
    // rows; text and bars give tens of thousands of other values.
    const std::string pixels = png_pixels(png);
    ASSERT_FALSE(pixels.empty());
    std::size_t drawn = 0;
    // unsigned char matters: as a signed char, a white byte would be -1 and count as drawn.
    for (unsigned char c : pixels)
        drawn += c != 0 && c != 255;
    // The filter bytes of a blank page could add at most 1,400, well below this limit.
    EXPECT_GT(drawn, 10000u);
#endif
}

}  // namespace
}  // namespace runs
