// Reading the request log back and summing it up.
#include "report/request_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapter/request_log.h"
#include "report/log_reading.h"

#ifdef KELVANE_ZLIB
#include <zlib.h>
#endif

namespace kelvane {
namespace {

// Builds an entry for 10:00:00 on `day`, which must read as year-month-day; a part sscanf cannot
// read stays 0. Lines and bytes are left as RequestLogEntry sets them, so a test that compares
// them sets them itself.
RequestLogEntry logged(const std::string& day, const std::string& caller,
                       const std::string& request, const std::string& status) {
    RequestLogEntry e;
    int y = 0, m = 0, d = 0;
    std::sscanf(day.c_str(), "%d-%d-%d", &y, &m, &d);
    e.when = HostTime{y, m, d, 10, 0, 0, 0};
    e.caller = caller;
    e.path = "pg";
    e.request = request;
    e.status = status;
    e.milliseconds = 12;
    return e;
}

TEST(ParseRequestLogLine, GivesBackWhatWasWritten) {
    // The request holds what could break a quoted field on one line: a quote, a backslash, a CR
    // and a byte above 0x7F. The status has a quote and blanks of its own, so neither can mark
    // where a field ends.
    RequestLogEntry e = logged("2026-12-04", "N0CALL-0", "A\"B\\C\r\xe9 x", "not available: A\"B");
    e.lines = 52;
    e.bytes = 2911;
    e.milliseconds = 61012;
    std::optional<RequestLogEntry> back = parse_request_log_line(request_log_line(e));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->caller, e.caller);
    EXPECT_EQ(back->path, "pg");
    EXPECT_EQ(back->request, e.request);
    EXPECT_EQ(back->status, e.status);
    EXPECT_EQ(back->lines, 52u);
    EXPECT_EQ(back->bytes, 2911u);
    EXPECT_EQ(back->milliseconds, 61012);
    EXPECT_EQ(day_of(*back), "2026-12-04");
}

TEST(ParseRequestLogLine, PassesOverWhatIsNotALogLine) {
    // In turn: nothing, no fields, no status or time, an unclosed quote, a count that is no
    // number, two decimals in the seconds where three are written, no status, and a month 13 with
    // a one-digit hour.
    for (const char* line : {
             "",
             "garbage",
             "2026-12-04 03:21:05 N0CALL-0 pg \"READ X\" 52 lines 2911 bytes",
             "2026-12-04 03:21:05 N0CALL-0 pg \"READ X 52 lines 2911 bytes ok 0.012 s",
             "2026-12-04 03:21:05 N0CALL-0 pg \"READ X\" many lines 2911 bytes ok 0.012 s",
             "2026-12-04 03:21:05 N0CALL-0 pg \"READ X\" 52 lines 2911 bytes ok 0.01 s",
             "2026-12-04 03:21:05 N0CALL-0 pg \"READ X\" 52 lines 2911 bytes 0.012 s",
             "2026-13-04 3:21:05 N0CALL-0 pg \"READ X\" 52 lines 2911 bytes ok 0.012 s",
         })
        EXPECT_FALSE(parse_request_log_line(line)) << line;
    // An older log's status, with blanks in it.
    std::optional<RequestLogEntry> old = parse_request_log_line(
        "2026-12-04 03:21:05 N0CALL-0 pg \"READ X\" 52 lines 2911 bytes ok, cut at 4194304 bytes "
        "0.012 s\n");
    // The status runs from the byte count to the seconds at the end, so the "4194304 bytes" inside
    // it must not be taken for the count. The newline at the end does no harm.
    ASSERT_TRUE(old);
    EXPECT_EQ(old->status, "ok, cut at 4194304 bytes");
}

TEST(RequestReport, CountsWhatUsersAskedForAndDidNotGet) {
    std::vector<RequestLogEntry> entries = {
        logged("2026-11-30", "N9CALL", "READ OLD.TXT", "served"),
        logged("2026-12-01", "N0CALL-0", "READ RIG100.TXT", "ok"),
        logged("2026-12-01", "n0call-5", "mod read all rig100.txt rig500.txt",
               "not available: RIG500.TXT"),
        logged("2026-12-03", "N2CALL", "READ RIG500.TXT RIG600.TXT",
               "not available: RIG500.TXT RIG600.TXT"),
        logged("2026-12-03", "N2CALL", "INDEX FAN", "nothing found: FAN"),
        logged("2026-12-03", "N2CALL", "NEXT", "nothing found: no part pending"),
        logged("2026-12-03", "N3CALL", "W *.TXT", "what?: a search pattern kelvane refuses"),
        logged("2026-12-03", "N3CALL", "READ", "empty"),
        logged("2026-12-03", "N3CALL", "READ RIG100.TXT", "failed: kelvane left no reply"),
        logged("2026-12-03", "N3CALL", "READ RIG100.TXT", "refused: sent by MOD itself"),
    };
    // The entry of 2026-11-30 lies before the first day asked for, so 9 of the 10 count and N9CALL
    // is not among the callers. The 2 comes back as passed_over.
    RequestReport report = make_request_report(entries, "2026-12-01", 2);
    EXPECT_EQ(report.requests, 9u);
    EXPECT_EQ(report.first_day, "2026-12-01");
    EXPECT_EQ(report.last_day, "2026-12-03");
    ASSERT_EQ(report.per_day.size(), 3u);
    // A day without requests between the first and the last still gets its row, with 0.
    EXPECT_EQ(report.per_day[1], (std::pair<std::string, std::size_t>{"2026-12-02", 0}));
    EXPECT_EQ(report.per_day[2].second, 7u);
    EXPECT_EQ(report.callers, 3u);  // N0CALL twice, with two SSIDs
    EXPECT_EQ(report.passed_over, 2u);
    auto names = [](const std::vector<Counted>& list) {
        std::vector<std::string> out;
        for (const Counted& c : list)
            out.push_back(c.name + " " + std::to_string(c.count));
        return out;
    };
    // The order is not by count, as "served 1" stands before "not available 2". The status "ok"
    // counts as served, and the numbers add up to the 9 requests.
    EXPECT_EQ(names(report.outcomes),
              (std::vector<std::string>{"served 1", "not available 2", "nothing found 2", "what? 1",
                                        "empty 1", "refused 1", "failed 1"}));
    // One comes from the request that ended "ok", the other from "mod read all rig100.txt
    // rig500.txt", where only RIG500.TXT was not available. The failed and the refused READ of the
    // same text add nothing.
    EXPECT_EQ(names(report.texts), (std::vector<std::string>{"RIG100.TXT 2"}));
    // The highest count comes first and equal counts go by name: FAN stands before RIG600.TXT
    // though it was logged later. The NEXT with no part pending counts as an outcome but names
    // nothing to list here.
    EXPECT_EQ(names(report.not_found),
              (std::vector<std::string>{"RIG500.TXT 2", "FAN 1", "RIG600.TXT 1"}));
    EXPECT_EQ(report.not_found[1].kind, "nothing found");
    // Only the reason after "failed: " is listed; the refused request has a reason too, but it is
    // no failure.
    EXPECT_EQ(names(report.failures), (std::vector<std::string>{"kelvane left no reply 1"}));
}

TEST(RequestReport, ThePageHoldsNoScriptAndFetchesNothing) {
    // The name with markup in it stands in both the request and the status, so either way into the
    // page is tried.
    std::vector<RequestLogEntry> entries = {
        logged("2026-12-01", "N0CALL", "READ <B>.TXT", "not available: <B>.TXT")};
    std::string page = report_html(make_request_report(entries, "", 0));
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("<B>"), std::string::npos);
    // Shows that the name did reach the page; without this, a page that left it out would pass the
    // checks above.
    EXPECT_NE(page.find("&lt;B&gt;.TXT"), std::string::npos);
    EXPECT_EQ(page.find(" src="), std::string::npos);
    EXPECT_EQ(page.find(" href="), std::string::npos);
    EXPECT_EQ(page.find("url("), std::string::npos);
}

