// Line ends and their conversion. See line_end_fix.h.
#include "check/line_end_fix.h"

#include <cerrno>
#include <set>
#include <string>

#include "check/config_check.h"
#include "check/database_check.h"
#include "services/channels.h"
#include "services/directory.h"
#include "services/failure.h"
#include "services/host.h"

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

// The whole file, read through the descriptor; 0 or the host error code.
int read_whole(const std::string& path, std::string& bytes) {
    bytes.clear();
    int fd = -1;
    if (int code = host_open_file(path, HostOpen::read, fd))
        return code;
    std::string block(read_block_size, '\0');
    int code = 0;
    // A read may bring less than a full block, so only a read of 0 bytes means the end of the
    // file. Just the first `got` bytes are appended, since the rest of the block still holds older
    // data.
    for (;;) {
        std::size_t got = 0;
        code = host_read(fd, block.data(), block.size(), got);
        if (code != 0 || got == 0)
            break;
        bytes.append(block, 0, got);
    }
    int closed = host_close(fd);
    // The descriptor is closed after a failed read too; the read's code then wins over that of the
    // close.
    return code != 0 ? code : closed;
}

// Device and inode show whether the path still leads to the same file, size and time whether that
// file was written to.
bool same_file(const HostEntryFacts& a, const HostEntryFacts& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modified_ns == b.modified_ns;
}

// Takes the outcome by value and returns it, so that line end counts already found stay in it for
// fix_line.
FixOutcome left_alone(FixOutcome outcome, std::string why) {
    outcome.result = FixResult::not_converted;
    outcome.why = std::move(why);
    return outcome;
}

// Writes the new content beside the file and renames it over the file; 0 or
// the host error code, with `why` saying what stopped it.
int replace_whole(const std::string& path, const HostEntryFacts& before, std::string_view content,
                  std::string& why) {
    // A leading point keeps the temporary file out of every directory search;
    // a name nobody can guess keeps anyone from putting something in its way.
    const std::string temporary =
        directory_of(path) + "/." + name_of(path) + ".kelvane-fix." + host_random_text(12);
    int fd = -1;
    // Returns at once, as there is no temporary file to close or remove yet.
    if (int code = host_create_new_file(temporary, fd)) {
        why = code == EEXIST ? "the temporary file " + name_of(temporary) + " is in the way"
                             : "the temporary file cannot be created (" + host_failure(code) + ")";
        return code;
    }
    // From here on each step runs only while `code` is 0, so the first failure keeps its message
    // and control still reaches the close and the removal below.
    int code = host_set_owner_and_mode(fd, before.owner, before.group, before.mode);
    if (code != 0) {
        why = code == EPERM ? "owned by another user, whom only root can give the new file"
                            : "its owner and mode cannot be kept (" + host_failure(code) + ")";
    }
    if (code == 0 && (code = host_write(fd, content)) != 0)
        why = "writing the converted file failed (" + host_failure(code) + ")";
    // The content must be on the device before the rename; otherwise a crash could leave the
    // file's name on content that was never written out.
    if (code == 0 && (code = host_sync(fd)) != 0)
        why = "writing the converted file failed (" + host_failure(code) + ")";
    // Closed whatever happened before, but a failure here counts only when nothing failed earlier.
    int closed = host_close(fd);
    if (code == 0 && closed != 0) {
        code = closed;
        why = "writing the converted file failed (" + host_failure(code) + ")";
    }
    if (code == 0) {
        // Another program may have written to the file meanwhile: its change
        // must not be lost under the converted old content.
        HostEntryFacts now;
        // Looked at after the slow writing and directly before the rename, to keep the time
        // between small. A file that has vanished counts as changed.
        if (host_entry_facts(path, now) != 0 || !same_file(before, now)) {
            code = EAGAIN;
            why = "it changed while it was converted; run the fix again";
        }
    }
    // A rename replaces the file in one step only within one file system, which is why the
    // temporary file lies in the same directory.
    if (code == 0 && (code = host_rename(temporary, path)) != 0)
        why = "the converted file cannot be renamed into place (" + host_failure(code) + ")";
    // Also reached when the rename itself failed; the old file is then still in place.
    if (code != 0)
        host_remove_file(temporary);
    return code;
}

}  // namespace

