// kelvane-check --config SPOOL --prune DAYS: the more files that nobody came
// back for. A caller who never reads a long text to its end leaves a more
// file for ever, one per caller, and the spool directory only grows; this
// removes those not changed for DAYS days, and the temporaries of more files
// that runs killed outright left behind.
#pragma once

#include <string>

namespace kelvane {

// What a spool directory entry is to the pruning, judged by its name, its
// bytes and its age.
enum class PruneVerdict {
    keep,       // not old enough, or not a more file as Kelvane writes it
    more_file,  // an old more file: two CR LF lines (or a stale, empty one)
    not_ours,   // named as a more file but holding something else
};

// The verdict on a regular file named as a more file, holding `bytes`, last
// changed `age_seconds` ago, for files older than `days` days.
PruneVerdict judge_more_file(const std::string& bytes, long long age_seconds, long days);

// Prunes the spool directory SPOOL (which must hold KELVANE.CFG): every
// regular file (never a link, never anything else) whose upper-cased name is
// a DOS name with the extension MOR, that holds what Kelvane writes there and
// was last changed DAYS days ago or more, each under the lock that runs with
// its reply base name take, so that no run is using it; and every temporary
// of a more file (and its mark) last changed more than ten minutes ago, as
// runs remove them. Says on standard output what it removed, or with
// `dry_run` what it would remove, and changes nothing then. Refuses to run as
// root in a spool directory that another user may write. Exit status: 0
// done, 1 something could not be removed, 2 bad DAYS, no spool directory, or
// refused (message on standard error).
int run_more_file_prune(const std::string& spool, const std::string& days, bool dry_run);

}  // namespace kelvane
