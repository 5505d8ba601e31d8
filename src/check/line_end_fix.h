// Line ends of the sysop's text files as the program reads them (only CR ends
// a line), and their conversion to CR LF for kelvane-check --fix: a file
// written with a Unix editor has LF alone, which the program reads as one
// long line, and one converted twice has CR CR LF, which reads double-spaced.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

// What the line ends of a text are, up to the Ctrl-Z that ends it.
struct LineEndCount {
    long bare_line_feeds = 0;  // LF not directly after a CR
    long doubled = 0;          // two or more CRs directly before an LF
    bool zero_byte = false;    // a byte 0: a binary file rather than a text
    bool right() const { return bare_line_feeds == 0 && doubled == 0; }
};

// Counts the line ends of a text handed over in blocks of any size, one after
// the other; nothing after a Ctrl-Z counts.
struct LineEndScan {
    LineEndCount count;
    long carriage_returns = 0;  // the CRs directly before the next byte
    bool ended = false;         // a Ctrl-Z was met
};
void scan_line_ends(LineEndScan& scan, std::string_view block);

// The text with CR LF line ends: a CR put in front of each LF that has none,
// and two or more CRs directly before an LF made one. Every other byte stays,
// and so does everything from the Ctrl-Z that ends the text on.
std::string with_crlf_line_ends(std::string_view bytes);

// The same conversion of a text handed over in blocks of any size, one after
// the other, so that a file of any size is converted in little memory.
struct LineEndConversion {
    std::size_t carriage_returns = 0;  // CRs held back until the next byte tells
    bool ended = false;                // past the Ctrl-Z: the rest is copied
};
// Appends the converted block to `out`.
void convert_line_ends(LineEndConversion& conversion, std::string_view block, std::string& out);
// Appends what was held back at the end of the text.
void finish_line_ends(LineEndConversion& conversion, std::string& out);

// The problem text that kelvane-check reports for line ends that are not
// CR LF, one line for each kind; none when they are right.
std::vector<std::string> line_end_problems(const LineEndCount& count);

// What fixing one file came to.
enum class FixResult {
    right,          // its line ends were right already; the file was not touched
    converted,      // converted in place
    would_convert,  // --dry-run: it would have been converted
    not_converted,  // it needs converting but was left alone; `why` says why
};

struct FixOutcome {
    FixResult result = FixResult::right;
    LineEndCount count;
    std::string why;
};

// Converts the file `name` of the open directory `directory` to CR LF line
// ends in place, or with `dry_run` only says whether it would; the one
// conversion of a file that every caller uses. Safe against anyone who may
// write the directory, for root too: the name is looked at, then opened from
// the directory without following a link, and what was opened must be what
// was looked at (device, inode, type, names); the file is read in blocks
// through that descriptor, never whole; the new content is written under a
// hidden temporary name made new in the same directory (never over anything
// that is there), given the file's owner and mode, written out to the device
// and renamed over the file in that directory, so the file is at every moment
// either the old one or the new one, whole. A file that is right already is
// not touched. Left alone, with the reason: a symbolic link (its target is
// only read, for the report: it should be converted where it lies), a file
// with several names (hard links, which a rename would part), a file holding
// a byte 0 (not a text), one whose owner cannot be kept, one that changed or
// was swapped while it was converted, and any host failure (the temporary
// file is then removed).
FixOutcome fix_line_ends(int directory, const std::string& name, bool dry_run);

// fix_line_ends for the file at a host path: its directory is opened, and the
// file reached from it.
FixOutcome fix_line_ends(const std::string& host_path, bool dry_run);

// One output line for a file, "NAME: converted 2 LF line ends to CR LF" and
// the like; empty for a file that was right.
std::string fix_line(const std::string& shown_name, const FixOutcome& outcome);

// How many of a run's files came to what, for the summary line.
struct FixTally {
    int right = 0;
    int changed = 0;  // converted, or would be with --dry-run
    int left = 0;     // not converted
};
void count_outcome(FixTally& tally, const FixOutcome& outcome);

// "kelvane-check: 2 files converted, 12 right already" and the like.
std::string fix_summary_line(const FixTally& tally, bool dry_run);

// kelvane-check --fix DIR: converts the files the directory search sees in the
// database directory DIR, opened once: every file is reached from it. A
// directory holding KELVANE.CFG is a spool directory, whose own files are
// never converted: refused (status 2).
// kelvane-check --fix --config SPOOL [DIR...]: converts KELVANE.CFG of SPOOL
// itself, and the database directory and the help and trail files it names;
// the other files of SPOOL never. Only
// directories inside SPOOL's own tree are converted, and those named in
// `allowed` (the sysop's DIR arguments, the same directories by device and
// inode): anyone who may write KELVANE.CFG could name any directory. A
// database directory that is the spool directory itself (by device and
// inode, however it is spelt or reached) is left alone. Writes one line per
// file converted (or to convert, with `dry_run`) or left alone, and a summary
// line, to standard output. Exit status: 0 every file that needed it was
// converted (or could be), 1 one was left alone, 2 a directory cannot be read
// or is refused (message on standard error).
int run_line_end_fix(const std::string& directory, bool spool, bool dry_run,
                     const std::vector<std::string>& allowed = {});

}  // namespace kelvane
