// The request log: one line per request, so that the sysop sees what users
// ask for and what failed without reading ERROR.LOG.
//
//     2026-12-24 03:21:05 N0CALL-0 pg "READ RIG100.TXT" 52 lines 2911 bytes ok 0.012 s
//
// Local date and time, the caller as the BBS named it, the path (message,
// pg or line), the request as received in double quotes, the reply's size,
// the run's status and how long the request took. In the quoted request and
// in the status a byte below 32 or above 126 is written \xNN, a backslash
// \\ and a double quote \", so that every request takes exactly one line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "services/host.h"

namespace kelvane {

struct RequestLogEntry {
    HostTime when{};
    std::string caller;
    std::string path;  // "message", "pg" or "line"
    std::string request;
    std::size_t lines = 0;
    std::size_t bytes = 0;
    std::string status;  // "ok", "refused: ...", "failed: ..."
    std::int64_t milliseconds = 0;
};

// The line for an entry, ended by LF.
std::string request_log_line(const RequestLogEntry& entry);

// Appends the entry's line to the log at `path` in a single write, so that
// lines of requests served at the same time never mix. 0 or the host code.
int append_request_log(const std::string& path, const RequestLogEntry& entry);

}  // namespace kelvane