// The run of CRs is kept in `scan` between calls, so a block ending in CR and a next one starting
// with LF count as one right line end.
void scan_line_ends(LineEndScan& scan, std::string_view block) {
    for (char c : block) {
        if (scan.ended)
            return;
        switch (c) {
            case ctrl_z:
                scan.ended = true;
                return;
            case '\r':
                ++scan.carriage_returns;
                // Skips the reset at the foot of the loop, so that CRs add up: CR CR LF arrives at
                // the LF with 2 and counts as doubled.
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
        // Any byte but CR ends the run. In CR, "a", LF the LF therefore counts as bare, and CRs
        // with no LF after them are not counted at all.
        scan.carriage_returns = 0;
    }
}

std::string with_crlf_line_ends(std::string_view bytes) {
    std::size_t end = bytes.find(ctrl_z);
    if (end == std::string_view::npos)
        end = bytes.size();
    std::string out;
    // Leaves room for one added CR in every 16 bytes; a text with shorter lines merely makes the
    // string grow.
    out.reserve(bytes.size() + bytes.size() / 16);
    std::size_t run = 0;  // CRs at the end of `out`
    for (std::size_t i = 0; i < end; ++i) {
        char c = bytes[i];
        // Only an LF changes what is already in `out`. For "a" CR CR CR LF the run is 3, so 2 CRs
        // are cut off and the LF follows the one left; CRs before another byte stay.
        if (c == '\n') {
            if (run == 0)
                out += '\r';
            else if (run > 1)
                out.resize(out.size() - (run - 1));
        }
        // An LF sets the run back to 0, so in LF LF the second one gets its own CR as well.
        run = c == '\r' ? run + 1 : 0;
        out += c;
    }
    // Starts with the Ctrl-Z itself. Without one, `end` is the size and the rest is empty.
    out.append(bytes.substr(end));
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

FixOutcome fix_line_ends(const std::string& host_path, bool dry_run) {
    FixOutcome outcome;
    HostEntryFacts before;
    // Taken before the reading, so that a change made during it also shows when replace_whole
    // compares the facts again.
    if (int code = host_entry_facts(host_path, before))
        return left_alone(outcome, "it cannot be looked at (" + host_failure(code) + ")");
    std::string bytes;
    if (int code = read_whole(host_path, bytes))
        return left_alone(outcome, "it cannot be read (" + host_failure(code) + ")");
    LineEndScan scan;
    scan_line_ends(scan, bytes);
    outcome.count = scan.count;
    // Asked before the refusals below: a link, a binary file or one with several names is reported
    // only if its line ends are wrong. The result is still the default, `right`.
    if (scan.count.right())
        return outcome;
    if (scan.count.zero_byte)
        return left_alone(outcome, "it holds a byte 0, so it is no text file");
    // The rename would put a regular file in the link's place and leave the target unconverted.
    if (before.symbolic_link)
        return left_alone(outcome, "a symbolic link; convert the file it leads to");
    if (before.links > 1) {
        return left_alone(outcome, "the file has " + number_of(before.links) +
                                       " names (hard links), which a conversion would part; "
                                       "convert it under one name and link the others anew");
    }
    // Comes after the refusals, so a dry run reports them too; failures in writing show only in a
    // real run.
    if (dry_run) {
        outcome.result = FixResult::would_convert;
        return outcome;
    }
    std::string why;
    if (replace_whole(host_path, before, with_crlf_line_ends(bytes), why) != 0)
        return left_alone(outcome, why);
    outcome.result = FixResult::converted;
    return outcome;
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

struct FixRun {
    bool dry_run;
    FixTally tally;
    std::string text;
    std::set<std::string> done;  // host paths, for support files in the database directory

    void fix(const std::string& host_path, const std::string& shown) {
        // A path met before is skipped, or its file would be counted twice in the tally.
        if (!done.insert(host_path).second)
            return;
        FixOutcome outcome = fix_line_ends(host_path, dry_run);
        count_outcome(tally, outcome);
        std::string line = fix_line(shown, outcome);
        if (!line.empty())
            text += line + "\n";
    }

    // Every file the directory search sees in the current directory.
    void fix_current_directory() {
        // The paths are gathered before the first conversion, because converting creates and
        // renames files in the very directory being searched.
        std::vector<std::string> paths;
        for (std::string name = find_first_file("*.*"); !name.empty(); name = find_next_file())
            paths.push_back(found_file_path());
        for (const std::string& path : paths)
            fix(path, shown_host_name(name_of(path)));
    }
};

// Looks in the current directory, so it must be called after the change of directory.
bool holds_configuration() {
    return file_present("", "KELVANE.CFG");
}

}  // namespace

int run_line_end_fix(const std::string& directory, bool spool, bool dry_run) {
    if (!is_checkable_directory(directory))
        return 2;
    FixRun run{dry_run, {}, {}, {}};
    try {
        if (host_change_directory(directory) != 0)
            raise_error(ErrorNumber::path_not_found, "run_line_end_fix");
        // Entries cached for the directory just left must not answer for the new one.
        reset_directory_cache();
        if (!spool) {
            if (holds_configuration()) {
                host_write_screen("kelvane-check: " + shown_host_name(directory) +
                                  " holds KELVANE.CFG: a spool directory, whose own files are "
                                  "never converted; kelvane-check --fix --config " +
                                  shown_host_name(directory) +
                                  " converts its database and support files\n");
                return 2;
            }
            run.fix_current_directory();
        } else {
            ConfigReport config = check_configuration();
            if (!config.readable) {
                host_write_screen("kelvane-check: the configuration of " +
                                  shown_host_name(directory) +
                                  " cannot be read: see kelvane-check --config " +
                                  shown_host_name(directory) + "\n");
                return 2;
            }
            if (config.needs_conversion) {
                run.text +=
                    "KELVANE.CFG: left alone, as the spool directory's own files always are: "
                    "convert it yourself (kelvane-check --config says how)\n";
                // Counted although no file was tried, so that the summary shows it and the exit
                // status becomes 1. The cases below do the same.
                ++run.tally.left;
            }
            const std::string see =
                ": see kelvane-check --config " + shown_host_name(directory) + "\n";
            if (!config.support_directory) {
                run.text += "kelvane-check: the support directory cannot be found" + see;
                ++run.tally.left;
            }
            // Runs before the database directory is searched, so a support file lying there is
            // already in `done` by then.
            for (const SupportFile& file : config.support_files)
                run.fix(file.host_path, file.shown_name);
            if (!config.database_directory) {
                run.text += "kelvane-check: the database directory cannot be found" + see;
                ++run.tally.left;
            } else if (config.database_is_spool) {
                run.text +=
                    "kelvane-check: the database directory is the spool directory, whose own "
                    "files are never converted: move the database into a directory of its own\n";
                ++run.tally.left;
            } else {
                // The pointer-like access is sound only in this branch, as the first one took the
                // case without a directory.
                run.text += "Database directory " + *config.database_directory + "\n";
                if (host_change_directory(*config.database_directory) != 0)
                    raise_error(ErrorNumber::path_not_found, "run_line_end_fix");
                reset_directory_cache();
                run.fix_current_directory();
            }
        }
    } catch (const Failure&) {
        host_write_screen("kelvane-check: cannot read the directory " + shown_host_name(directory) +
                          "\n");
        return 2;
    }
    run.text += fix_summary_line(run.tally, dry_run) + "\n";
    host_write_output(run.text);
    // Files a dry run would convert do not raise the status; only those left alone do.
    return run.tally.left > 0 ? 1 : 0;
}

}  // namespace kelvane