#ifdef KELVANE_ZLIB
std::string gzipped(const std::string& bytes) {
    z_stream stream{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
    deflateInit2(&stream, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // The single deflate call below can finish only when the whole result fits here. The 128 spare
    // bytes leave room for the header and trailer when the input is short and hardly shrinks.
    std::string out(bytes.size() + 128, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

TEST(Gunzip, UnpacksEveryMemberAndSaysWhenTheFileIsCutShort) {
    const std::string one(5000, 'a'), two = "second member\n";
    std::string bytes, problem;
    ASSERT_TRUE(is_gzip(gzipped(one)));
    // A gzip file may hold several members one after another, and the unpacked text is all of them
    // joined. A reader that stops at the first end of stream would give only the 5000 letters.
    ASSERT_TRUE(gunzip(gzipped(one) + gzipped(two), bytes, problem)) << problem;
    EXPECT_EQ(bytes, one + two);
    std::string packed = gzipped(one);
    bytes.clear();
    EXPECT_FALSE(gunzip(packed.substr(0, packed.size() / 2), bytes, problem));
    EXPECT_EQ(problem, "the compressed file is cut short");
    // The gzip header zlib writes here takes 10 bytes, so byte 12 lies in the compressed data: the
    // file still looks like gzip, but its contents are damaged. The cut above worked on a copy, so
    // `packed` is still whole.
    packed[12] ^= 0x55;
    bytes.clear();
    EXPECT_FALSE(gunzip(packed, bytes, problem));
}
#endif

}  // namespace
}  // namespace kelvane
