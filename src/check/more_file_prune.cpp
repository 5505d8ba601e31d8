// Pruning the more files nobody came back for. See more_file_prune.h.
#include "check/more_file_prune.h"

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <vector>

#include "check/database_check.h"
#include "services/directory.h"
#include "services/dos_names.h"
#include "services/failure.h"
#include "services/host.h"
#include "services/name_lock.h"
#include "services/text.h"

namespace kelvane {

namespace {

constexpr long long seconds_per_day = 24 * 60 * 60;
constexpr long long stale_temporary_seconds = 10 * 60;  // as runs judge them
constexpr long longest_days = 100 * 366;
// Two lines of at most 32,767 bytes, each with its CR LF.
constexpr std::size_t longest_more_file = 2 * (32767 + 2);

// The reply base name of a more file's upper-case name, "" when the name is
// none: BASE.MOR, a DOS name.
std::string base_of_more_file(std::string_view upper) {
    // The suffix test alone would let a bare .MOR through with an empty base, so at least one
    // character must stand before it. ANNA.MOR gives ANNA.
    if (!is_dos_name(upper) || !upper.ends_with(".MOR") || upper.size() < 5)
        return {};
    return std::string(upper.substr(0, upper.size() - 4));
}

// The base of a temporary's or mark's upper-case name, "" when the name is
// neither: .BASE.MOR behind a point is the mark, .BASE.MOR.SUFFIX with
// letters and digits a temporary; `mark` tells which.
std::string base_of_hidden(std::string_view upper, bool& mark) {
    // A name without the leading point leaves `mark` untouched; the other paths set it, even when
    // the result is "".
    if (!upper.starts_with("."))
        return {};
    upper.remove_prefix(1);
    mark = true;
    // The mark has to be tried first. For .ANNA.MOR the text after the last point is MOR, which
    // would pass as a suffix and leave ANNA, no more file name, so the mark would go unrecognised.
    if (std::string base = base_of_more_file(upper); !base.empty())
        return base;
    mark = false;
    // For .ANNA.MOR.7F2 the last point splits off 7F2, and ANNA.MOR before it gives the base ANNA.
    // A name that ends in a point has no suffix and is refused. Lower-case letters need no place
    // in the list, as the name comes in upper case.
    std::size_t point = upper.rfind('.');
    if (point == std::string_view::npos || point + 1 == upper.size() ||
        upper.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ", point + 1) !=
            std::string_view::npos) {
        return {};
    }
    return base_of_more_file(upper.substr(0, point));
}

// A directory entry whose name alone makes it worth a look; nothing about its kind or content is
// known yet. `name` keeps the host's spelling, which the path needs, while `base` is in upper
// case, so that bases compare equal however the files are spelt. `mark` means something only when
// `hidden` is set.
struct Candidate {
    std::string name;  // host name
    std::string base;  // reply base name
    bool hidden = false;
    bool mark = false;
};

// The name whose lock runs with this reply base name hold: their reply
// file's.
std::string lock_name(const std::string& base) {
    return base + ".OUT";
}

// Returns 0 for everything unusable, 0 itself included, so the caller has one value to test. The
// limit of six digits keeps std::stol from throwing on overflow, and the result is at most 36,600.
long parse_days(const std::string& text) {
    if (text.empty() || text.size() > 6 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    long days = std::stol(text);
    return days <= longest_days ? days : 0;
}

std::string age_text(long long seconds) {
    // Division drops the remainder: 90,000 seconds are "1 day old", 5,400 seconds "90 minutes
    // old".
    long long days = seconds / seconds_per_day;
    if (days >= 1)
        return std::to_string(days) + (days == 1 ? " day old" : " days old");
    return std::to_string(seconds / 60) + " minutes old";
}

std::string host_error_text(int code, bool reading) {
    return std::string(error_message(static_cast<int>(host_error_number(code, reading))));
}

}  // namespace

PruneVerdict judge_more_file(const std::string& bytes, long long age_seconds, long days) {
    // An empty more file, or one that starts with a Ctrl-Z, is stale: runs
    // delete it as one. Else two lines, as a run writes them.
    bool stale = bytes.empty() || bytes.front() == '\x1a';
    if (!stale) {
        // ANNA CR LF HELP CR LF has its line ends at 4 and 10, and 10 + 2 is its size, 12. A third
        // line or an unfinished second one fails that test. The other two tests refuse a lone CR,
        // LF or Ctrl-Z inside either line. Empty lines pass.
        std::size_t first = bytes.find("\r\n");
        std::size_t second = first == std::string::npos ? first : bytes.find("\r\n", first + 2);
        if (second == std::string::npos || second + 2 != bytes.size() ||
            bytes.find_first_of("\r\n\x1a") < first ||
            bytes.substr(first + 2, second - first - 2).find_first_of("\r\n\x1a") !=
                std::string::npos) {
            return PruneVerdict::not_ours;
        }
    }
    // Age counts for stale files too, so a fresh empty one is kept. With 30 days the bound is
    // 2,592,000 seconds, and a file of exactly that age goes. A change time in the future gives a
    // negative age and keeps the file.
    return age_seconds >= days * seconds_per_day ? PruneVerdict::more_file : PruneVerdict::keep;
}

int run_more_file_prune(const std::string& spool, const std::string& days_text, bool dry_run) {
    long days = parse_days(days_text);
    if (days == 0) {
        host_write_screen("kelvane-check: --prune wants a number of days from 1 to " +
                          std::to_string(longest_days) + "\n");
        return 2;
    }
    if (!is_checkable_directory(spool))
        return 2;
    if (host_change_directory(spool) != 0) {
        host_write_screen("kelvane-check: cannot enter the directory " + shown_host_name(spool) +
                          "\n");
        return 2;
    }
    reset_directory_cache();
    // A relative `spool` no longer leads to the same place once the directory has been entered, so
    // every later path is built from this one.
    const std::string here = host_current_directory();
    HostEntryFacts directory;
    if (host_entry_facts(here, directory) != 0 || !file_present("", "KELVANE.CFG")) {
        host_write_screen("kelvane-check: " + shown_host_name(spool) +
                          " holds no KELVANE.CFG: no spool directory to prune\n");
        return 2;
    }
    // Root deleting names in a directory that another user may write could be
    // led to delete what that user swapped in.
    if (host_effective_user() == 0 && (directory.owner != 0 || (directory.mode & 022) != 0)) {
        host_write_screen(
            "kelvane-check: --prune does not run as root in a spool directory that another user "
            "may write: run it as the user the BBS runs Kelvane as\n");
        return 2;
    }

    std::vector<Candidate> candidates;
    auto wanted = [](std::string_view name) {
        // Twelve characters are the longest DOS name with its extension, 8 + 1 + 3. Hidden names
        // get more room for the leading point and the suffix.
        return name.size() <= 64 && (name.front() == '.' || name.size() <= 12);
    };
    // Only names are gathered here, so nothing is deleted while the directory is still being read.
    // The kind is ignored, because each entry is looked at afresh under its lock.
    auto take = [&candidates](std::string_view name, HostKind) {
        std::string upper = upper_case(name);
        Candidate candidate{std::string(name), {}, upper.front() == '.', false};
        candidate.base =
            candidate.hidden ? base_of_hidden(upper, candidate.mark) : base_of_more_file(upper);
        if (!candidate.base.empty())
            candidates.push_back(std::move(candidate));
    };
    if (int code = host_scan_directory(here, wanted, take)) {
        host_write_screen("kelvane-check: cannot read the directory " + shown_host_name(spool) +
                          " (" + host_error_text(code, true) + ")\n");
        return 2;
    }
    // Marks last, so that a mark goes only once its temporaries have gone.
    std::stable_partition(candidates.begin(), candidates.end(),
                          [](const Candidate& c) { return !c.mark; });

    std::string text;
    int removed = 0;
    int failed = 0;
    std::vector<std::string> temporaries_left;  // bases with a temporary still there
    // One moment serves all files, so time spent waiting for locks ages none of them.
    const std::int64_t now = host_now_ns();
    for (const Candidate& candidate : candidates) {
        const std::string path = here + "/" + candidate.name;
        const std::string shown = shown_host_name(candidate.name);
        try {
            // A run with this base name ends first, and none starts meanwhile.
            lock_file_name(lock_name(candidate.base));
        } catch (const Failure&) {
            // Not counted in `failed`: a file left because it is in use does not change the exit
            // status.
            text += "left " + shown + ": a run with its reply base name is going\n";
            continue;
        }
        HostEntryFacts facts;
        std::string what;
        bool remove = false;
        if (candidate.hidden) {
            // The entry may have gone since the scan, for instance while the lock was awaited;
            // that is passed over without a line.
            if (host_entry_facts(path, facts) != 0 || facts.kind == HostKind::directory)
                continue;
            long long age = (now - facts.modified_ns) / 1000000000;
            bool base_busy = std::find(temporaries_left.begin(), temporaries_left.end(),
                                       candidate.base) != temporaries_left.end();
            // DAYS plays no part for hidden files: 600 seconds old stays, 601 goes.
            remove = age > stale_temporary_seconds && !(candidate.mark && base_busy);
            // Marks come later in the list, so this entry keeps the mark of the same base in
            // place.
            if (!remove && !candidate.mark)
                temporaries_left.push_back(candidate.base);
            what = (candidate.mark ? "mark of a temporary more file, " : "temporary more file, ") +
                   age_text(age);
        } else {
            int fd = -1;
            int code = host_open_entry(path, fd, facts);
            if (code == ELOOP || code == ENXIO) {
                text += "left " + shown + ": " +
                        (code == ELOOP ? "a symbolic link" : "not a regular file") + "\n";
                continue;
            }
            if (code != 0) {
                text += "left " + shown + ": " + host_error_text(code, true) + "\n";
                ++failed;
                continue;
            }
            // One byte more than the longest more file: a larger file shows itself by filling it,
            // without being read whole.
            std::string bytes(longest_more_file + 1, '\0');
            std::size_t size = 0;
            std::size_t got = 0;
            while ((code = host_read(fd, bytes.data() + size, bytes.size() - size, got)) == 0 &&
                   got > 0 && size + got < bytes.size()) {
                size += got;
            }
            // The loop stops before adding the block that fills the buffer, so that block is added
            // here; at the end of the file `got` is 0.
            size += got;
            host_close(fd);
            bytes.resize(size);
            long long age = (now - facts.modified_ns) / 1000000000;
            // After a read error or with an oversized file the bytes are only a part, so they are
            // not judged at all.
            PruneVerdict verdict = code != 0 || size > longest_more_file
                                       ? PruneVerdict::not_ours
                                       : judge_more_file(bytes, age, days);
            if (verdict == PruneVerdict::not_ours) {
                text += "left " + shown + ": not a more file as Kelvane writes it\n";
                continue;
            }
            remove = verdict == PruneVerdict::more_file;
            // Past the verdict the content is either stale or two whole lines, and the first line
            // is shown as the caller.
            std::string caller = bytes.substr(0, bytes.find("\r\n"));
            what = bytes.empty() || bytes.front() == '\x1a' ? std::string("stale")
                   : caller.empty()                         ? std::string("no caller")
                                                            : shown_host_name(caller);
            what += ", " + age_text(age);
            // Removed only while the name is still the file that was read.
            HostEntryFacts now_there;
            if (remove && (host_entry_facts(path, now_there) != 0 ||
                           now_there.device != facts.device || now_there.inode != facts.inode)) {
                text += "left " + shown + ": changed while it was read\n";
                continue;
            }
        }
        if (!remove)
            continue;
        if (dry_run) {
            text += "would remove " + shown + " (" + what + ")\n";
            ++removed;
            continue;
        }
        int code = host_remove_file(path);
        // ENOENT means that the name is gone already, which is what was wanted, so it counts as
        // removed.
        if (code != 0 && code != ENOENT) {
            text += "left " + shown + ": " + host_error_text(code, false) + "\n";
            ++failed;
            // It was old enough to go and so was not listed above; listing it now keeps its mark
            // as well.
            if (!candidate.mark && candidate.hidden)
                temporaries_left.push_back(candidate.base);
            continue;
        }
        text += "removed " + shown + " (" + what + ")\n";
        ++removed;
    }
    text += "kelvane-check: " + std::to_string(removed) +
            (dry_run ? " would be removed" : " removed") + " from " + shown_host_name(spool) +
            (failed > 0 ? ", " + std::to_string(failed) + " could not be" : std::string()) + "\n";
    host_write_output(text);
    return failed > 0 ? 1 : 0;
}

}  // namespace kelvane
