// The request log: one line per request, so that the sysop sees what users
// ask for and what failed without reading ERROR.LOG.
//
//     2026-12-24 03:21:05 N0CALL-0 pg "READ RIG100.TXT" 52 lines 2911 bytes served 0.012 s
//
// Local date and time, the caller as the BBS named it, the path (message,
// pg or line), the request as received in double quotes, the reply's size,
// the request's outcome and how long the request took. In the quoted request and
// in the status a byte below 32 or above 126 is written \xNN, a backslash
// \\ and a double quote \", so that every request takes exactly one line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/host.h"

namespace kelvane {

struct RequestLogEntry {
    HostTime when{};
    std::string caller;
    std::string path;  // "message", "pg" or "line"
    std::string request;
    std::size_t lines = 0;
    std::size_t bytes = 0;
    std::string status;  // an outcome (see reply_outcome), "refused: ..." or "failed: ..."
    std::int64_t milliseconds = 0;
};

// The outcome of a request that kelvane served, told from the fixed texts of
// its reply (`lines`) and from what it wrote to its screen (`screen`, the
// first line):
//   "served"
//   "not available: NAME ..."  names that READ, ALL or NEXT did not find,
//                              in the order of the reply
//   "nothing found: WORDS"     an INDEX or W that matched nothing, with the
//                              search words; "nothing found: no part pending"
//                              for a NEXT with nothing pending
//   "what?"                    the request was not understood: the what reply;
//                              "what?: ..." for a search pattern kelvane
//                              refuses or the whole directory asked for
//   "failed: SCREEN"           kelvane reported a failure while serving; what
//                              it wrote before stays in the reply
std::string reply_outcome(const std::vector<std::string>& lines, const std::string& screen);

// The outcome of a run that served and left no reply or an empty one, as
// for READ without a name or with a name kelvane refuses: "empty", with
// kelvane's report when it made one ("empty: Execution Error # 64  Bad file
// name").
std::string empty_outcome(const std::string& screen);

// How the log writes a byte below 32 or above 126: "\x" and two upper-case
// hexadecimal digits (0x1B gives "\x1B").
std::string escaped_byte(unsigned char c);

// The line for an entry, ended by LF.
std::string request_log_line(const RequestLogEntry& entry);

// A line of the log read back: the entry, `when` without the hundredths, the
// request and status with their escapes undone. Nothing when the line is not
// one of the log's (a line cut short, another program's). An old log's "ok"
// is read as it was written.
std::optional<RequestLogEntry> parse_request_log_line(std::string_view line);

// Appends the entry's line to the log at `path` in a single write, so that
// lines of requests served at the same time never mix. 0 or the host code.
int append_request_log(const std::string& path, const RequestLogEntry& entry);

}  // namespace kelvane
