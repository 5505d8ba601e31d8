// The check of a database directory. See database_check.h.
#include "check/database_check.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "check/line_end_fix.h"
#include "check/spool_access.h"
#include "delivery/continuation.h"
#include "services/channels.h"
#include "services/directory.h"
#include "services/dos_names.h"
#include "services/failure.h"
#include "services/host.h"
#include "services/text.h"

namespace kelvane {

namespace {

// Compares two views of the host's current directory: the entries the host lists and the names the
// program's own directory search gives. Each file the search sees is read twice, once for its line
// ends and once line by line for the next part it names; those names are then followed as links
// between files, and loops among them are found. Host entries that no seen file accounts for
// become problems, or notes if they are directories. The steps share one list of FileFacts, whose
// indexes serve as the links, and one channel, which has to be closed before the next file is
// opened.
constexpr const char* check_service = "check_database";
constexpr int file_channel = 3;

// A path without a slash comes back whole: rfind then gives npos, and adding 1 wraps it to 0.
std::string host_name_of(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

std::string number_of(long n) {
    return std::to_string(n);
}

// A byte of a name as the report shows it.
std::string shown_byte(unsigned char c) {
    // Control bytes are written out because a line feed in a name would break the report's one
    // line per problem. Byte 0x01 becomes \x01; bytes from 0x80 up pass unchanged, which needs the
    // unsigned type.
    if (c < 0x20 || c == 0x7f) {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
        return buffer;
    }
    // Doubled so that a name really containing the four characters \x01 cannot be taken for an
    // escaped control byte.
    if (c == '\\') {
        return "\\\\";
    }
    return std::string(1, static_cast<char>(c));
}

std::string shown_name(std::string_view name) {
    std::string shown;
    for (unsigned char c : name) {
        shown += shown_byte(c);
    }
    return shown;
}

std::string kind_text(HostKind kind) {
    switch (kind) {
        case HostKind::directory:
            return "a directory";
        case HostKind::other:
            return "not a regular file (a pipe, socket or device)";
        // The entries described here were listed in the directory, so one whose kind is missing is
        // a link without a target.
        case HostKind::missing:
            return "a symbolic link that leads nowhere";
        case HostKind::regular:
            break;
    }
    return "a regular file";
}

// What the reading of one file the search sees found.
struct FileFacts {
    std::string name;       // as the directory search gives it
    std::string host_name;  // the host entry that name opens
    std::vector<std::string> problems;
    std::string next_part;  // named by the last continuation line that names one
    long next_part_line = 0;
    std::string next_part_word;    // the word that made that line a continuation line
    bool bare_line_feeds = false;  // some lines end in LF alone, so lines run together
};

// The word of a continuation line that holds "continued", without the
// punctuation around it: "Continued", or "discontinued" where a line only
// speaks of something no longer made.
std::string continuation_word(std::string_view line) {
    std::string upper = upper_case(line);
    std::size_t at = upper.find("CONTINUED");
    if (at == std::string::npos)
        return "continued";
    auto is_word = [](unsigned char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '\'' || c >= 0x80;
    };
    std::size_t begin = at, end = at + 9;
    while (begin > 0 && is_word(static_cast<unsigned char>(line[begin - 1])))
        --begin;
    while (end < line.size() && is_word(static_cast<unsigned char>(line[end])))
        ++end;
    return std::string(line.substr(begin, end - begin));
}

// A Failure from the close is dropped, so that in read_file's handler it cannot take the place of
// the failure being reported.
void close_quietly() {
    try {
        close_file(file_channel);
    } catch (const Failure&) {
    }
}

// The line ends of the file, up to the Ctrl-Z that ends the text.
LineEndCount line_ends_of(const std::string& name) {
    open_file(name, file_channel, OpenMode::binary);
    // The scan lives outside the loop, so its state carries over from one block of max_text bytes
    // to the next.
    LineEndScan scan;
    constexpr int most = static_cast<int>(max_text);
    for (std::string bytes = read_bytes(file_channel, most); !bytes.empty() && !scan.ended;
         bytes = read_bytes(file_channel, most)) {
        scan_line_ends(scan, bytes);
    }
    close_file(file_channel);
    return scan.count;
}

// Runs `step` on line `line_number`: true when it went through; false, with
// the problem noted, when the line was too long for it (5), which ends the
// reading of the file as it ends the program's.
template <typename Step>
bool within_limit(FileFacts& facts, long line_number, std::string_view problem, Step step) {
    try {
        step();
        return true;
    } catch (const Failure& failure) {
        // Only this error stands for a line that is too long. Others go on to read_file, which
        // reports that the program cannot read the file.
        if (!failure.is(ErrorNumber::illegal_function_call)) {
            throw;
        }
        facts.problems.push_back("line " + number_of(line_number) + std::string(problem));
        return false;
    }
}

// Reads the file line by line as the retrieval does, keeping the next part
// that its continuation lines name: the last line that names one decides.
void read_lines(FileFacts& facts) {
    open_file(facts.name, file_channel, OpenMode::input);
    long line_number = 0;
    while (!at_end(file_channel)) {
        ++line_number;
        std::string line;
        if (!within_limit(facts, line_number,
                          " is longer than 32,767 bytes; the program fails reading it",
                          [&] { line = read_line(file_channel); })) {
            break;
        }
        if (is_continuation_line(line)) {
            std::string next_part;
            if (!within_limit(
                    facts, line_number,
                    " is a continuation line of 32,767 bytes; the program fails scanning it",
                    [&] { next_part = scan_continuation_line(line); })) {
                break;
            }
            if (!next_part.empty()) {
                facts.next_part = next_part;
                facts.next_part_line = line_number;
                facts.next_part_word = continuation_word(line);
            }
        }
    }
    close_quietly();
}

FileFacts read_file(const std::string& name) {
    FileFacts facts;
    facts.name = name;
    facts.host_name = name;
    try {
        facts.host_name = host_name_of(resolve_file(name, check_service).path);
        LineEndCount ends = line_ends_of(name);
        facts.bare_line_feeds = ends.bare_line_feeds > 0;
        for (std::string& problem : line_end_problems(ends))
            facts.problems.push_back(std::move(problem));
        read_lines(facts);
    } catch (const Failure& failure) {
        close_quietly();
        std::string problem =
            "the program cannot read it (" + std::string(error_message(failure.number)) + ")";
        // Access denied: the user running the check, who is to be the one
        // that runs kelvane, may not read it.
        if (failure.is(ErrorNumber::path_file_access_error))
            problem +=
                "; mend: " + read_mend(host_current_directory() + "/" + facts.host_name, false);
        facts.problems.push_back(problem);
    }
    return facts;
}

// The next part a continuation line would give for a file of this name: the
// name with every character but digits, letters and the point dropped.
std::string name_as_a_line_gives_it(const std::string& name) {
    std::string line = name;
    return scan_continuation_line(line);
}

// Follows each file to the part its continuation lines name, with the lookup
// the retrieval makes; returns, for each file, the index of that part among
// `files` when the lookup finds it.
std::vector<std::optional<std::size_t>> follow_next_parts(std::vector<FileFacts>& files) {
    std::map<std::string, std::size_t> index_of;
    for (std::size_t i = 0; i < files.size(); ++i) {
        index_of[files[i].name] = i;
    }
    std::vector<std::optional<std::size_t>> next(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        FileFacts& file = files[i];
        if (file.next_part.empty()) {
            continue;
        }
        // The cause first: line ends that run lines together, or the word
        // that made the line a continuation line, often one the sysop never
        // meant as one ("discontinued").
        std::string line;
        if (file.bare_line_feeds) {
            line = "LF line ends run its lines together, and line " +
                   number_of(file.next_part_line) + " as the program reads it holds the word \"" +
                   file.next_part_word + "\", so it names the next part " + file.next_part;
        } else {
            line = "the word \"" + file.next_part_word + "\" makes line " +
                   number_of(file.next_part_line) + " a continuation line";
            if (upper_case(file.next_part_word) != "CONTINUED")
                line += " (\"continued\" inside a longer word counts too)";
            line += ", which names the next part " + file.next_part;
        }
        std::string found;
        try {
            found = find_first_file(file.next_part);
        } catch (const Failure& failure) {
            file.problems.push_back(line + ", a name the program refuses to look up (" +
                                    std::string(error_message(failure.number)) + ")");
            continue;
        }
        if (found == file.next_part) {
            auto at = index_of.find(found);
            if (at != index_of.end()) {
                next[i] = at->second;
            }
            continue;
        }
        std::string reason = line + ", which the directory search does not find";
        if (!found.empty()) {
            reason += " (it finds " + found + " instead)";
        } else {
            for (const FileFacts& other : files) {
                if (other.name != file.next_part &&
                    name_as_a_line_gives_it(other.name) == file.next_part) {
                    reason += " (" + other.name +
                              " cannot be named on a continuation line: only digits, letters "
                              "and points count there)";
                    break;
                }
            }
        }
        file.problems.push_back(reason);
    }
    return next;
}

// Every loop of the chains, reported once at its least-named part.
void report_loops(std::vector<FileFacts>& files,
                  const std::vector<std::optional<std::size_t>>& next) {
    // on_path marks the parts of the walk under way, done those of finished walks. Meeting on_path
    // means a new loop; meeting done means that the rest of the chain was already followed, so
    // nothing is reported twice.
    enum class Mark { unseen, on_path, done };
    std::vector<Mark> marks(files.size(), Mark::unseen);
    for (std::size_t start = 0; start < files.size(); ++start) {
        std::vector<std::size_t> path;
        std::optional<std::size_t> at = start;
        while (at && marks[*at] == Mark::unseen) {
            marks[*at] = Mark::on_path;
            path.push_back(*at);
            at = next[*at];
        }
        if (at && marks[*at] == Mark::on_path) {
            // The walk may enter a loop from outside, and the parts before the entry do not belong
            // to it. With links 0 to 3, 3 to 1 and 1 to 3, the path is 0, 3, 1 and the loop is 3,
            // 1.
            auto loop_begin = std::find(path.begin(), path.end(), *at);
            std::vector<std::size_t> loop(loop_begin, path.end());
            // Begins the loop at its lowest index, so that the report does not depend on where the
            // walk entered: 3, 1 becomes 1, 3, shown as file 1 -> file 3 -> file 1.
            std::rotate(loop.begin(), std::min_element(loop.begin(), loop.end()), loop.end());
            std::string chain;
            for (std::size_t part : loop) {
                chain += files[part].name + " -> ";
            }
            chain += files[loop.front()].name;
            files[loop.front()].problems.push_back("the chain of parts loops: " + chain);
        }
        for (std::size_t part : path) {
            marks[part] = Mark::done;
        }
    }
}

// Orders names without regard to case and falls back on the exact bytes for names that differ only
// in case, so NOTE.TXT comes before note.txt. Entries with the same host name compare as equal,
// and the stable sorts keep them in the order they were added.
bool in_name_order(const CheckProblem& a, const CheckProblem& b) {
    std::string upper_a = upper_case(a.host_name);
    std::string upper_b = upper_case(b.host_name);
    return upper_a != upper_b ? upper_a < upper_b : a.host_name < b.host_name;
}

// Why the directory search does not give this host entry.
std::string unseen_reason(const HostEntry& entry) {
    const std::string not_seen = "; the directory search does not see it";
    if (entry.kind != HostKind::regular) {
        return kind_text(entry.kind) + not_seen;
    }
    // Past the kind check the entry is a regular file, so its name must be the cause: either it is
    // no 8.3 name even in upper case, or another entry has taken that upper-case name.
    std::string upper = upper_case(entry.name);
    std::string fault = dos_name_fault(upper);
    if (!fault.empty()) {
        return "not an 8.3 name (" + fault + ")" + not_seen;
    }
    try {
        // Asks which host entry the program opens under this name. With NOTES.TXT and notes.txt
        // side by side, one is taken and the other is reported as differing only in case.
        HostFile taken = resolve_file(upper, check_service);
        std::string other = shown_name(host_name_of(taken.path));
        if (taken.kind == HostKind::regular) {
            return "differs only in case from " + other + ", which the program sees as " + upper +
                   "; it does not see this one";
        }
        return "differs only in case from " + other + ", " + kind_text(taken.kind) +
               ", which takes the name" + not_seen;
    } catch (const Failure&) {
        return "the directory search does not see it";
    }
}

}  // namespace

// Gives an empty string for a name that is_dos_name accepts. That test alone decides; the checks
// after it only find words for the refusal, and the first that fits is given.
std::string dos_name_fault(std::string_view upper_name) {
    if (is_dos_name(upper_name)) {
        return {};
    }
    if (upper_name.empty()) {
        return "an empty name";
    }
    if (upper_name.front() == '.') {
        return "it begins with a point";
    }
    for (unsigned char c : upper_name) {
        if (c == ' ') {
            return "a blank in it";
        }
        // Points are let through here because their number and place are judged below.
        if (c != '.' && !is_name_character(c)) {
            return "the character " + shown_byte(c) + " in it";
        }
    }
    std::size_t point = upper_name.find('.');
    if (point != std::string_view::npos &&
        upper_name.find('.', point + 1) != std::string_view::npos) {
        return "more than one point";
    }
    // Without a point the whole name is the base. LONGNAME1.TXT has its point at index 9, so its
    // base is one character too long.
    std::size_t base = point == std::string_view::npos ? upper_name.size() : point;
    if (base > 8) {
        return "a base name longer than 8 characters";
    }
    // For README.MARKDOWN the size is 15 and the point at 6, which leaves 15 - 6 - 1 = 8
    // characters of extension.
    if (point != std::string_view::npos && upper_name.size() - point - 1 > 3) {
        return "an extension longer than 3 characters";
    }
    if (point == upper_name.size() - 1) {
        return "it ends with a point";
    }
    return "not a DOS name";
}

CheckReport check_database() {
    std::vector<HostEntry> entries;
    if (host_read_directory(host_current_directory(), entries) != 0) {
        raise_error(ErrorNumber::path_not_found, check_service);
    }

    // All names are gathered before any file is followed, because follow_next_parts starts
    // searches of its own with find_first_file, while find_next_file goes on with the search under
    // way.
    std::vector<std::string> names;
    for (std::string name = find_first_file("*.*"); !name.empty(); name = find_next_file()) {
        names.push_back(name);
    }
    std::vector<FileFacts> files;
    files.reserve(names.size());
    for (const std::string& name : names) {
        files.push_back(read_file(name));
    }
    // Needs every file read, since a link may lead to a later one. The inner call runs first, and
    // both add problems to `files`, so this has to come before the problems are copied into the
    // report.
    report_loops(files, follow_next_parts(files));

    CheckReport report;
    report.files = static_cast<int>(files.size());
    std::vector<std::string> used;
    for (const FileFacts& file : files) {
        // Host names, not the names the search gives, because they are compared with the host's
        // entries, where case counts.
        used.push_back(file.host_name);
        for (const std::string& reason : file.problems) {
            report.problems.push_back({file.host_name, reason});
        }
    }
    // binary_search below needs sorted names.
    std::sort(used.begin(), used.end());
    for (const HostEntry& entry : entries) {
        if (std::binary_search(used.begin(), used.end(), entry.name))
            continue;
        // A subdirectory is nothing the program serves, and nothing wrong: a
        // sysop may keep old texts or the index sources there.
        if (entry.kind == HostKind::directory) {
            report.notes.push_back(
                {entry.name,
                 "a directory; the directory search does not see it, so nothing in "
                 "it is served"});
        } else {
            report.problems.push_back({entry.name, unseen_reason(entry)});
        }
    }
    std::stable_sort(report.problems.begin(), report.problems.end(), in_name_order);
    std::stable_sort(report.notes.begin(), report.notes.end(), in_name_order);
    return report;
}

std::string problem_line(const CheckProblem& problem) {
    return shown_name(problem.host_name) + ": " + problem.reason;
}

std::string note_line(const CheckProblem& note) {
    return shown_name(note.host_name) + ": for information: " + note.reason;
}

// Counts the files the search saw and the problems, but not the notes, for example "kelvane-check:
// 1 file, 2 problems". Zero takes the plural.
std::string summary_line(const CheckReport& report) {
    std::size_t problems = report.problems.size();
    return "kelvane-check: " + number_of(report.files) +
           (report.files == 1 ? " file, " : " files, ") + number_of(static_cast<long>(problems)) +
           (problems == 1 ? " problem" : " problems");
}

std::string database_report_text(const CheckReport& report) {
    // Holds pointers into the report rather than copies, so that problems and notes can be sorted
    // into one list by name. For the same name, problems come before notes because they are added
    // first.
    std::vector<std::pair<const CheckProblem*, bool>> lines;  // the line, a note
    for (const CheckProblem& problem : report.problems)
        lines.emplace_back(&problem, false);
    for (const CheckProblem& note : report.notes)
        lines.emplace_back(&note, true);
    std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) {
        return in_name_order(*a.first, *b.first);
    });
    std::string text;
    for (const auto& [line, is_note] : lines)
        text += (is_note ? note_line(*line) : problem_line(*line)) + "\n";
    return text + summary_line(report) + "\n";
}

