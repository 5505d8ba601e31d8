// The request log line.
#include "adapter/request_log.h"

#include <gtest/gtest.h>

namespace kelvane {
namespace {

// The expected lines below are built from these fixed values, so a change here changes them too.
// The last value of the time, 99, does not show in the line.
RequestLogEntry entry(const std::string& request, const std::string& status) {
    RequestLogEntry e;
    e.when = HostTime{2026, 12, 4, 3, 21, 5, 99};
    e.caller = "N0CALL-0";
    e.path = "pg";
    e.request = request;
    e.lines = 52;
    e.bytes = 2911;
    e.status = status;
    e.milliseconds = 1012;
    return e;
}

TEST(RequestLogLine, HoldsEverythingOnOneLine) {
    EXPECT_EQ(
        request_log_line(entry("READ RIG100.TXT", "served")),
        "2026-12-04 03:21:05 N0CALL-0 pg \"READ RIG100.TXT\" 52 lines 2911 bytes served 1.012 s\n");
}

TEST(RequestLogLine, EscapesWhatCouldBreakTheLine) {
    // Quotes and backslashes get a backslash; control bytes, 0x7F and 0xE9 become \x and two
    // capital hex digits, while "~" (0x7E) stays. The status is escaped too, though it stands
    // without quotes, so its line feed cannot start a second log line.
    EXPECT_EQ(request_log_line(entry("A\"B\\C\r\nD\x1a\xe9\x7f~", "failed: x\ny")),
              "2026-12-04 03:21:05 N0CALL-0 pg \"A\\\"B\\\\C\\x0D\\x0AD\\x1A\\xE9\\x7F~\" 52 "
              "lines 2911 bytes failed: x\\x0Ay 1.012 s\n");
}

TEST(RequestLogLine, DurationInSecondsWithThreeDecimals) {
    struct Case {
        std::int64_t milliseconds;
        const char* shown;
    };
    // The milliseconds are padded to three digits, so 7 gives 0.007, and a negative duration such
    // as -5 shows as zero.
    for (const Case& c : {Case{1234, "1.234 s"}, Case{0, "0.000 s"}, Case{7, "0.007 s"},
                          Case{60500, "60.500 s"}, Case{-5, "0.000 s"}}) {
        RequestLogEntry e = entry("I", "ok");
        e.milliseconds = c.milliseconds;
        std::string line = request_log_line(e);
        // Skipping the four characters of " ok " leaves just the duration and the line feed to
        // compare.
        EXPECT_EQ(line.substr(line.rfind(" ok ") + 4), std::string(c.shown) + "\n")
            << c.milliseconds;
    }
}

TEST(ReplyOutcome, ToldFromTheFixedTextsOfTheReply) {
    const std::string banner = "Kelvane V2.13E, Real time server";
    const std::string hint = "Did you request it properly ? Enter MOD ? for help";
    struct Case {
        std::vector<std::string> lines;
        std::string screen;
        std::string outcome;
    };
    // The words "is not available" count when the hint, or an empty line and the banner, follows;
    // a served text may hold them too. Several missing names are joined by a blank, as in "X
    // Y.TXT", and a blank at the end of a search pattern is dropped. In the last case the lines
    // alone show no error: the text on the screen makes the outcome "failed".
    const std::vector<Case> cases = {
        {{"RIG 100", "Continued in RIG100.2 ", banner}, "", "served"},
        // A text that itself says "is not available" is served all the same.
        {{"The part is not available", "any more from the maker.", banner}, "", "served"},
        {{"A.TXT is not available", hint, banner}, "", "not available: A.TXT"},
        {{"RIG 100", banner, "", "B.2 is not available", "", banner}, "", "not available: B.2"},
        {{"X is not available", hint, "Y.TXT is not available", hint},
         "",
         "not available: X Y.TXT"},
        {{"A search of the database indexes at SITE on 12-24-2026 at 10:00:00",
          "found nothing matching your search criteria of FAN", "", banner},
         "",
         "nothing found: FAN"},
        {{"No files found that matched RIG*.* FAN ", "in the database at SITE on ...", "", banner},
         "",
         "nothing found: RIG*.* FAN"},
        {{"No files found that matched ZZ*.* ", "in the database at SITE on ...", "", banner},
         "",
         "nothing found: ZZ*.*"},
        {{"*** What?", "MOD ? for help"}, "", "what?"},
        {{"Sorry, Bad search format, try again", "", banner},
         "",
         "what?: a search pattern kelvane refuses"},
        {{"The complete directory may not be produced for packet reply as it is too large",
          "Please re-send request using a DOS search command other than *.* "},
         "",
         "what?: the whole directory"},
        {{"No more found"}, "", "nothing found: no part pending"},
        {{"RIG 100 half"},
         "Execution Error # 61  Disk full",
         "failed: Execution Error # 61  Disk full"},
    };
    // Each case needs at least one line, because the failure message reads the first.
    for (const Case& c : cases)
        EXPECT_EQ(reply_outcome(c.lines, c.screen), c.outcome) << c.lines.front();
    // The screen text is added after a colon only when there is some.
    EXPECT_EQ(empty_outcome(""), "empty");
    EXPECT_EQ(empty_outcome("Execution Error # 64  Bad file name"),
              "empty: Execution Error # 64  Bad file name");
}

}  // namespace
}  // namespace kelvane
