// kelvane-report's run. See kelvane_report.h.
#include "report/kelvane_report.h"

#include <cerrno>

#include "adapter/request_log.h"
#include "report/log_reading.h"
#include "report/request_report.h"
#include "services/directory.h"
#include "services/failure.h"
#include "services/host.h"

namespace kelvane {

namespace {

// Sorts the arguments into options and log names, reads each log, parses its lines into one shared
// list of entries, and makes both the text and the page from the single report built on that list.
// Usage errors return 2 before a log is opened. A log or page that fails is named on the screen
// and sets the status to 1, while the run goes on with the rest.
constexpr const char* usage_text =
    "usage: kelvane-report [--since DATE] [--html FILE] REQUEST.LOG...\n"
    "\n"
    "Reads the request logs of kelvane-fbb (rotated ones such as REQUEST.LOG.1\n"
    "and compressed ones such as REQUEST.LOG.2.gz too) and prints, for the\n"
    "period: the requests per day, the most requested texts, the names and\n"
    "words that found nothing (most asked first: the texts to add next), the\n"
    "failures by reason and how many callers came. --since DATE (YYYY-MM-DD)\n"
    "starts the period on that day. --html FILE also writes the report as one\n"
    "self-contained page, with charts, to open or put on a web server.\n"
    "Exit status 0 done, 1 a log or the page could not be read or written,\n"
    "2 usage error.\n"
    "\n"
    "  kelvane-report --help     this text\n"
    "  kelvane-report --version  the version\n"
    "See kelvane-report(1).\n";

int usage_error(const std::string& problem) {
    host_write_screen("kelvane-report: " + problem + " (kelvane-report --help for more)\n");
    return 2;
}

std::string host_failure(int code) {
    return std::string(error_message(static_cast<int>(host_error_number(code, false))));
}

// Writes the page whole under a temporary name beside `path` and renames it
// into place; the problem, or empty.
std::string write_page(const std::string& path, const std::string& page) {
    // The directory keeps its slash so that a name can be appended: "out/page.html" splits into
    // "out/" and "page.html", and a bare "page.html" ends up with "./".
    std::size_t slash = path.rfind('/');
    std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // A path that ends in a slash leaves no name to rename to.
    if (name.empty())
        return path + ": a file name is wanted";
    if (directory == ".")
        directory = "./";
    // Placed in the target's own directory because a rename cannot cross file systems.
    const std::string temporary =
        directory + "." + name + ".kelvane-report." + host_random_text(12);
    int fd = -1;
    if (int code = host_create_temporary(temporary, fd))
        return path + " cannot be written (" + host_failure(code) + ")";
    int code = host_write(fd, page);
    if (code == 0)
        code = host_sync(fd);
    // Closed even after a failed write, so the descriptor does not leak; its own error counts only
    // when the steps before went well, so the first failure is the one reported.
    int closed = host_close(fd);
    if (code == 0)
        code = closed;
    if (code == 0)
        code = host_rename(temporary, path);
    // The rename comes last, so after a failure only the temporary has to go and a page already at
    // `path` stays as it was.
    if (code != 0)
        host_remove_file(temporary);
    host_end_temporary();
    return code == 0 ? std::string() : path + " cannot be written (" + host_failure(code) + ")";
}

}  // namespace

int run_kelvane_report(const std::vector<std::string>& args, const char* version) {
    if (args.size() == 1 && args[0] == "--help") {
        host_write_output(usage_text);
        return 0;
    }
    if (args.size() == 1 && args[0] == "--version") {
        host_write_output(std::string("kelvane-report ") + version + "\n");
        return 0;
    }
    std::string since, html;
    std::vector<std::string> logs;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--since" || arg == "--html") {
            if (i + 1 == args.size())
                return usage_error(arg + (arg == "--since" ? " needs a date" : " needs a file"));
            (arg == "--since" ? since : html) = args[++i];
            // make_request_report compares days as text, so a date in another form must not get
            // past here.
            if (arg == "--since" && !is_day(since))
                return usage_error("--since wants a day as YYYY-MM-DD, not " + since);
            // An empty name means "no page" further down, so it cannot be accepted as a value.
            if (arg == "--html" && html.empty())
                return usage_error("--html needs a file");
        } else if (arg == "--") {
            logs.insert(logs.end(), args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        } else if (arg.size() > 1 && arg.front() == '-') {
            // A lone "-" is too short for this test and is taken as a log name.
            return usage_error("unknown option " + arg);
        } else {
            logs.push_back(arg);
        }
    }
    if (logs.empty())
        return usage_error("a request log is wanted");

    int status = 0;
    std::vector<RequestLogEntry> entries;
    std::size_t passed_over = 0;
    for (const std::string& log : logs) {
        std::string text, problem;
        if (!read_log_file(log, text, problem)) {
            host_write_screen("kelvane-report: " + log + ": " + problem + "\n");
            status = 1;
            // A compressed log that fails midway can still leave the text unpacked up to there;
            // its lines are counted, though the status stays 1.
            if (text.empty())
                continue;
        }
        std::size_t at = 0;
        while (at < text.size()) {
            std::size_t end = text.find('\n', at);
            if (end == std::string::npos)
                end = text.size();
            std::string_view line(text.data() + at, end - at);
            if (!line.empty()) {
                if (std::optional<RequestLogEntry> entry = parse_request_log_line(line))
                    entries.push_back(std::move(*entry));
                else
                    ++passed_over;
            }
            // Steps over the newline. For "a\nb" the lines start at 0 and 2; the last has no
            // newline, so end is 3, at becomes 4 and the loop stops.
            at = end + 1;
        }
    }
    RequestReport report = make_request_report(entries, since, passed_over);
    host_write_output(report_text(report));
    if (!html.empty()) {
        std::string problem = write_page(html, report_html(report));
        if (!problem.empty()) {
            host_write_screen("kelvane-report: " + problem + "\n");
            status = 1;
        }
    }
    return status;
}

}  // namespace kelvane