std::string shown_host_name(std::string_view name) {
    return shown_name(name);
}

bool is_checkable_directory(const std::string& path) {
    // Starts as missing, so a failed lookup that leaves it untouched is reported as no such
    // directory.
    HostKind kind = HostKind::missing;
    if (host_file_kind(path, kind) == 0 && kind == HostKind::directory)
        return true;
    host_write_screen(
        "kelvane-check: " + shown_name(path) +
        (kind == HostKind::missing ? ": no such directory\n" : " is not a directory\n"));
    return false;
}

// Returns 0 when there is no problem, even if there are notes, 1 when there are problems, and 2
// when the directory cannot be checked. It leaves the process in the checked directory, so a
// relative path used afterwards counts from there.
int run_database_check(const std::string& directory) {
    if (!is_checkable_directory(directory))
        return 2;
    CheckReport report;
    try {
        if (host_change_directory(directory) != 0) {
            raise_error(ErrorNumber::path_not_found, check_service);
        }
        // Has to follow the change of directory and come before the check, so that the search does
        // not answer from what it remembered of the earlier directory.
        reset_directory_cache();
        report = check_database();
    } catch (const Failure&) {
        host_write_screen("kelvane-check: cannot read the directory " + shown_name(directory) +
                          "\n");
        return 2;
    }
    // The report goes to the output and the failure messages above to the screen, so a redirected
    // report holds no messages.
    host_write_output(database_report_text(report));
    return report.problems.empty() ? 0 : 1;
}

}  // namespace kelvane
