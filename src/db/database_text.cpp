// The database as kelvane-db reads and changes it. See database_text.h.
#include "db/database_text.h"

#include <algorithm>

#include "check/database_check.h"
#include "delivery/continuation.h"
#include "services/channels.h"
#include "services/directory.h"
#include "services/dos_names.h"
#include "services/failure.h"
#include "services/text.h"

namespace kelvane {

namespace {

// The one channel that file_bytes and file_lines share. Each must close it before the other opens
// it, on failure too, so neither may be called while the other is reading.
constexpr int file_channel = 3;

// The characters a word may carry around a file name: "(RIG100.TXT)," names
// RIG100.TXT.
bool is_around_name(char c) {
    return !((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'));
}

// The name a word holds, upper-cased, or empty when it holds none.
std::string name_in_word(std::string_view word) {
    // Only the ends are trimmed; a point inside stays. "(rig100.txt)," gives RIG100.TXT, while
    // "README" gives nothing for want of a point, which keeps ordinary words from passing as
    // names.
    while (!word.empty() && is_around_name(word.front()))
        word.remove_prefix(1);
    while (!word.empty() && is_around_name(word.back()))
        word.remove_suffix(1);
    std::string upper = upper_case(word);
    return upper.find('.') != std::string::npos && is_dos_name(upper) ? upper : std::string();
}

// For use while another Failure is on its way out: a second one from the close would take its
// place and hide what really went wrong.
void close_quietly() {
    try {
        close_file(file_channel);
    } catch (const Failure&) {
    }
}

std::string failure_text(const Failure& failure) {
    return std::string(error_message(failure.number));
}

// The database as it was before a change, file by file: the bytes of those
// that were there.
struct Before {
    // One entry per change, not per file: a name changed twice has two entries, the second holding
    // what the first change left.
    std::string name;
    bool present = false;
    std::string bytes;
};

// Puts the files back as they were, last changed first; the names of those
// that could not be.
std::vector<std::string> put_back(const std::vector<Before>& changed) {
    std::vector<std::string> left;
    // Going backwards makes the oldest entry of a name the last one written, so a file changed
    // twice ends with its first bytes. The try is inside the loop, so that one file that fails
    // does not keep the others from being put back.
    for (auto at = changed.rbegin(); at != changed.rend(); ++at) {
        try {
            if (at->present)
                replace_file(at->name, at->bytes);
            else if (database_has(at->name))
                delete_files(at->name);
        } catch (const Failure& failure) {
            left.push_back(at->name + " (" + failure_text(failure) + ")");
        }
    }
    return left;
}

}  // namespace

bool database_has(const std::string& name) {
    // The search takes patterns as well as names, so its answer is compared with `name`. The
    // comparison is exact: callers pass names in the form the search gives.
    return find_first_file(name) == name;
}

std::string file_bytes(const std::string& name) {
    open_file(name, file_channel, OpenMode::binary);
    std::string bytes;
    try {
        // Reads blocks until an empty one marks the end. Binary mode matters to read_index, which
        // needs the Ctrl-Z and the bytes after it to keep them.
        constexpr int block = static_cast<int>(max_text);
        for (std::string got = read_bytes(file_channel, block); !got.empty();
             got = read_bytes(file_channel, block))
            bytes += got;
    } catch (const Failure&) {
        // Frees the channel before passing the Failure on, so that the next open, perhaps during
        // put_back, finds it unused.
        close_quietly();
        throw;
    }
    close_file(file_channel);
    return bytes;
}

std::vector<std::string> file_lines(const std::string& name) {
    open_file(name, file_channel, OpenMode::input);
    std::vector<std::string> lines;
    try {
        while (!at_end(file_channel))
            lines.push_back(read_line(file_channel));
    } catch (const Failure&) {
        close_quietly();
        throw;
    }
    close_file(file_channel);
    return lines;
}

std::string next_part_of(const std::vector<std::string>& lines) {
    std::string next;
    // Copied by value, because the scan takes its argument by non-const reference. The scan may
    // throw a Failure, which rename_text counts on to find a line grown too long.
    for (std::string line : lines) {
        if (!is_continuation_line(line))
            continue;
        std::string named = scan_continuation_line(line);
        if (!named.empty())
            next = named;
    }
    return next;
}

TextChain read_chain(const std::string& first) {
    TextChain chain;
    std::string name = first;
    if (!database_has(name))
        return chain;
    for (;;) {
        ChainPart part;
        part.name = name;
        part.bytes = file_bytes(name);
        part.lines = file_lines(name);
        // Must come before the part is moved into the chain, as it reads the part's lines.
        std::string next = next_part_of(part.lines);
        chain.parts.push_back(std::move(part));
        if (next.empty())
            return chain;
        // This test makes the loop end: a round goes on only to a name not met yet. RIG.TXT naming
        // RIG.2, which names RIG.TXT, stops with two parts. A part naming itself is caught too,
        // since it is already in the list.
        auto met = std::find_if(chain.parts.begin(), chain.parts.end(),
                                [&](const ChainPart& p) { return p.name == next; });
        if (met != chain.parts.end()) {
            chain.stop = name + " names " + next + ", a part met before: the chain loops";
            return chain;
        }
        if (!database_has(next)) {
            chain.stop = name + " names the next part " + next + ", which is not there";
            return chain;
        }
        name = next;
    }
}

std::vector<std::string> database_names() {
    std::vector<std::string> names;
    for (std::string name = find_first_file("*.*"); !name.empty(); name = find_next_file())
        names.push_back(name);
    return names;
}

// Splits without loss: as long as the records are unchanged, index_bytes gives back the same
// bytes, odd line ends and tail included.
IndexFile read_index(const std::string& name) {
    IndexFile index;
    index.name = name;
    std::string bytes = file_bytes(name);
    std::size_t end = bytes.find(ctrl_z);
    if (end != std::string::npos) {
        index.tail = bytes.substr(end);
        bytes.resize(end);
    }
    // A line ends at CR, an LF after it going with it, as kelvane reads.
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t cr = bytes.find('\r', at);
        IndexRecord record;
        if (cr == std::string::npos) {
            record.text = bytes.substr(at);
            at = bytes.size();
        } else {
            record.text = bytes.substr(at, cr - at);
            // "A\r\nB\rC" gives A with CR LF, B with CR and C with no end. An LF without a CR
            // before it does not end a line and stays in the text.
            std::size_t after = cr + 1 < bytes.size() && bytes[cr + 1] == '\n' ? cr + 2 : cr + 1;
            record.end = bytes.substr(cr, after - cr);
            at = after;
        }
        index.records.push_back(std::move(record));
    }
    return index;
}

std::string index_bytes(const IndexFile& index) {
    std::string bytes;
    for (const IndexRecord& record : index.records)
        bytes += record.text + record.end;
    return bytes + index.tail;
}

std::set<std::string> names_in_line(const std::string& line) {
    std::set<std::string> names;
    std::size_t at = 0;
    while (at < line.size()) {
        std::size_t end = line.find_first_of(" \t", at);
        if (end == std::string::npos)
            end = line.size();
        std::string name = name_in_word(std::string_view(line).substr(at, end - at));
        if (!name.empty())
            names.insert(name);
        // Runs of blanks make empty words, which hold no name and are dropped. After the last word
        // this steps past the end and stops the loop.
        at = end + 1;
    }
    return names;
}

// `from` must be in upper case, since name_in_word gives names so; `to` is put in as it stands.
// Blanks between words are copied one by one, so the spacing elsewhere is kept.
std::string line_renamed(const std::string& line, const std::string& from, const std::string& to) {
    std::string out;
    std::size_t at = 0;
    for (;;) {
        std::size_t end = std::min(line.find_first_of(" \t", at), line.size());
        std::string word = line.substr(at, end - at);
        if (name_in_word(word) == from) {
            // Keeps the characters around the name: "(rig100.txt)," becomes "(ANT.TXT),".
            std::size_t begin = 0;
            while (begin < word.size() && is_around_name(word[begin]))
                ++begin;
            std::size_t stop = word.size();
            while (stop > begin && is_around_name(word[stop - 1]))
                --stop;
            word = word.substr(0, begin) + to + word.substr(stop);
            // The name that begins an index line: its title keeps its column
            // where it can, with two blanks at least before it.
            std::size_t title = at == 0 ? line.find_first_not_of(' ', end) : std::string::npos;
            if (title != std::string::npos && title - end >= 2) {
                // In "RIG100.TXT  Rigs" the title begins at column 12. Renamed to ANT.TXT (7
                // characters), the name gets 5 blanks and the title stays at 12; a name of 12
                // characters gets 2 blanks and pushes it to 14. Assigning `out` loses nothing, as
                // this is the first word.
                out = word + std::string(title > word.size() + 2 ? title - word.size() : 2, ' ');
                at = title;
                continue;
            }
        }
        out += word;
        if (end >= line.size())
            return out;
        out += line[end];
        at = end + 1;
    }
}

std::vector<std::string> index_names() {
    std::vector<std::string> names;
    for (std::string name = find_first_file("*.IDX"); !name.empty(); name = find_next_file())
        names.push_back(name);
    return names;
}

bool apply_changes(const std::vector<FileChange>& changes, bool dry_run, std::string& lines) {
    if (dry_run) {
        for (const FileChange& change : changes)
            lines += (change.remove ? "would remove " : "would write ") + change.name + ": " +
                     change.what + "\n";
        lines += "dry run: nothing was changed\n";
        return true;
    }
    std::vector<Before> changed;
    for (const FileChange& change : changes) {
        Before before;
        before.name = change.name;
        try {
            before.present = database_has(change.name);
            if (before.present)
                before.bytes = file_bytes(change.name);
            // Noted before the change is tried, so that a change failing halfway is put back as
            // well. When reading the old bytes fails, the file is not noted, having not been
            // touched yet.
            changed.push_back(before);
            if (change.remove)
                delete_files(change.name);
            else
                replace_file(change.name, change.content);
        } catch (const Failure& failure) {
            lines += "kelvane-db: " + change.name + " cannot be " +
                     (change.remove ? "removed" : "written") + " (" + failure_text(failure) + ")\n";
            std::vector<std::string> left = put_back(changed);
            if (left.empty()) {
                lines += "kelvane-db: the database is as it was: nothing was changed\n";
            } else {
                lines += "kelvane-db: these files could not be put back as they were:";
                for (const std::string& name : left)
                    lines += " " + name;
                lines += "\n";
            }
            return false;
        }
        lines += (change.remove ? "removed " : "wrote ") + change.name + ": " + change.what + "\n";
    }
    return true;
}

std::string check_lines(const std::vector<std::string>& touched) {
    CheckReport report;
    try {
        report = check_database();
    } catch (const Failure& failure) {
        return "check: the directory cannot be read (" + failure_text(failure) + ")\n";
    }
    // Drops files that are gone and names given twice. When nothing is left, the result is empty
    // and the caller prints nothing.
    std::vector<std::string> present;
    for (const std::string& name : touched) {
        if (database_has(name) && std::find(present.begin(), present.end(), name) == present.end())
            present.push_back(name);
    }
    std::string lines;
    for (const CheckProblem& problem : report.problems) {
        // The check reports names as the host has them, while the touched names are DOS names in
        // upper case.
        std::string upper = upper_case(problem.host_name);
        if (std::find(present.begin(), present.end(), upper) != present.end())
            lines += "check: " + problem_line(problem) + "\n";
    }
    if (!lines.empty() || present.empty())
        return lines;
    std::string names;
    for (const std::string& name : present)
        names += (names.empty() ? "" : ", ") + name;
    return "check: no problem in " + names + "\n";
}

std::string count_text(std::uint64_t n) {
    std::string digits = std::to_string(n);
    // Works from the right, so that a comma put in does not shift the places still to come:
    // 1234567 becomes 1234,567 and then 1,234,567.
    for (std::size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, ",");
    return digits;
}

}  // namespace kelvane
