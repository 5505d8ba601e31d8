// A database directory as kelvane-db sees and changes it, through the same
// services as kelvane: the host's current directory is the database
// directory, names are DOS names, a part names the next one by the
// continuation lines that kelvane follows, and every change is one whole
// file put in place by rename.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace kelvane {

// One part of a text's chain.
struct ChainPart {
    std::string name;                // as the directory search gives it
    std::string bytes;               // the whole file
    std::vector<std::string> lines;  // as kelvane reads them
};

struct TextChain {
    std::vector<ChainPart> parts;  // from the first part on, as READ and NEXT go
    std::string stop;              // why the chain ends before its last part names none
                                   // (a next part missing, a loop); empty when it does not
};

// True when the directory search gives exactly `name`.
bool database_has(const std::string& name);

// The whole file, read through a binary channel.
std::string file_bytes(const std::string& name);

// The lines of the file as kelvane reads them.
std::vector<std::string> file_lines(const std::string& name);

// The next part that kelvane goes on to after sending these lines: named by
// the last continuation line that names one; empty when none does.
std::string next_part_of(const std::vector<std::string>& lines);

// Follows the chain from `first` as ALL does, up to a part that names no
// next part, a next part that is not there, or a part met twice. Empty when
// `first` is not there.
TextChain read_chain(const std::string& first);

// Every file the directory search gives, in its order.
std::vector<std::string> database_names();

// A line of an index file, with the line end it had (CR LF, CR, or none for
// a last line without one).
struct IndexRecord {
    std::string text;
    std::string end;
};

struct IndexFile {
    std::string name;
    std::vector<IndexRecord> records;  // up to the Ctrl-Z that ends the text
    std::string tail;                  // the Ctrl-Z and what follows it
};

// Reads an index file into its lines as kelvane reads them.
IndexFile read_index(const std::string& name);

// The bytes of an index file, as read_index split them.
std::string index_bytes(const IndexFile& index);

// The file names a line of text holds: its words, upper-cased, without the
// characters a name cannot end in, that are DOS names with a point.
std::set<std::string> names_in_line(const std::string& line);

// The line with every word naming `from` changed to name `to`; where the word
// begins the line and blanks follow it, the text after them keeps its column
// when it can.
std::string line_renamed(const std::string& line, const std::string& from, const std::string& to);

// The names of the index files (*.IDX).
std::vector<std::string> index_names();

// One file of a change: written whole with these bytes, or removed.
struct FileChange {
    std::string name;
    bool remove = false;
    std::string content;
    std::string what;  // for the sysop: "part 1 of 3, 7,912 bytes"
};

// Carries out the changes in order, each file written under a temporary
// name and renamed into place (never through a link). When one fails, the
// files already changed are put back as they were, last first, and the
// lines say what failed and that the database is as it was (or what could
// not be put back). True when all went through. `lines` gets a line per
// change ("wrote NAME: what"), or with `dry_run` what would be done, and
// nothing is changed.
bool apply_changes(const std::vector<FileChange>& changes, bool dry_run, std::string& lines);

// Runs the database check on the directory and gives its lines for the
// files named (those still there): their problems, or that there is none.
std::string check_lines(const std::vector<std::string>& touched);

// A number with thousands marked: 7,912.
std::string count_text(std::uint64_t n);

}  // namespace kelvane
