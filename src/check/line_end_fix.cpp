// Line ends and their conversion. See line_end_fix.h.
#include "check/line_end_fix.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "check/config_check.h"
#include "check/database_check.h"
#include "services/channels.h"
#include "services/directory.h"
#include "services/dos_names.h"
#include "services/failure.h"
#include "services/host.h"
#include "services/text.h"

namespace kelvane {

namespace {

// Brings LF alone and CR CR LF to CR LF, for one database directory or for the files a
// configuration names. run_line_end_fix chooses the files and FixRun passes each to fix_line_ends,
// which scans the bytes first and rewrites the file only when the scan found a wrong line end.
// Outcomes gather in a tally and a report text that are written at the end, and the tally decides
// the exit status. The directory search works on the host's current directory, so a change of
// directory and a cache reset must come before each search.
constexpr std::size_t read_block_size = 64 * 1024;

std::string number_of(long n) {
    return std::to_string(n);
}

std::string plural(long n, const char* one, const char* many) {
    return number_of(n) + " " + (n == 1 ? one : many);
}

// The host's code is turned into one of the program's own error numbers first, so the text is the
// program's message for it.
std::string host_failure(int code) {
    return std::string(error_message(static_cast<int>(host_error_number(code, true))));
}

// "a/b.txt" gives "a", "b.txt" gives "." and "/b.txt" gives "/", where the plain substring would
// be empty.
std::string directory_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Without a slash rfind gives npos, and npos + 1 wraps round to 0, so the whole path is the name.
std::string name_of(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// Closes a descriptor when it goes.
struct Descriptor {
    int fd = -1;
    Descriptor() = default;
    explicit Descriptor(int opened) : fd(opened) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : fd(other.fd) { other.fd = -1; }
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(fd, other.fd);
        return *this;
    }
    ~Descriptor() {
        if (fd >= 0)
            host_close(fd);
    }
};

bool same_entry(const HostEntryFacts& a, const HostEntryFacts& b) {
    return a.device == b.device && a.inode == b.inode;
}

// What was opened is what was looked at: the same file, of the same type,
// with as many names.
bool same_look(const HostEntryFacts& looked, const HostEntryFacts& opened) {
    return same_entry(looked, opened) && looked.kind == opened.kind && looked.links == opened.links;
}

// The file has not been written to since it was first opened.
bool unchanged(const HostEntryFacts& before, const HostEntryFacts& now) {
    return same_entry(before, now) && before.size == now.size &&
           before.modified_ns == now.modified_ns;
}

// Scans the whole file open on `fd` in blocks; 0 or the host error code.
int scan_file(int fd, LineEndScan& scan) {
    std::string block(read_block_size, '\0');
    for (std::int64_t offset = 0;;) {
        std::size_t got = 0;
        if (int code = host_read_at(fd, block.data(), block.size(), offset, got))
            return code;
        if (got == 0)
            return 0;
        scan_line_ends(scan, std::string_view(block.data(), got));
        offset += static_cast<std::int64_t>(got);
    }
}

// Writes the converted content of `from` to `to` in blocks; 0 or the host
// error code.
int convert_file(int from, int to) {
    std::string block(read_block_size, '\0');
    std::string out;
    LineEndConversion conversion;
    for (std::int64_t offset = 0;;) {
        std::size_t got = 0;
        if (int code = host_read_at(from, block.data(), block.size(), offset, got))
            return code;
        out.clear();
        if (got == 0)
            finish_line_ends(conversion, out);
        else
            convert_line_ends(conversion, std::string_view(block.data(), got), out);
        if (!out.empty()) {
            if (int code = host_write(to, out))
                return code;
        }
        if (got == 0)
            return 0;
        offset += static_cast<std::int64_t>(got);
    }
}

// Takes the outcome by value and returns it, so that line end counts already found stay in it for
// fix_line.
FixOutcome left_alone(FixOutcome outcome, std::string why) {
    outcome.result = FixResult::not_converted;
    outcome.why = std::move(why);
    return outcome;
}

// A run that cannot go on; its message is on the screen already.
struct FixRefused {};

const char* const changed_meanwhile = "it changed while it was converted; run the fix again";

// Writes the converted content of the file open on `source` (`opened` its
// facts) beside it, as the name `name` of `directory`, and renames it over
// the file; 0 or the host error code, with `why` saying what stopped it.
int replace_whole(int directory, const std::string& name, int source, const HostEntryFacts& opened,
                  std::string& why) {
    // A leading point keeps the temporary file out of every directory search;
    // a name nobody can guess keeps anyone from putting something in its way.
    const std::string temporary = "." + name + ".kelvane-fix." + host_random_text(12);
    int fd = -1;
    if (int code = host_create_new_file_at(directory, temporary, fd)) {
        why = code == EEXIST ? "the temporary file " + temporary + " is in the way"
                             : "the temporary file cannot be created (" + host_failure(code) + ")";
        return code;
    }
    int code = host_set_owner_and_mode(fd, opened.owner, opened.group, opened.mode);
    if (code != 0) {
        why = code == EPERM ? "owned by another user, whom only root can give the new file"
                            : "its owner and mode cannot be kept (" + host_failure(code) + ")";
    }
    if (code == 0 && (code = convert_file(source, fd)) != 0)
        why = "writing the converted file failed (" + host_failure(code) + ")";
    if (code == 0 && (code = host_sync(fd)) != 0)
        why = "writing the converted file failed (" + host_failure(code) + ")";
    int closed = host_close(fd);
    if (code == 0 && closed != 0) {
        code = closed;
        why = "writing the converted file failed (" + host_failure(code) + ")";
    }
    if (code == 0) {
        // Another program may have written to the file meanwhile, or put
        // something else under its name: neither is to be lost under the
        // converted old content.
        HostEntryFacts now;
        HostEntryFacts named;
        if (host_descriptor_facts(source, now) != 0 || !unchanged(opened, now) ||
            host_entry_facts_at(directory, name, named) != 0 || !same_entry(opened, named)) {
            code = EAGAIN;
            why = changed_meanwhile;
        }
    }
    if (code == 0 && (code = host_rename_at(directory, temporary, name)) != 0)
        why = "the converted file cannot be renamed into place (" + host_failure(code) + ")";
    if (code != 0)
        host_remove_at(directory, temporary);
    return code;
}

}  // namespace

namespace {

// Whether any byte of the word is `byte`.
constexpr bool has_byte(std::uint64_t word, unsigned char byte) {
    std::uint64_t x = word ^ (0x0101010101010101u * byte);
    return ((x - 0x0101010101010101u) & ~x & 0x8080808080808080u) != 0;
}

// How many bytes from `at` on can be passed over eight at a time as changing
// nothing of the scan: none of CR, LF and Ctrl-Z, and no byte 0 unless one was
// counted already with no CR waiting (then a 0 changes nothing either).
std::size_t plain_bytes(const LineEndScan& scan, std::string_view block, std::size_t at) {
    const bool zeros_plain = scan.count.zero_byte && scan.carriage_returns == 0;
    std::size_t start = at;
    while (block.size() - at >= 8) {
        std::uint64_t word;
        std::memcpy(&word, block.data() + at, 8);
        if (word == 0 && zeros_plain) {
            at += 8;
            continue;
        }
        if (has_byte(word, '\r') || has_byte(word, '\n') || has_byte(word, ctrl_z) ||
            (!zeros_plain && has_byte(word, 0)))
            break;
        at += 8;
    }
    return at - start;
}

}  // namespace

void scan_line_ends(LineEndScan& scan, std::string_view block) {
    for (std::size_t i = 0; i < block.size(); ++i) {
        if (scan.ended)
            return;
        if (scan.carriage_returns == 0) {
            // Texts are mostly plain bytes, and a file of zeros mostly zeros.
            i += plain_bytes(scan, block, i);
            if (i == block.size())
                return;
        }
        char c = block[i];
        switch (c) {
            case ctrl_z:
                scan.ended = true;
                return;
            case '\r':
                ++scan.carriage_returns;
                continue;
            case '\n':
                if (scan.carriage_returns == 0)
                    ++scan.count.bare_line_feeds;
                else if (scan.carriage_returns > 1)
                    ++scan.count.doubled;
                break;
            case '\0':
                scan.count.zero_byte = true;
                break;
            default:
                break;
        }
        scan.carriage_returns = 0;
    }
}

void convert_line_ends(LineEndConversion& conversion, std::string_view block, std::string& out) {
    out.reserve(out.size() + block.size() + block.size() / 16);
    for (std::size_t i = 0; i < block.size(); ++i) {
        if (conversion.ended) {
            out.append(block.substr(i));
            return;
        }
        char c = block[i];
        if (c == '\r') {
            ++conversion.carriage_returns;
            continue;
        }
        if (c == '\n') {
            // However many CRs came before it (none included), one.
            out += '\r';
        } else {
            out.append(conversion.carriage_returns, '\r');
        }
        conversion.carriage_returns = 0;
        if (c == ctrl_z)
            conversion.ended = true;
        out += c;
    }
}

void finish_line_ends(LineEndConversion& conversion, std::string& out) {
    out.append(conversion.carriage_returns, '\r');
    conversion.carriage_returns = 0;
}

std::string with_crlf_line_ends(std::string_view bytes) {
    std::string out;
    LineEndConversion conversion;
    convert_line_ends(conversion, bytes, out);
    finish_line_ends(conversion, out);
    return out;
}

std::vector<std::string> line_end_problems(const LineEndCount& count) {
    std::vector<std::string> problems;
    if (count.bare_line_feeds > 0) {
        // Subject and verb change together here: "1 line ends in LF alone", "2 lines end in LF
        // alone".
        problems.push_back(
            plural(count.bare_line_feeds, "line ends", "lines end") +
            " in LF alone, and only CR ends a line, so the program reads such lines as one: "
            "convert the file to CR LF (kelvane-check --fix)");
    }
    if (count.doubled > 0) {
        problems.push_back(
            plural(count.doubled, "line ends", "lines end") +
            " in CR CR LF, which the program reads as a line and an empty one, so the text "
            "comes double-spaced (the file was converted to CR LF twice): convert it back to CR "
            "LF (kelvane-check --fix)");
    }
    return problems;
}

FixOutcome fix_line_ends(int directory, const std::string& name, bool dry_run) {
    FixOutcome outcome;
    HostEntryFacts looked;
    if (int code = host_entry_facts_at(directory, name, looked))
        return left_alone(outcome, "it cannot be looked at (" + host_failure(code) + ")");
    // A link is read through only to say whether its target needs converting;
    // nothing is ever written through it.
    Descriptor file;
    if (int code = host_open_at(directory, name, looked.symbolic_link, file.fd)) {
        if (code == ELOOP)
            return left_alone(outcome, changed_meanwhile);
        return left_alone(outcome, "it cannot be read (" + host_failure(code) + ")");
    }
    HostEntryFacts opened;
    if (int code = host_descriptor_facts(file.fd, opened))
        return left_alone(outcome, "it cannot be read (" + host_failure(code) + ")");
    if (!looked.symbolic_link && !same_look(looked, opened))
        return left_alone(outcome, changed_meanwhile);
    if (opened.kind != HostKind::regular)
        return left_alone(outcome, "it is no regular file");
    LineEndScan scan;
    if (int code = scan_file(file.fd, scan))
        return left_alone(outcome, "it cannot be read (" + host_failure(code) + ")");
    outcome.count = scan.count;
    if (scan.count.right())
        return outcome;
    if (scan.count.zero_byte)
        return left_alone(outcome, "it holds a byte 0, so it is no text file");
    if (looked.symbolic_link)
        return left_alone(outcome, "a symbolic link; convert the file it leads to");
    if (opened.links > 1) {
        return left_alone(outcome, "the file has " + number_of(opened.links) +
                                       " names (hard links), which a conversion would part; "
                                       "convert it under one name and link the others anew");
    }
    if (dry_run) {
        outcome.result = FixResult::would_convert;
        return outcome;
    }
    std::string why;
    if (replace_whole(directory, name, file.fd, opened, why) != 0)
        return left_alone(outcome, why);
    outcome.result = FixResult::converted;
    return outcome;
}

FixOutcome fix_line_ends(const std::string& host_path, bool dry_run) {
    Descriptor directory;
    if (int code = host_open_directory(directory_of(host_path), directory.fd)) {
        return left_alone(FixOutcome{},
                          "its directory cannot be opened (" + host_failure(code) + ")");
    }
    return fix_line_ends(directory.fd, name_of(host_path), dry_run);
}

std::string fix_line(const std::string& shown_name, const FixOutcome& outcome) {
    std::string kinds;
    if (outcome.count.bare_line_feeds > 0)
        kinds = plural(outcome.count.bare_line_feeds, "LF line end", "LF line ends");
    if (outcome.count.doubled > 0) {
        // With both kinds the text reads "2 LF line ends and 1 CR CR LF line end".
        kinds += (kinds.empty() ? "" : " and ") +
                 plural(outcome.count.doubled, "CR CR LF line end", "CR CR LF line ends");
    }
    switch (outcome.result) {
        case FixResult::right:
            return {};
        case FixResult::converted:
            return shown_name + ": converted " + kinds + " to CR LF";
        case FixResult::would_convert:
            return shown_name + ": would convert " + kinds + " to CR LF";
        case FixResult::not_converted:
            break;
    }
    return shown_name + ": not converted (" + kinds + "): " + outcome.why;
}

void count_outcome(FixTally& tally, const FixOutcome& outcome) {
    switch (outcome.result) {
        case FixResult::right:
            ++tally.right;
            break;
        case FixResult::converted:
        // Shares a counter with real conversions; fix_summary_line chooses the wording by
        // `dry_run`.
        case FixResult::would_convert:
            ++tally.changed;
            break;
        case FixResult::not_converted:
            ++tally.left;
            break;
    }
}

std::string fix_summary_line(const FixTally& tally, bool dry_run) {
    std::string line = "kelvane-check: " + plural(tally.changed, "file", "files") +
                       (dry_run ? " to convert, " : " converted, ") + number_of(tally.right) +
                       " right already";
    if (tally.left > 0)
        line += ", " + number_of(tally.left) + " left alone";
    return line;
}

namespace {

// A directory opened once, with what it is.
struct OpenDirectory {
    Descriptor descriptor;
    HostEntryFacts facts;
};

// Opens the directory at `path` (from `base` when it is relative and `base`
// is open); 0 or the host error code.
int open_directory(int base, const std::string& path, OpenDirectory& opened) {
    int code = base >= 0 && !path.empty() && path.front() != '/'
                   ? host_open_directory_at(base, path, opened.descriptor.fd)
                   : host_open_directory(path, opened.descriptor.fd);
    if (code == 0)
        code = host_descriptor_facts(opened.descriptor.fd, opened.facts);
    return code;
}

// Whether the open directory is `top` or lies below it, judged by device and
// inode going up through "..", whatever the path that reached it.
bool lies_within(int directory, const HostEntryFacts& top) {
    HostEntryFacts here;
    if (host_descriptor_facts(directory, here) != 0)
        return false;
    Descriptor current;
    int at = directory;
    for (int depth = 0; depth < 4096; ++depth) {
        if (same_entry(here, top))
            return true;
        Descriptor up;
        HostEntryFacts above;
        if (host_open_directory_at(at, "..", up.fd) != 0 ||
            host_descriptor_facts(up.fd, above) != 0 || same_entry(above, here))
            return false;  // the root, or nothing more to see
        current = std::move(up);
        at = current.fd;
        here = above;
    }
    return false;
}

// The files of an open directory as the directory search sees them: regular
// files (links followed) whose upper-case host name is a DOS name, the least
// host name of several that give the same upper-case name, in the order of
// those upper-case names.
int searched_files(int directory, std::vector<std::string>& files) {
    files.clear();
    std::vector<std::string> names;
    if (int code = host_directory_names(directory, names))
        return code;
    std::map<std::string, std::string> by_upper;
    for (const std::string& name : names) {
        std::string upper = upper_case(name);
        if (!is_dos_name(upper))
            continue;
        auto [at, added] = by_upper.emplace(upper, name);
        if (!added && name < at->second)
            at->second = name;
    }
    for (const auto& [upper, name] : by_upper) {
        HostEntryFacts facts;
        if (host_entry_facts_at(directory, name, facts, true) == 0 &&
            facts.kind == HostKind::regular)
            files.push_back(name);
    }
    return 0;
}

struct FixRun {
    bool dry_run;
    FixTally tally;
    std::string text;
    // Files already seen, by device and inode: a help file in the database
    // directory is converted once.
    std::set<std::pair<std::uint64_t, std::uint64_t>> done;

