// The request log line.
#include "adapter/request_log.h"

#include <gtest/gtest.h>

namespace kelvane {
namespace {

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
        request_log_line(entry("READ RIG100.TXT", "ok")),
        "2026-12-04 03:21:05 N0CALL-0 pg \"READ RIG100.TXT\" 52 lines 2911 bytes ok 1.012 s\n");
}

TEST(RequestLogLine, EscapesWhatCouldBreakTheLine) {
    EXPECT_EQ(request_log_line(entry("A\"B\\C\r\nD\x1a\xe9\x7f~", "failed: x\ny")),
              "2026-12-04 03:21:05 N0CALL-0 pg \"A\\\"B\\\\C\\x0D\\x0AD\\x1A\\xE9\\x7F~\" 52 "
              "lines 2911 bytes failed: x\\x0Ay 1.012 s\n");
}

TEST(RequestLogLine, DurationInSecondsWithThreeDecimals) {
    struct Case {
        std::int64_t milliseconds;
        const char* shown;
    };
    for (const Case& c : {Case{1234, "1.234 s"}, Case{0, "0.000 s"}, Case{7, "0.007 s"},
                          Case{60500, "60.500 s"}, Case{-5, "0.000 s"}}) {
        RequestLogEntry e = entry("I", "ok");
        e.milliseconds = c.milliseconds;
        std::string line = request_log_line(e);
        EXPECT_EQ(line.substr(line.rfind(" ok ") + 4), std::string(c.shown) + "\n")
            << c.milliseconds;
    }
}

}  // namespace
}  // namespace kelvane
