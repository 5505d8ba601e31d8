// The report of the request log. See request_report.h.
#include "report/request_report.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "services/clock.h"
#include "services/text.h"

namespace kelvane {

namespace {

// Boils parsed log entries down to counts and renders these as plain text or as an HTML page with
// inline SVG charts. make_request_report does all the counting, in maps keyed by day, name or
// kind, and leaves sorted lists in the report; report_text and report_html only read it, so both
// show the same figures. Days travel as YYYY-MM-DD text, which sorts by date, and become day
// numbers only to fill gaps and check dates. The limit here cuts lists when they are shown, not
// when they are counted.
constexpr std::size_t longest_list = 20;

// Days since 1970-01-01 of a civil date, and back (Howard Hinnant's
// algorithms), so that a period's days without requests are shown too.
long days_from_civil(int y, int m, int d) {
    // January and February count as the end of the year before, which puts a leap day last in its
    // year. 2024-03-01 gives era 5, yoe 24, doy 0 and doe 8766, so the result is 730485 + 8766 -
    // 719468 = 19783.
    y -= m <= 2;
    // Division rounds toward zero, so a negative year is shifted first to land in the era below.
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

std::string civil_from_days(long z) {
    // Undoes days_from_civil step by step: 19783 becomes 739251, which is era 5 and doe 8766, then
    // yoe 24 and doy 0, and so 2024-03-01.
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const long doe = z - era * 146097;
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long mp = (5 * doy + 2) / 153;
    const long d = doy - (153 * mp + 2) / 5 + 1;
    const long m = mp + (mp < 10 ? 3 : -9);
    // Months 1 and 2 were counted with the year before, so they get their year back here.
    const long y = yoe + era * 400 + (m <= 2);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04ld-%02ld-%02ld", y, m, d);
    return buffer;
}

long day_number(const std::string& day) {
    int y = 0, m = 0, d = 0;
    // Expects a day already in YYYY-MM-DD form; the result of sscanf is not looked at. Its callers
    // pass the first and last keys of the per-day map.
    std::sscanf(day.c_str(), "%4d-%2d-%2d", &y, &m, &d);
    return days_from_civil(y, m, d);
}

std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t begin = text.find_first_not_of(' ', at);
        if (begin == std::string::npos)
            break;
        // The last word has no space after it; the minimum turns npos into the end of the text.
        // Runs of spaces give no empty words.
        std::size_t end = std::min(text.find(' ', begin), text.size());
        words.push_back(text.substr(begin, end - begin));
        at = end;
    }
    return words;
}

// The names a READ or ALL asked for, as kelvane reads the request: upper
// case, MOD and the command word taken off, ALL after READ too.
std::vector<std::string> names_asked_for(const std::string& request) {
    // "mod read all foo bar" loses MOD, then READ, then ALL, and leaves FOO and BAR.
    std::vector<std::string> words = words_of(upper_case(request));
    if (!words.empty() && words.front() == "MOD")
        words.erase(words.begin());
    if (words.empty())
        return {};
    static const std::set<std::string> retrievals = {"READ", "D", "ALL", "A"};
    // Other commands carry search words or nothing, not names of texts, so they give an empty
    // list.
    if (!retrievals.count(words.front()))
        return {};
    words.erase(words.begin());
    if (!words.empty() && words.front() == "ALL")
        words.erase(words.begin());
    // parse_request_line also takes no more than seven request words from a line.
    if (words.size() > 7)
        words.resize(7);
    return words;
}

std::vector<Counted> most_first(const std::map<std::string, Counted>& counts) {
    std::vector<Counted> list;
    for (const auto& [key, counted] : counts)
        list.push_back(counted);
    // Equal counts go by name. The same name under two kinds can tie on both, and the stable sort
    // then keeps the map's order, by kind.
    std::stable_sort(list.begin(), list.end(), [](const Counted& a, const Counted& b) {
        return a.count != b.count ? a.count > b.count : a.name < b.name;
    });
    return list;
}

void count(std::map<std::string, Counted>& counts, const std::string& name,
           const std::string& kind = "") {
    // The kind is part of the key, so a name that was both "not available" and "nothing found"
    // keeps two counts. Without a kind the key still begins with the newline, as in "\nserved";
    // the lookup of outcomes relies on that.
    Counted& c = counts[kind + "\n" + name];
    c.name = name;
    c.kind = kind;
    ++c.count;
}

bool starts(const std::string& text, std::string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::string after(const std::string& text, std::string_view prefix) {
    return text.substr(prefix.size());
}

// The outcome's kind: the part before its first colon ("what?: ..." is what?).
std::string outcome_kind(const std::string& status) {
    if (status == "ok" || starts(status, "ok,"))
        return "served";  // an older log
    // Without a colon find gives npos and the whole status is the kind. "nothing found: FOO" gives
    // "nothing found".
    std::string kind = status.substr(0, status.find(':'));
    // Whatever follows the word before the colon is dropped, so that variants of a served reply
    // share one count.
    if (starts(kind, "served"))
        return "served";
    return kind;
}

std::string number(std::size_t n) {
    return std::to_string(n);
}

std::string padded(const std::string& text, std::size_t width) {
    // Text wider than the column is returned whole rather than cut, so a large number pushes its
    // row out but stays right. "42" at width 5 gets three spaces in front.
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

std::string html_escaped(const std::string& text) {
    std::string out;
    // Unsigned, so that bytes from 128 up fail the range test below as large values instead of
    // turning negative.
    for (unsigned char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            // Quotes are replaced too, which lets the result stand inside an attribute as well as
            // between tags.
            case '"':
                out += "&quot;";
                break;
            default:
                if (c < 32 || c > 126) {
                    out += escaped_byte(c);
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

// The kind adds a third cell, so with_kind has to agree with the header row that report_html
// writes above these rows.
std::string counted_rows(const std::vector<Counted>& list, bool with_kind) {
    std::string rows;
    for (std::size_t k = 0; k < list.size() && k < longest_list; ++k) {
        rows += "<tr><td class=\"n\">" + number(list[k].count) + "</td><td>" +
                html_escaped(list[k].name) + "</td>" +
                (with_kind ? "<td>" + html_escaped(list[k].kind) + "</td>" : "") + "</tr>\n";
    }
    return rows;
}

// Requests per day as columns, a date under every few.
std::string day_chart(const RequestReport& report) {
    const std::size_t days = report.per_day.size();
    // Starts at 1 so that the scaling below never divides by zero.
    std::size_t most = 1;
    for (const auto& [day, n] : report.per_day)
        most = std::max(most, n);
    // Columns get narrower as the period grows: 30 days take 14 units each, for a width of 40 +
    // 420 + 20 = 480.
    const int bar = days > 60 ? 6 : days > 20 ? 14 : 40;
    const int left = 40, top = 14, height = 160;
    const int width = left + static_cast<int>(days) * bar + 20;
    // Aims at about eight dates: 30 days give a label on every third. Under eight days the
    // division gives 0, which is raised to 1 because it is used as a divisor below.
    const std::size_t label_every = std::max<std::size_t>(1, days / 8);
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" role=\"img\" width=\"" +
                      std::to_string(width) + "\" height=\"" + std::to_string(top + height + 40) +
                      "\" aria-label=\"Requests per day\">\n";
    svg += "<line x1=\"" + std::to_string(left) + "\" y1=\"" + std::to_string(top + height) +
           "\" x2=\"" + std::to_string(width - 10) + "\" y2=\"" + std::to_string(top + height) +
           "\" class=\"axis\"/>\n";
    svg += "<text x=\"" + std::to_string(left - 6) + "\" y=\"" + std::to_string(top + 4) +
           "\" class=\"scale\">" + number(most) + "</text>\n";
    svg += "<text x=\"" + std::to_string(left - 6) + "\" y=\"" + std::to_string(top + height) +
           "\" class=\"scale\">0</text>\n";
    for (std::size_t k = 0; k < days; ++k) {
        const auto& [day, n] = report.per_day[k];
        // Scaled to the busiest day: 3 requests where the most is 4 give 120 of 160. SVG counts y
        // downward, so the column then starts at 14 + 160 - 120 = 54 and stands on the axis.
        const int h = static_cast<int>(n * height / most);
        const int x = left + static_cast<int>(k) * bar;
        svg += "<rect x=\"" + std::to_string(x + 1) + "\" y=\"" + std::to_string(top + height - h) +
               "\" width=\"" + std::to_string(bar - 2) + "\" height=\"" + std::to_string(h) +
               "\" class=\"bar\"><title>" + day + ": " + number(n) + "</title></rect>\n";
        // The last day gets its date even when it is off the step. Dropping five characters leaves
        // month and day, "03-01" for 2024-03-01.
        if (k % label_every == 0 || k + 1 == days)
            svg += "<text x=\"" + std::to_string(x) + "\" y=\"" +
                   std::to_string(top + height + 16) + "\" class=\"day\">" + day.substr(5) +
                   "</text>\n";
    }
    return svg + "</svg>\n";
}

// What found nothing as bars, most asked first.
std::string not_found_chart(const std::vector<Counted>& list) {
    // The scale is taken from the rows shown, not from the whole list.
    const std::size_t rows = std::min(list.size(), longest_list);
    std::size_t most = 1;
    for (std::size_t k = 0; k < rows; ++k)
        most = std::max(most, list[k].count);
    const int label = 200, row = 22, length = 380;
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" role=\"img\" width=\"" +
                      std::to_string(label + length + 60) + "\" height=\"" +
                      std::to_string(static_cast<int>(rows) * row + 10) +
                      "\" aria-label=\"Asked for and not found\">\n";
    for (std::size_t k = 0; k < rows; ++k) {
        const int y = static_cast<int>(k) * row + 4;
        // At least 2 wide, so that a rare name still shows: 1 against a most of 400 would come to
        // 380 / 400 = 0.
        const int w = std::max(2, static_cast<int>(list[k].count * length / most));
        svg += "<text x=\"" + std::to_string(label - 8) + "\" y=\"" + std::to_string(y + 14) +
               "\" class=\"label\">" + html_escaped(list[k].name) + "</text>\n";
        // The class picks the colour from the style block in report_html, and the legend there
        // names the same two colours; the three change together. The kind goes in unescaped
        // because this list holds only the two fixed kinds set in make_request_report.
        svg += "<rect x=\"" + std::to_string(label) + "\" y=\"" + std::to_string(y + 2) +
               "\" width=\"" + std::to_string(w) + "\" height=\"" + std::to_string(row - 6) +
               "\" class=\"" + (list[k].kind == "not available" ? "missing" : "nothing") +
               "\"><title>" + html_escaped(list[k].name) + " (" + list[k].kind +
               "): " + number(list[k].count) + "</title></rect>\n";
        svg += "<text x=\"" + std::to_string(label + w + 6) + "\" y=\"" + std::to_string(y + 14) +
               "\" class=\"count\">" + number(list[k].count) + "</text>\n";
    }
    return svg + "</svg>\n";
}

}  // namespace

std::string day_of(const RequestLogEntry& entry) {
    // Grouping, the --since test and day_number all depend on this text being YYYY-MM-DD.
    return day_text(entry.when);
}

bool is_day(const std::string& text) {
    int y = 0, m = 0, d = 0;
    char tail = 0;
    // The trailing %c would raise the result to 4 if a character followed the date. The ranges are
    // checked before the date formula is used.
    if (text.size() != 10 || std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3 ||
        m < 1 || m > 12 || d < 1 || d > 31)
        return false;
    // A day the month does not have comes back changed: 2023-02-30 turns into 2023-03-02 and is
    // refused. Fields padded with spaces fail here too.
    return civil_from_days(days_from_civil(y, m, d)) == text;
}

RequestReport make_request_report(const std::vector<RequestLogEntry>& entries,
                                  const std::string& since, std::size_t passed_over) {
    RequestReport report;
    report.passed_over = passed_over;
    std::map<std::string, std::size_t> per_day;
    std::map<std::string, Counted> outcomes, texts, not_found, failures;
    std::set<std::string> callers;
    for (const RequestLogEntry& entry : entries) {
        const std::string day = day_of(entry);
        // Text order is date order at this fixed width. The day given by --since is itself
        // included, and an empty one lets everything in.
        if (!since.empty() && day < since)
            continue;
        ++report.requests;
        ++per_day[day];
        std::string caller = upper_case(entry.caller);
        // Callers are told apart by the part before the dash, so "abc-7" and "ABC" are one caller.
        callers.insert(caller.substr(0, caller.find('-')));
        const std::string kind = outcome_kind(entry.status);
        count(outcomes, kind);
        // Filled only for a "not available" reply, which can still have delivered some of its
        // names; the texts count below leaves these out.
        std::vector<std::string> missing;
        if (kind == "not available") {
            missing = words_of(after(entry.status, "not available: "));
            for (const std::string& name : missing)
                count(not_found, name, kind);
        } else if (kind == "nothing found" && entry.status != "nothing found: no part pending") {
            // The search words stay together as one entry, since they were looked for together.
            // "No part pending" is kept out above because it names nothing that could be added.
            count(not_found, after(entry.status, "nothing found: "), kind);
        } else if (kind == "failed") {
            count(failures, starts(entry.status, "failed: ") ? after(entry.status, "failed: ")
                                                             : std::string("(no reason given)"));
        }
        // For "READ FOO BAR" answered "not available: BAR", FOO counts as a requested text and BAR
        // only as not found.
        if (kind == "served" || kind == "not available") {
            for (const std::string& name : names_asked_for(entry.request)) {
                if (std::find(missing.begin(), missing.end(), name) == missing.end())
                    count(texts, name);
            }
        }
    }
    if (!per_day.empty()) {
        report.first_day = per_day.begin()->first;
        report.last_day = per_day.rbegin()->first;
        // Goes through each day between the first and the last, so requests on 2024-02-28 and
        // 2024-03-01 also give a row of 0 for the 29th.
        for (long d = day_number(report.first_day); d <= day_number(report.last_day); ++d) {
            std::string day = civil_from_days(d);
            auto at = per_day.find(day);
            report.per_day.emplace_back(day, at == per_day.end() ? 0 : at->second);
        }
    }
    // This list sets the order in which outcomes are shown. A kind that is not in it still adds to
    // the number of requests but gets no entry, so a new status has to be added here.
    for (const char* kind :
         {"served", "not available", "nothing found", "what?", "empty", "refused", "failed"}) {
        auto at = outcomes.find(std::string("\n") + kind);
        if (at != outcomes.end())
            report.outcomes.push_back(at->second);
    }
    report.texts = most_first(texts);
    report.not_found = most_first(not_found);
    report.failures = most_first(failures);
    report.callers = callers.size();
    return report;
}

std::string report_text(const RequestReport& report) {
    // With no requests the first and last day are empty, so the heading below would have no period
    // to print.
    if (report.requests == 0)
        return "kelvane-report: no requests in the period\n";
    std::string text = "kelvane-report: " + number(report.requests) +
                       (report.requests == 1 ? " request" : " requests") + " from " +
                       report.first_day + " to " + report.last_day + ", " + number(report.callers) +
                       (report.callers == 1 ? " caller\n" : " callers\n");
    std::string outcomes;
    for (const Counted& c : report.outcomes)
        outcomes += (outcomes.empty() ? "" : ", ") + c.name + " " + number(c.count);
    text += "outcomes: " + outcomes + "\n";
    if (report.passed_over)
        text += "passed over: " + number(report.passed_over) +
                (report.passed_over == 1 ? " line that is no request log line\n"
                                         : " lines that are no request log lines\n");
    text += "\nrequests per day\n";
    std::size_t most = 1;
    for (const auto& [day, n] : report.per_day)
        most = std::max(most, n);
    // The bar is rounded up: with a most of 200, one request gives (50 + 199) / 200 = 1 mark, no
    // requests give none and the busiest day gives 50.
    for (const auto& [day, n] : report.per_day)
        text += "  " + day + " " + padded(number(n), 5) + " " +
                std::string((n * 50 + most - 1) / most, '#') + "\n";
    // Adds to `text` through the reference capture, so the order of the calls is the order of the
    // sections; an empty list leaves out its heading as well.
    auto list = [&](const std::string& heading, const std::vector<Counted>& items, bool kind) {
        if (items.empty())
            return;
        text += "\n" + heading + "\n";
        for (std::size_t k = 0; k < items.size() && k < longest_list; ++k)
            text += padded(number(items[k].count), 7) + "  " + items[k].name +
                    (kind ? "  (" + items[k].kind + ")" : "") + "\n";
    };
    list("most requested texts", report.texts, false);
    list("asked for and not found, the texts to add next", report.not_found, true);
    list("failures by reason", report.failures, false);
    return text;
}

std::string report_html(const RequestReport& report) {
    const std::string period = report.requests == 0 ? std::string("no requests")
                                                    : report.first_day + " to " + report.last_day;
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>MOD requests, " +
        period +
        "</title>\n<style>\n"
        "body { font-family: sans-serif; margin: 2em; color: #222; background: #fff; max-width: "
        "60em; }\n"
        "h1 { font-size: 1.5em; } h2 { font-size: 1.15em; margin-top: 1.8em; }\n"
        "table { border-collapse: collapse; } td, th { padding: 0.2em 0.8em; text-align: left; }\n"
        "tr:nth-child(even) { background: #f2f2f2; } td.n { text-align: right; }\n"
        "svg text { font-size: 12px; fill: #333; } .scale { text-anchor: end; }\n"
        ".label { text-anchor: end; } .axis { stroke: #888; }\n"
        ".bar { fill: #3a6ea5; } .missing { fill: #c0504d; } .nothing { fill: #e39b3b; }\n"
        "</style>\n</head>\n<body>\n<h1>MOD requests, " +
        period + "</h1>\n";
    // The head is already in `page`, so this return has to close the body itself.
    if (report.requests == 0)
        return page + "<p>No requests in the period.</p>\n</body>\n</html>\n";
    page += "<p>" + number(report.requests) + " requests from " + number(report.callers) +
            " callers.</p>\n<table>\n";
    for (const Counted& c : report.outcomes)
        page += "<tr><td>" + html_escaped(c.name) + "</td><td class=\"n\">" + number(c.count) +
                "</td></tr>\n";
    // The chart goes in as inline SVG and takes its looks from the style block above, so the page
    // needs no other file.
    page += "</table>\n<h2>Requests per day</h2>\n" + day_chart(report);
    if (!report.not_found.empty()) {
        page +=
            "<h2>Asked for and not found: the texts to add next</h2>\n"
            "<p>Red: a READ or ALL of a name that is not there; orange: an INDEX or W "
            "that found nothing for these words.</p>\n" +
            not_found_chart(report.not_found) +
            "<table>\n<tr><th>times</th><th>asked for</th><th>reply</th></tr>\n" +
            counted_rows(report.not_found, true) + "</table>\n";
    }
    if (!report.texts.empty())
        page += "<h2>Most requested texts</h2>\n<table>\n<tr><th>times</th><th>text</th></tr>\n" +
                counted_rows(report.texts, false) + "</table>\n";
    if (!report.failures.empty())
        page += "<h2>Failures by reason</h2>\n<table>\n<tr><th>times</th><th>reason</th></tr>\n" +
                counted_rows(report.failures, false) + "</table>\n";
    return page + "</body>\n</html>\n";
}

}  // namespace kelvane