    void fix(int directory, const std::string& name, const std::string& shown) {
        HostEntryFacts facts;
        if (host_entry_facts_at(directory, name, facts, true) == 0 &&
            !done.insert({facts.device, facts.inode}).second)
            return;
        FixOutcome outcome = fix_line_ends(directory, name, dry_run);
        count_outcome(tally, outcome);
        std::string line = fix_line(shown, outcome);
        if (!line.empty())
            text += line + "\n";
    }

    // Every file the directory search sees in the open directory.
    void fix_directory(int directory) {
        std::vector<std::string> files;
        if (searched_files(directory, files) != 0)
            raise_error(ErrorNumber::path_not_found, "run_line_end_fix");
        for (const std::string& name : files)
            fix(directory, name, shown_host_name(name));
    }

    void left(const std::string& line) {
        text += line + "\n";
        ++tally.left;
    }
};

// Whether the directory search sees KELVANE.CFG in the open directory.
bool holds_configuration(int directory) {
    std::vector<std::string> files;
    searched_files(directory, files);
    for (const std::string& name : files) {
        if (upper_case(name) == "KELVANE.CFG")
            return true;
    }
    return false;
}

// The relative path of `path` below the spool directory's path `spool` (which
// ends in a slash), or `path` itself when it lies elsewhere.
std::string below_spool(const std::string& path, const std::string& spool) {
    if (path.size() > spool.size() && path.compare(0, spool.size(), spool) == 0)
        return path.substr(spool.size());
    return path;
}

// The spool run: KELVANE.CFG of the current directory, `spool` open on it.
void fix_configured(FixRun& run, const std::string& directory, const OpenDirectory& spool,
                    const std::vector<HostEntryFacts>& allowed) {
    ConfigReport config = check_configuration();
    const std::string see = ": see kelvane-check --config " + shown_host_name(directory);
    if (!config.readable) {
        host_write_screen("kelvane-check: the configuration of " + shown_host_name(directory) +
                          " cannot be read" + see + "\n");
        throw FixRefused{};
    }
    // KELVANE.CFG is the one file of the spool directory that is converted:
    // the sysop's own, likely edited on Linux, and with LF line ends every
    // run ends with status 255. Replies, more files and logs are never.
    if (config.needs_conversion) {
        std::vector<std::string> files;
        searched_files(spool.descriptor.fd, files);
        for (const std::string& name : files) {
            if (upper_case(name) == "KELVANE.CFG")
                run.fix(spool.descriptor.fd, name, shown_host_name(name));
        }
    }
    // Opens a directory that KELVANE.CFG names, if it may be converted.
    auto open_named = [&](const std::string& path, const char* what, OpenDirectory& opened) {
        if (open_directory(spool.descriptor.fd, below_spool(path, config.spool), opened) != 0) {
            run.left("kelvane-check: the " + std::string(what) + " directory cannot be opened" +
                     see);
            return false;
        }
        bool named = false;
        for (const HostEntryFacts& facts : allowed)
            named = named || same_entry(facts, opened.facts);
        if (!named && !lies_within(opened.descriptor.fd, spool.facts)) {
            run.left("kelvane-check: the " + std::string(what) + " directory " + path +
                     " lies outside the spool directory, and anyone who may write KELVANE.CFG "
                     "could name any directory: name it on the command line too to have it "
                     "converted (kelvane-check --fix --config " +
                     shown_host_name(directory) + " " + shown_host_name(path) + ")");
            return false;
        }
        return true;
    };
    if (!config.support_directory) {
        run.left("kelvane-check: the support directory cannot be found" + see);
    } else if (!config.support_files.empty()) {
        OpenDirectory support;
        if (open_named(*config.support_directory, "support", support)) {
            for (const SupportFile& file : config.support_files)
                run.fix(support.descriptor.fd, name_of(file.host_path), file.shown_name);
        }
    }
    if (!config.database_directory) {
        run.left("kelvane-check: the database directory cannot be found" + see);
        return;
    }
    OpenDirectory database;
    if (open_directory(spool.descriptor.fd, below_spool(*config.database_directory, config.spool),
                       database) == 0 &&
        same_entry(database.facts, spool.facts)) {
        run.left(
            "kelvane-check: the database directory is the spool directory, whose own "
            "files are never converted: move the database into a directory of its own");
        return;
    }
    if (!open_named(*config.database_directory, "database", database))
        return;
    run.text += "Database directory " + *config.database_directory + "\n";
    run.fix_directory(database.descriptor.fd);
}

}  // namespace

int run_line_end_fix(const std::string& directory, bool spool, bool dry_run,
                     const std::vector<std::string>& allowed) {
    if (!is_checkable_directory(directory))
        return 2;
    FixRun run{dry_run, {}, {}, {}};
    try {
        OpenDirectory top;
        if (open_directory(-1, directory, top) != 0)
            raise_error(ErrorNumber::path_not_found, "run_line_end_fix");
        if (!spool) {
            if (holds_configuration(top.descriptor.fd)) {
                host_write_screen("kelvane-check: " + shown_host_name(directory) +
                                  " holds KELVANE.CFG: a spool directory, whose own files are "
                                  "never converted; kelvane-check --fix --config " +
                                  shown_host_name(directory) +
                                  " converts its database and support files\n");
                return 2;
            }
            run.fix_directory(top.descriptor.fd);
        } else {
            std::vector<HostEntryFacts> named;
            for (const std::string& path : allowed) {
                OpenDirectory opened;
                if (!is_checkable_directory(path))
                    return 2;
                if (open_directory(-1, path, opened) != 0) {
                    host_write_screen("kelvane-check: cannot read the directory " +
                                      shown_host_name(path) + "\n");
                    return 2;
                }
                named.push_back(opened.facts);
            }
            // KELVANE.CFG is read as kelvane reads it, in the current
            // directory: the directory opened, as long as it is still there.
            HostEntryFacts here;
            if (host_change_directory(directory) != 0 || host_entry_facts(".", here) != 0 ||
                !same_entry(here, top.facts))
                raise_error(ErrorNumber::path_not_found, "run_line_end_fix");
            reset_directory_cache();
            fix_configured(run, directory, top, named);
        }
    } catch (const FixRefused&) {
        return 2;
    } catch (const Failure&) {
        host_write_screen("kelvane-check: cannot read the directory " + shown_host_name(directory) +
                          "\n");
        return 2;
    }
    run.text += fix_summary_line(run.tally, dry_run) + "\n";
    host_write_output(run.text);
    return run.tally.left > 0 ? 1 : 0;
}

}  // namespace kelvane
