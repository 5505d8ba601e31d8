// What the request log tells the sysop over a period: how many requests a
// day, which texts users read, what they asked for and did not get (the
// texts to add next), what failed and why, and how many callers came.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "adapter/request_log.h"

namespace kelvane {

// A thing counted, with its count; lists of them come most counted first,
// then by name.
struct Counted {
    std::string name;
    std::size_t count = 0;
    std::string kind;  // for what found nothing: "not available" or "nothing found"
};

struct RequestReport {
    std::string first_day, last_day;  // YYYY-MM-DD; empty when no request
    std::size_t requests = 0;
    std::vector<std::pair<std::string, std::size_t>> per_day;  // every day of the period, in order
    std::vector<Counted> outcomes;   // served, not available, ... in a fixed order
    std::vector<Counted> texts;      // the texts served by READ, ALL and NEXT... asked for by name
    std::vector<Counted> not_found;  // names and words that found nothing
    std::vector<Counted> failures;   // by reason
    std::size_t callers = 0;         // call signs without their SSID
    std::size_t passed_over = 0;     // lines that are not the log's
};

// The report of the entries from `since` (YYYY-MM-DD, empty: all) on.
// `passed_over` counts the lines of the logs that could not be read as
// entries.
RequestReport make_request_report(const std::vector<RequestLogEntry>& entries,
                                  const std::string& since, std::size_t passed_over);

// The report as text for a terminal or a mail to the sysop.
std::string report_text(const RequestReport& report);

// The report as one self-contained HTML page: no scripts, nothing fetched,
// the charts inline SVG.
std::string report_html(const RequestReport& report);

// The day of an entry, YYYY-MM-DD.
std::string day_of(const RequestLogEntry& entry);

// True for a day written YYYY-MM-DD that the calendar has.
bool is_day(const std::string& text);

}  // namespace kelvane
