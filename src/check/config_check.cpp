// The check of a spool directory. See config_check.h.
#include "check/config_check.h"

#include <algorithm>
#include <string>
#include <vector>

#include "check/line_end_fix.h"
#include "check/spool_access.h"
#include "delivery/about.h"
#include "services/channels.h"
#include "services/directory.h"
#include "services/dos_names.h"
#include "services/failure.h"
#include "services/host.h"
#include "services/numbers.h"
#include "services/text.h"
#include "services/user_account.h"

namespace kelvane {

namespace {

// One channel serves every read in this checker, so each reader has to close it before the next
// one opens it. After a Failure the catching code does this with close_quietly.
constexpr int file_channel = 4;
constexpr int longest_read = static_cast<int>(max_text);
const std::string config_name = "KELVANE.CFG";
const std::string help_name = "KELVANE.REP";
const std::string trail_name = "KELVANE.TRL";

// Indexed by setting, 0 to 5, in the same order as the entries of SettingLines and the values
// listed in check_file; the three must stay in step.
const char* const setting_names[6] = {"site name", "database directory", "support directory",
                                      "max files", "next command",       "footer line"};
// The same as they stand in a sentence.
const char* const setting_phrases[6] = {"the site name",         "the database directory",
                                        "the support directory", "max files",
                                        "the next command",      "the footer line"};

const std::string no_help_reply =
    "\"The information file has not been provided by the sysop at this time\"";

std::string number_of(long n) {
    return std::to_string(n);
}

// A name as the configuration gives it, with control bytes escaped so that
// each problem takes one line; a DOS name keeps its backslashes.
std::string shown_text(std::string_view text) {
    std::string shown;
    for (char c : text) {
        // Every other byte is escaped on its own, through a view of one character. The backslash
        // is let through first so that C:\DATA is shown as it was written.
        if (c == '\\')
            shown += c;
        else
            shown += shown_host_name(std::string_view(&c, 1));
    }
    return shown;
}

std::string with_slash(std::string path) {
    // An empty path becomes "/", the root directory, so callers that mean the current directory
    // must not pass an empty string.
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}

// Whether two host paths reach the same directory, by device and inode: the
// spool directory reached through a link, or spelt another way, is still the
// spool directory.
bool same_directory(const std::string& a, const std::string& b) {
    // The "." after the slash makes the host look at the directory a link leads to and not at the
    // link. If either path cannot be looked up, the two count as different.
    HostEntryFacts one, two;
    return host_entry_facts(with_slash(a) + ".", one) == 0 &&
           host_entry_facts(with_slash(b) + ".", two) == 0 && one.device == two.device &&
           one.inode == two.inode;
}

void close_quietly() {
    // Used when a failure may have left the channel open. A second Failure from the close is
    // dropped, so it cannot take the place of the one being reported.
    try {
        close_file(file_channel);
    } catch (const Failure&) {
    }
}

// What the screen shows when a failure ends a run before the error trap is
// armed.
std::string untrapped_report(const Failure& failure) {
    std::string message = failure.is(ErrorNumber::file_not_found)
                              ? std::string("File not found")
                              : std::string(error_message(failure.number));
    return "\"" + message + " in module KELVANE at " + failure.where + "\"";
}

std::string error_text(int number) {
    return "error " + number_of(number) + " (" + std::string(error_message(number)) + ")";
}

// The bytes of a file as the directory search finds it, through a binary
// channel, and its line ends.
std::string raw_bytes(const std::string& name) {
    // Reads block by block until an empty one marks the end, so files longer than one block are
    // taken whole. A Failure on the way leaves the channel open for the caller to close.
    open_file(name, file_channel, OpenMode::binary);
    std::string bytes;
    for (std::string block = read_bytes(file_channel, longest_read); !block.empty();
         block = read_bytes(file_channel, longest_read)) {
        bytes += block;
    }
    close_file(file_channel);
    return bytes;
}

// The lines of the file as the program reads them.
std::vector<std::string> program_lines(const std::string& name) {
    // Goes through the program's own read_line, so the count and the contents are what a run would
    // see, and a line too long for the program raises the same Failure here. The caller closes the
    // channel then.
    std::vector<std::string> lines;
    open_file(name, file_channel, OpenMode::input);
    while (!at_end(file_channel)) {
        lines.push_back(read_line(file_channel));
    }
    close_file(file_channel);
    return lines;
}

// The lines of a text whose line ends are all CR LF (or CR), as read_line
// gives them.
std::vector<std::string> lines_of_converted(std::string_view bytes) {
    std::vector<std::string> lines;
    // The text ends at the first ctrl_z byte, or at the end of the bytes when there is none.
    std::size_t end = std::min(bytes.find(ctrl_z), bytes.size());
    std::size_t at = 0;
    while (at < end) {
        std::string line;
        // Only CR ends a line, and one LF right after it is swallowed: "A", CR LF, CR LF, "B"
        // gives "A", an empty line and "B". A CR LF at the very end adds no empty line after it,
        // and NUL bytes are dropped.
        while (at < end && bytes[at] != '\r') {
            if (bytes[at] != '\0')
                line += bytes[at];
            ++at;
        }
        if (at < end) {
            ++at;
            if (at < end && bytes[at] == '\n')
                ++at;
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

std::optional<Configuration> settings_of(const std::vector<std::string>& lines,
                                         SettingLines& from) {
    // The lambda hands out the lines one after another and, when they run out, raises the failure
    // that reading past the end of the file would. Too few lines thus come back as an empty
    // optional instead of a Failure.
    std::size_t at = 0;
    try {
        return settings_from_lines(
            [&]() {
                if (at == lines.size())
                    raise_error(ErrorNumber::input_past_end_of_file, "read_line");
                return lines[at++];
            },
            &from);
    } catch (const Failure&) {
        return std::nullopt;
    }
}

bool begins_with_number(std::string_view text) {
    // Decides only how a bad value is described, not whether it is bad. "8X", "-.5" and anything
    // beginning with & count as numbers; "+", "abc" and an empty text do not.
    std::size_t at = text.find_first_not_of(" \t\n");
    if (at == std::string_view::npos)
        return false;
    if (text[at] == '&')
        return true;
    if (text[at] == '+' || text[at] == '-')
        ++at;
    if (at < text.size() && text[at] == '.')
        ++at;
    return at < text.size() && text[at] >= '0' && text[at] <= '9';
}

std::string listed(const std::vector<std::string>& items) {
    std::string text;
    // The last item is joined with "and", the others with commas: "2", "3", "5" becomes "2, 3 and
    // 5", and a single item stands alone.
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            text += i + 1 == items.size() ? " and " : ", ";
        text += items[i];
    }
    return text;
}

// Gathers all findings into a report owned by the caller, which must outlive it. check_file is the
// way in: it reads the configuration first and calls the other checks only once it has settings,
// since they work on the directories and line numbers found there.
struct Checker {
    ConfigReport& report;

    const std::string& who() const { return report.judged_user; }

    void problem(const std::string& where, const std::string& text) {
        report.problems.push_back({where, text});
    }
    void config_problem(const std::string& text) { problem(config_name, text); }

    // Empty lines before the fourth setting are skipped, so a line left empty
    // on purpose moves every setting after it up.
    void check_skipped_lines(const SettingLines& from) {
        std::vector<std::string> empty;
        for (int line = 1; line < from[3]; ++line) {
            if (std::find(from.begin(), from.begin() + 3, line) == from.begin() + 3)
                empty.push_back(number_of(line));
        }
        if (empty.empty())
            return;
        std::vector<std::string> moved;
        for (int setting = 0; setting < 6; ++setting) {
            if (from[setting] != setting + 1) {
                moved.push_back(std::string(setting_phrases[setting]) + " from line " +
                                number_of(from[setting]));
            }
        }
        bool one = empty.size() == 1;
        config_problem(std::string(one ? "line " : "lines ") + listed(empty) +
                       (one ? " is empty and skipped" : " are empty and skipped") +
                       " (kelvane skips empty lines before the fourth setting), so the settings "
                       "after " +
                       (one ? "it" : "them") + " move up: kelvane reads " + listed(moved) +
                       (one ? "; remove the empty line, or write its setting on it"
                            : "; remove the empty lines, or write their settings on them"));
    }

    void check_max_files(const std::string& text, int line) {
        // 12 itself passes. Below that, begins_with_number chooses the words: "8" is called below
        // 12, "abc" not a number.
        std::string value = trim_left(trim_right(upper_case(text)));
        if (to_number(value) >= 12)
            return;
        config_problem("line " + number_of(line) + ", max files \"" + value + "\", " +
                       (begins_with_number(value) ? "is below 12" : "is not a number") +
                       ", so kelvane uses 12");
    }

    // What users meet when a directory of the configuration cannot be reached.
    static std::string unreachable(bool database) {
        return database ? "READ answers \"not available\", W \"No files found\" and INDEX "
                          "\"found nothing\""
                        : "every help and retrieval request fails with " + error_text(76) +
                              " when it opens the trail file";
    }

    // What users meet when every name in a directory of the configuration
    // fails to normalise with error `number`; the listing's own trap turns
    // it into the Sorry line.
    static std::string failing(int number, bool database) {
        return database ? "READ and INDEX give an empty reply and record " + error_text(number) +
                              " in ERROR.LOG, and W answers \"Sorry, Bad search format, try "
                              "again\""
                        : "every help and retrieval request fails with " + error_text(number);
    }

    // Checks the prefix of configuration line `line` and returns the host
    // directory it names, when it exists; `meant` receives the prefix with the
    // separator that it should end with.
    std::optional<std::string> check_prefix(int line, const std::string& prefix, bool database,
                                            std::string& meant, std::string& shown) {
        const std::string place = "line " + number_of(line) + ", " +
                                  setting_phrases[database ? 1 : 2] + " " + prefix + ": it";
        meant = prefix;
        // With nothing in front of them, file names are looked for in the current directory, which
        // is the spool directory. That is no problem here; for the database directory check_file
        // reports it after comparing the two.
        if (prefix.empty()) {
            shown = "(empty: the spool directory " + report.spool + ")";
            return report.spool;
        }
        // A bare "D:" needs no separator, because a file name may directly follow the drive's
        // colon.
        bool drive_only = prefix.size() == 2 && prefix[1] == ':';
        char last = prefix.back();
        if (last != '\\' && last != '/' && !drive_only) {
            meant = prefix + "\\";
            const std::string example = database ? "RIG100.TXT" : help_name;
            config_problem(place +
                           " does not end with \\: kelvane puts it directly in front of "
                           "each file name, so " +
                           example + " is looked for as " + prefix + example + ", not in " + meant +
                           "; requests then find nothing, or fail with " + error_text(64) +
                           " where the joined name is no DOS name; end the line with \\ (checked "
                           "below as " +
                           meant + ")");
        }
        std::string env_note;
        if (meant.size() >= 2 && meant[1] == ':' && meant[0] >= 'A' && meant[0] <= 'Z' &&
            meant[0] != 'C') {
            // Drives other than C take their host directory from the environment, drive D from
            // KELVANE_DRIVE_D. A variable set to an empty value is treated as not set. The value
            // seen is that of the checker's own environment, hence "here" in the messages.
            std::string variable = std::string("KELVANE_DRIVE_") + meant[0];
            std::optional<std::string> value = host_environment(variable.c_str());
            if (!value || value->empty()) {
                config_problem(place + " lies on drive " + meant.substr(0, 2) + ", but " +
                               variable + " is not set here: " + failing(68, database) + "; set " +
                               variable + " to the host directory that stands for " +
                               meant.substr(0, 2) +
                               " in the environment in which the BBS starts kelvane");
                shown = prefix + " (drive " + meant.substr(0, 2) + " not set)";
                return std::nullopt;
            }
            env_note = " (" + variable + "=" + *value + " here)";
        }
        // Set before the walk, so that a return further down that has no better description still
        // leaves one for the list of settings.
        shown = prefix + " (not found)";
        if (meant != prefix)
            shown = prefix + " (checked as " + meant + ", not found)";
        // Each directory name must itself be an 8.3 name: kelvane shortens a
        // longer one, and the shortened name matches no host directory.
        std::string_view rest = meant;
        // The drive is no directory name and would fail the 8.3 test below.
        if (rest.size() >= 2 && rest[1] == ':')
            rest.remove_prefix(2);
        std::size_t at = 0;
        while (at < rest.size()) {
            std::size_t end = rest.find_first_of("\\/", at);
            if (end == std::string_view::npos)
                end = rest.size();
            std::string component(rest.substr(at, end - at));
            at = end + 1;
            if (component.empty() || component == "." || component == "..")
                continue;
            std::string fault = dos_name_fault(component);
            std::string made;
            try {
                // Each name is normalised alone, so the message can point at the very part that is
                // at fault. A Failure means that it is no DOS name at all; a result that differs
                // from the name means that kelvane would look for another directory.
                made = normalise_path(component, NameUse::open).file;
            } catch (const Failure&) {
                shown = prefix + " (not reachable: " + component + " is no DOS name)";
                config_problem(place + " holds the directory name " + component +
                               ", which is no DOS name (" + fault + "): " + failing(64, database) +
                               "; give the directory an 8.3 name");
                return std::nullopt;
            }
            if (made != component) {
                shown = prefix + " (not reachable: " + component + " is not an 8.3 name)";
                config_problem(place + " holds the directory name " + component +
                               ", which is not an 8.3 name (" + fault + "): kelvane makes it " +
                               made +
                               ", so no host directory of the longer name can ever be reached "
                               "and " +
                               unreachable(database) +
                               "; give the directory (or a symbolic link to it) a name of at "
                               "most 8 characters, optionally a point and at most 3 more");
                return std::nullopt;
            }
        }
        DosName dos;
        try {
            // Good parts do not guarantee a good whole, so the complete prefix is normalised as
            // well. The error number of the Failure then selects what users are said to meet.
            dos = normalise_path(meant, NameUse::open);
        } catch (const Failure& failure) {
            config_problem(place +
                           " is no name kelvane accepts: " + failing(failure.number, database));
            return std::nullopt;
        }
        // Follows the DOS directories on the host. `found` counts those matched, so when the walk
        // stops early it is also the index of the one that was not.
        DirectoryTrail trail = follow_directories(dos);
        if (!trail.complete) {
            std::string why;
            // The order matters: a path that climbs above its root is explained by that and not by
            // a missing name. When every name was matched and the walk is still incomplete, only
            // the place it stands at can be missing.
            if (dos.above_root) {
                why = "its .. climbs above the root of its drive";
            } else if (trail.found < dos.directories.size()) {
                const std::string& next = dos.directories[trail.found];
                why = trail.blocked_by == HostKind::missing
                          ? with_slash(trail.reached) + " holds no directory " + next +
                                " (in any letter case)"
                          : with_slash(trail.reached) + " holds " + next +
                                ", which is not a directory";
            } else {
                why = trail.reached + " does not exist";
            }
            config_problem(place + " does not exist: " + why + "; " + unreachable(database));
            return std::nullopt;
        }
        std::string host = with_slash(trail.reached);
        shown = (meant == prefix ? prefix : prefix + " (checked as " + meant + ")") + " is " +
                host + env_note;
        // The directory exists but its listing is refused. This is reported without giving up: the
        // directory is still returned, so the caller goes on to check the files in it.
        if (trail.read_error != 0) {
            config_problem(
                place + " is " + host + ", which " + who() + " may not read (" +
                std::string(
                    error_message(static_cast<int>(host_error_number(trail.read_error, true)))) +
                "): the directory search finds nothing in it; mend: " + read_mend(host, true));
        }
        return host;
    }

    // A help or trail file that is there: it must be readable, and its lines
    // should end in CR LF. Its lines are sent as they are read, so lines that
    // end in LF alone reach the user as lines all the same: a note, unless
    // they run together past the longest line the program reads.
    void check_support_text(const std::string& shown_name) {
        // found_file_path takes no name, so the caller must have looked up this very file with
        // file_present just before, with no other search in between. The path is stored now
        // because the reads that follow may search again, and the mend below needs it.
        report.support_files.push_back({shown_name, found_file_path()});
        const std::string requests =
            shown_name.ends_with(help_name) ? "help request" : "help and retrieval request";
        try {
            LineEndScan scan;
            // The line ends are counted before the lines are read the program's way, so that if
            // the second reading fails the counts can tell whether missing CRs made the lines run
            // together.
            scan_line_ends(scan, raw_bytes(shown_name));
            try {
                program_lines(shown_name);
            } catch (const Failure& failure) {
                close_quietly();
                // Only this error stands for a line too long. Any other is passed on to the outer
                // handler, which reports the file as unreadable and names the mend for that.
                if (!failure.is(ErrorNumber::illegal_function_call))
                    throw;
                problem(shown_name,
                        std::string(scan.count.bare_line_feeds > 0
                                        ? "its lines end in LF alone and run together into"
                                        : "it holds") +
                            " a line longer than 32,767 bytes: every " + requests + " fails with " +
                            error_text(5) +
                            (scan.count.bare_line_feeds > 0
                                 ? "; convert it to CR LF (kelvane-check --fix)"
                                 : "; break the line"));
                return;
            }
            // Goes to the notes, not the problems, so it does not change the exit status. With
            // doubled line ends as well, the file falls through to line_end_problems instead.
            if (scan.count.bare_line_feeds > 0 && scan.count.doubled == 0) {
                report.notes.push_back(
                    {shown_name,
                     number_of(scan.count.bare_line_feeds) +
                         (scan.count.bare_line_feeds == 1 ? " line ends" : " lines end") +
                         " in LF alone; kelvane sends the text as it is, so users "
                         "see its lines, but converting it to CR LF "
                         "(kelvane-check --fix) makes it like the rest of the reply"});
                return;
            }
            for (const std::string& text : line_end_problems(scan.count))
                problem(shown_name, text);
        } catch (const Failure& failure) {
            close_quietly();
            problem(shown_name, "cannot be read by " + who() + ": every " + requests +
                                    " fails with " + error_text(failure.number) + "; mend: " +
                                    read_mend(report.support_files.back().host_path, false));
        }
    }

    // KELVANE.INF, the site's own lines of the about text: optional, but a
    // line too many is left out and a line too long wraps on the user's
    // screen.
    void check_about_file(const std::string& meant) {
        const std::string about = meant + about_file_name;
        // The file is optional, so its absence is only a fact in the report, telling the sysop
        // what the about text says without it.
        if (!file_present(meant, about_file_name)) {
            report.facts.push_back(about +
                                   ": missing; the about text (MOD I) names the sysop of this "
                                   "site, by private message, as the contact");
            return;
        }
        report.support_files.push_back({about, found_file_path()});
        std::vector<std::string> lines;
        try {
            LineEndScan scan;
            // Both readings are in one try block because either failing means the same to a user:
            // the about request fails. Line-end problems found before a failure of the second
            // reading stay in the report.
            scan_line_ends(scan, raw_bytes(about));
            for (const std::string& text : line_end_problems(scan.count))
                problem(about, text);
            lines = program_lines(about);
        } catch (const Failure& failure) {
            close_quietly();
            problem(about, "cannot be read by " + who() +
                               ": every about request (MOD I, INFO) fails with " +
                               error_text(failure.number) + "; mend: " +
                               read_mend(report.support_files.back().host_path, false));
            return;
        }
        // The places given in this message are written out by hand, so they have to be changed
        // together with about_site_lines.
        if (lines.size() > static_cast<std::size_t>(about_site_lines)) {
            problem(about, "holds " + number_of(static_cast<long>(lines.size())) +
                               " lines, and the about text takes only the first " +
                               number_of(about_site_lines) +
                               " (its lines 4, 5, 6, 8, 9 and 12), so lines " +
                               number_of(about_site_lines + 1) + " to " +
                               number_of(static_cast<long>(lines.size())) +
                               " are never shown; keep it to " + number_of(about_site_lines) +
                               " lines");
        }
        // Stops at the lines that are shown, since the width of a line that is left out does not
        // matter. Length is counted in bytes.
        for (std::size_t i = 0; i < lines.size() && i < about_site_lines; ++i) {
            if (lines[i].size() > about_line_width) {
                problem(about, "line " + number_of(static_cast<long>(i + 1)) + " is " +
                                   number_of(static_cast<long>(lines[i].size())) +
                                   " characters long, and a line longer than " +
                                   number_of(static_cast<long>(about_line_width)) +
                                   " wraps on an 80-column screen; shorten it");
            }
        }
    }

    void check_support_files(const std::string& meant, const std::string& host) {
        const std::string help = meant + help_name;
        // file_present and the check that follows belong together, as the check asks for the path
        // of the file just found. A missing help file is a problem, because users then get the
        // stock reply.
        if (file_present(meant, help_name)) {
            check_support_text(help);
        } else {
            problem(help, "missing: users asking for help (MOD ?, H or HELP) get " + no_help_reply +
                              "; put the help text there (the example database has one to "
                              "start from)");
        }
        const std::string trail = meant + trail_name;
        if (file_present(meant, trail_name)) {
            // kelvane only reads a trail file that is there (it opens one
            // for appending only to create it), so it need not be writable.
            check_support_text(trail);
            return;
        }
        bool may = false;
        // A missing trail file is harmful only if it cannot be created. A test that itself fails
        // counts as "may not", so doubt ends in a problem and not in silence.
        if (host_may_write(host, may) == 0 && may) {
            report.facts.push_back(trail +
                                   ": missing; the first help or retrieval request "
                                   "creates it empty");
            return;
        }
        problem(trail, "missing, and " + who() + " may not create files in " + host +
                           ": every help and retrieval request fails with " + error_text(75) +
                           " creating it; mend: touch " + host + trail_name +
                           " (it may stay empty)");
    }

    void check_file() {
        // The empty prefix means the current directory, so the process must already stand in the
        // spool directory when this runs.
        if (!file_present("", config_name)) {
            config_problem(
                "missing from the spool directory " + report.spool +
                ": every run sounds the bell, shows \"*** Kelvane ERROR *** Can't find setup "
                "file, have you edited Kelvane.cfg ? \" on standard error and ends with exit "
                "status 0 and no reply; write it, six lines (see kelvane(1))");
            return;
        }
        // The raw bytes come first, because they can be had even from a file whose line ends keep
        // the program from finding six settings. The cause can then be named and not only the
        // failure.
        std::string raw;
        try {
            raw = raw_bytes(config_name);
        } catch (const Failure& failure) {
            close_quietly();
            config_problem("cannot be read by " + who() + ": every run ends with " +
                           untrapped_report(failure) +
                           " and exit status 255, and no reply; mend: " +
                           read_mend(report.spool + config_name, false));
            return;
        }
        LineEndScan scan;
        scan_line_ends(scan, raw);
        // Set before any of the later returns, so the caller learns that a conversion is due even
        // when no settings can be read.
        report.needs_conversion = !scan.count.right();
        const std::string convert =
            "convert it to CR LF line ends: kelvane-check --fix --config " + report.spool;

        std::vector<std::string> lines;
        // Kept and not reported at once: whether the line ends are to blame is decided below,
        // together with the case of too few lines.
        std::optional<Failure> failure;
        try {
            lines = program_lines(config_name);
        } catch (const Failure& failed) {
            close_quietly();
            failure = failed;
        }
        SettingLines from{};
        std::optional<Configuration> settings;
        if (!failure)
            settings = settings_of(lines, from);
        std::string read_as = "as kelvane reads it";
        if (!settings) {
            std::string end = failure ? untrapped_report(*failure)
                                      : "\"Input past end of file in module KELVANE at read_line\"";
            std::string ending =
                "every run ends with " + end + " and exit status 255, and no reply";
            // A six-line file with LF alone is read as a single line, so the settings run out.
            // After reporting that, the check goes on with the text as it would be after
            // conversion, so the sysop learns of further faults in the same run.
            if (scan.count.bare_line_feeds > 0) {
                config_problem(number_of(scan.count.bare_line_feeds) +
                               (scan.count.bare_line_feeds == 1 ? " line ends" : " lines end") +
                               " in LF alone, and only CR ends a line, so kelvane reads the file "
                               "as " +
                               number_of(static_cast<long>(lines.size())) +
                               (lines.size() == 1 ? " line" : " lines") + ": " + ending + "; " +
                               convert);
                // `lines` is replaced along with the settings, because the numbers in `from` refer
                // to it and the max files line is taken from it below.
                lines = lines_of_converted(with_crlf_line_ends(raw));
                settings = settings_of(lines, from);
                read_as = "as if its line ends were CR LF";
            }
            // Reached with settings still lacking either because there were no bare line feeds to
            // blame or because the converted text is too short as well.
            if (!settings) {
                std::vector<std::string> empty;
                for (std::size_t i = 0; i < lines.size(); ++i) {
                    if (lines[i].empty())
                        empty.push_back(number_of(static_cast<long>(i + 1)));
                }
                std::string held = number_of(static_cast<long>(lines.size())) +
                                   (lines.size() == 1 ? " line" : " lines");
                if (!empty.empty()) {
                    held +=
                        std::string(empty.size() == 1 ? ", of which line " : ", of which lines ") +
                        listed(empty) + (empty.size() == 1 ? " is empty" : " are empty");
                }
                config_problem(
                    std::string(read_as == "as kelvane reads it" ? "it" : "even so, it") +
                    " ends before the sixth setting: it holds " + held +
                    ", and kelvane takes each of the first four settings from the next line that "
                    "is not empty and the fifth and sixth from the two lines after the fourth" +
                    (read_as == "as kelvane reads it" ? ": " + ending : std::string()) +
                    "; write all six lines (lines 5 and 6 may be empty, line 4 may not)");
                // Leaves `readable` and the directories of the report unset, so nothing that
                // depends on the settings is checked.
                return;
            }
        } else {
            if (scan.count.bare_line_feeds > 0) {
                config_problem(number_of(scan.count.bare_line_feeds) +
                               (scan.count.bare_line_feeds == 1 ? " line ends" : " lines end") +
                               " in LF alone, and only CR ends a line, so kelvane reads such "
                               "lines as one; " +
                               convert);
            }
            if (scan.count.doubled > 0) {
                config_problem(number_of(scan.count.doubled) +
                               (scan.count.doubled == 1 ? " line ends" : " lines end") +
                               " in CR CR LF (the file was converted to CR LF twice), which "
                               "kelvane reads as a line and an empty one; " +
                               convert);
            }
        }
        report.readable = true;
        report.settings = *settings;
        check_skipped_lines(from);
        // Works on the text of the line, as the sysop wrote it, so that the message can quote it.
        // `from` counts from 1 and the vector from 0, hence the subtraction.
        check_max_files(lines[static_cast<std::size_t>(from[3]) - 1], from[3]);

        std::string database_meant, database_shown, support_meant, support_shown;
        std::optional<std::string> database =
            check_prefix(from[1], settings->database_dir, true, database_meant, database_shown);
        // Compared by device and inode, so an empty prefix and a link back to the spool directory
        // are both caught. The directory is still passed on, and its files are checked as a
        // database.
        if (database && same_directory(*database, report.spool)) {
            report.database_is_spool = true;
            config_problem(
                "line " + number_of(from[1]) +
                ", the database directory is the spool directory itself: users can READ " +
                config_name +
                ", and list and read ERROR.LOG and the reply and more files of other "
                "callers; put the database into a directory of its own");
        }
        // Stays empty when the prefix could not be resolved, which tells run_configuration_check
        // to leave out the database check.
        report.database_directory = database;
        std::optional<std::string> support =
            check_prefix(from[2], settings->support_dir, false, support_meant, support_shown);

        report.facts.push_back(config_name + " " + read_as + ":");
        // In the order of setting_names. The two directories are shown with what check_prefix
        // found out about them, and an empty command or footer is spelt out so that the line does
        // not look cut off.
        const std::string values[6] = {
            settings->site_name,
            database_shown,
            support_shown,
            number_text(settings->max_files).substr(1),
            settings->next_command.empty() ? "(empty: the hint names MOD N)"
                                           : settings->next_command,
            settings->footer_line.empty() ? "(empty: no footer line)" : settings->footer_line,
        };
        for (int setting = 0; setting < 6; ++setting) {
            report.facts.push_back("  line " + number_of(from[setting]) + ", " +
                                   setting_names[setting] + ": " + values[setting]);
        }
        report.support_directory = support;
        // Without a directory there is nowhere to look for the help, trail and about files;
        // check_prefix has already reported why.
        if (support) {
            check_support_files(support_meant, *support);
            check_about_file(support_meant);
        }
    }
};

}  // namespace

ConfigReport check_configuration(const JudgedUser& judged, const std::string& request_log) {
    ConfigReport report;
    // The spool directory is taken to be wherever the process stands, so the caller must have
    // entered it. The slash at the end lets file names be appended directly.
    report.spool = with_slash(host_current_directory());
    JudgedUser self{account_name(host_effective_user()), host_effective_user()};
    // An empty name asks for a judgement of the user the process runs as. The tests that open
    // files depend on the rights of the process whatever name is given, so a named user should
    // already have been taken on.
    const JudgedUser& who = judged.name.empty() ? self : judged;
    report.judged_user = who.name;
    Checker{report}.check_file();
    close_quietly();
    // Added after the findings about the configuration, so the report begins with the settings and
    // ends with the access rights.
    for (CheckProblem& problem : spool_access_problems(report.spool, who, request_log))
        report.problems.push_back(std::move(problem));
    return report;
}

std::string configuration_report_text(const ConfigReport& report) {
    std::string text = "Spool directory " + report.spool + "\n";
    for (const std::string& fact : report.facts)
        text += "  " + shown_text(fact) + "\n";
    for (const CheckProblem& problem : report.problems)
        text += shown_text(problem.host_name) + ": " + problem.reason + "\n";
    for (const CheckProblem& note : report.notes)
        text += shown_text(note.host_name) + ": for information: " + note.reason + "\n";
    // Notes are printed but not counted, so a report with notes alone ends in "0 problems", in
    // keeping with the exit status.
    std::size_t problems = report.problems.size();
    text += "kelvane-check: the spool directory, " + number_of(static_cast<long>(problems)) +
            (problems == 1 ? " problem" : " problems") + "\n";
    return text;
}

namespace {

// What the adapter's settings file says of a spool directory, read by name
// in its "name = value" lines: who serves it, and its request log.
struct AdapterSettingsSeen {
    std::string path;
    std::string user;  // empty: not set
    std::string request_log = "REQUEST.LOG";
    bool serves_spool = false;  // its spool is the directory checked
};

AdapterSettingsSeen adapter_settings_for(const std::string& spool) {
    AdapterSettingsSeen seen;
    std::optional<std::string> named = host_environment("KELVANE_FBB_CONF");
    // An empty variable counts as not set, the same rule as in settings_path, so both look at the
    // same file.
    seen.path = named && !named->empty() ? *named : "/etc/kelvane-fbb.conf";
    std::string text;
    // No settings file is no fault here: the defaults are returned with serves_spool false, and
    // the check is run without an adapter in mind.
    if (host_read_text_file(seen.path, 1 << 16, text) != 0)
        return seen;
    std::string settings_spool;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line = trim_white(std::string_view(text).substr(at, end - at));
        at = end + 1;
        std::size_t equals = line.find('=');
        // Lines that parse_settings would refuse are passed over, and values are taken unchecked.
        // Of a repeated name the last one counts, where parse_settings reports a fault.
        if (line.empty() || line.front() == '#' || equals == std::string_view::npos)
            continue;
        std::string_view name = trim_white(line.substr(0, equals));
        std::string value(trim_white(line.substr(equals + 1)));
        if (name == "spool")
            settings_spool = value;
        else if (name == "user")
            seen.user = value;
        else if (name == "request_log")
            seen.request_log = value;
    }
    // The user and the request log describe this check only if the file is about the same
    // directory, so callers must look at this flag before using either.
    seen.serves_spool = !settings_spool.empty() && same_directory(settings_spool, spool);
    return seen;
}

// The first directory on the way to `path` (absolute) that this user may
// not enter, or `path` itself.
std::string first_closed_directory(const std::string& path) {
    // Tries to enter each beginning of the path in turn, for /var/lib/kelvane first /var, then
    // /var/lib, then the whole. It moves the process as it goes, so the caller must change
    // directory again afterwards. A directory that does not exist cannot be entered either and is
    // returned in the same way.
    std::string at;
    for (std::size_t from = 1; from <= path.size();) {
        std::size_t slash = std::min(path.find('/', from), path.size());
        at = path.substr(0, slash);
        if (!at.empty() && host_change_directory(at) != 0)
            return at;
        from = slash + 1;
    }
    // Adding a slash and cutting the last character gives the path without its final slash,
    // whether it had one or not. The caller compares against a path made in the same way.
    return with_slash(path).substr(0, with_slash(path).size() - 1);
}

}  // namespace

int run_configuration_check(const std::string& spool, const std::string& user_option) {
    // Made absolute before the process changes directory, since a relative path would mean another
    // place afterwards.
    const std::string absolute =
        spool.starts_with("/") ? spool : with_slash(host_current_directory()) + spool;
    // Read before another user is taken on, while the process still has the rights it was started
    // with; the user to judge for may come from this file.
    AdapterSettingsSeen settings = adapter_settings_for(absolute);
    std::string wanted = user_option;
    std::string source = "named with --user";
    // An explicit --user comes first, then the user setting, but only of a settings file that
    // serves this very directory, and last the user running the check.
    if (wanted.empty() && settings.serves_spool && !settings.user.empty()) {
        wanted = settings.user;
        source = "the user setting of " + settings.path;
    }
    JudgedUser judged{account_name(host_effective_user()), host_effective_user()};
    if (wanted.empty()) {
        source = "the user running kelvane-check";
    } else {
        std::optional<UserAccount> account = find_account(wanted);
        if (!account) {
            host_write_screen("kelvane-check: there is no user " + shown_host_name(wanted) + " (" +
                              source + ")\n");
            return 2;
        }
        if (account->user != host_effective_user()) {
            // Results for another user would be wrong with this user's rights, so the check is
            // refused with status 2 and not run with doubtful results.
            if (host_effective_user() != 0) {
                host_write_screen(
                    "kelvane-check: only root can judge for another user; run it "
                    "as root or as " +
                    account->name + "\n");
                return 2;
            }
            // From here on the process has the rights of the judged user, so the tests that open
            // files and enter directories meet what that user would meet. It must come before the
            // spool directory is entered.
            if (int code = host_take_user(account->user, account->group, account->groups)) {
                host_write_screen(
                    "kelvane-check: cannot take on the user " + account->name + " (" +
                    std::string(error_message(static_cast<int>(host_error_number(code, true)))) +
                    ")\n");
                return 2;
            }
        }
        judged = {account->name, account->user};
    }
    std::string judged_line = "judged for the user " + judged.name + " (" + source + ")";
    if (judged.user == 0) {
        judged_line += ", who may do anything: name the BBS's user with --user";
    }
    const std::string request_log = settings.serves_spool ? settings.request_log : "REQUEST.LOG";

    // Root is left out, because the mend offered here is about missing permission. For others a
    // failed entry can mean a closed directory or a missing one, and the lines below tell the two
    // apart.
    if (host_change_directory(absolute) != 0 && host_effective_user() != 0) {
        HostKind kind = HostKind::missing;
        std::string closed = first_closed_directory(absolute);
        // A directory above that the user may not enter hides whether the
        // spool directory is there; one that is missing is not closed.
        const bool closed_above =
            closed != with_slash(absolute).substr(0, with_slash(absolute).size() - 1);
        const int kind_code = host_file_kind(absolute, kind);
        // Either the spool directory can be seen but not entered, or a directory above it is
        // closed and hides it. With /home/bbs closed and the spool in /home/bbs/spool, /home/bbs
        // is the one named in the mend. A spool directory that is simply missing goes on to the
        // checks below.
        if (kind == HostKind::directory || (closed_above && kind_code != 0)) {
            host_write_output("Spool directory " + with_slash(absolute) + "\n  " + judged_line +
                              "\n" + shown_host_name(closed) + ": " + judged.name +
                              " may not enter it, so no request is ever served; mend: "
                              "chmod a+x " +
                              closed + "\nkelvane-check: the spool directory, 1 problem\n");
            // Status 1 reports a finding about the spool directory; status 2 is for a check that
            // could not be carried out.
            return 1;
        }
    }
    if (!is_checkable_directory(spool))
        return 2;
    if (host_change_directory(absolute) != 0) {
        host_write_screen("kelvane-check: cannot enter the directory " + shown_host_name(spool) +
                          "\n");
        return 2;
    }
    // Searches made before the process moved may be remembered, so the cache is emptied after
    // entering a directory and before any file is looked up there. The same is done for the
    // database directory below.
    reset_directory_cache();
    ConfigReport config = check_configuration(judged, request_log);
    // Put in front of the other facts, so the report says for whom it holds before it says
    // anything else.
    config.facts.insert(config.facts.begin(), judged_line);
    std::string text = configuration_report_text(config);
    bool problems = !config.problems.empty();
    if (config.database_directory) {
        text += "Database directory " + *config.database_directory + "\n";
        try {
            // Raised as a Failure so that a directory that cannot be entered ends in the same
            // handler as one that fails while it is being checked.
            if (host_change_directory(*config.database_directory) != 0)
                raise_error(ErrorNumber::path_not_found, "check_database");
            reset_directory_cache();
            // Takes no path: it works on the current directory, hence the change just before. By
            // now the report on the spool directory is already turned into text.
            CheckReport database = check_database();
            text += database_report_text(database);
            problems = problems || !database.problems.empty();
        } catch (const Failure&) {
            // The spool report gathered so far is kept and still printed; only the database part
            // is replaced by this line, and the exit status becomes 1.
            text += "kelvane-check: the database directory cannot be read\n";
            problems = true;
        }
    }
    // Written in one go after both parts are done, so nothing is printed between them. Status 1
    // means that either part found a problem.
    host_write_output(text);
    return problems ? 1 : 0;
}

}  // namespace kelvane
