// Numbered file channels onto text files. Every name given is first put
// through normalise_path and then looked up on the host (see directory.h).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

// Ctrl-Z, the byte that ends a text file: line reading stops at it, and an
// appending channel writes over it.
inline constexpr char ctrl_z = '\x1a';

enum class OpenMode {
    input,   // read text lines
    output,  // create or empty the file, then write
    append,  // create the file when missing, write at its end (after a Ctrl-Z
             // in its last 128 bytes, overwriting it)
    binary,  // read bytes
    log,     // as append, and every buffer written out is a whole record or
             // nothing: on a full disk no part of it stays behind (a log that
             // runs append records to)
};

// What opening a file does with the file named last (see file_named_last).
enum class Naming {
    record,  // the name given becomes the file named last
    keep,    // the file named last stays as it was
};

// Opens `name` on `channel` (1 to 255); `name` becomes the file named last
// first, unless `naming` keeps it. Errors: 52 channel outside 1-255 or
// empty name; 55 channel in use, or the file open on another channel (two
// channels may share a file only when both are input or binary); 64 bad name
// or a wildcard; 53 input or binary and the file does not exist; 76 a
// directory on the way does not exist; 75 access denied or not a regular
// file (a directory, pipe or device is never opened); 61 no space; 67 too
// many open files; 57 input/output error; 68 drive does not exist. Sharing is
// judged on the host file the name finds. A file created gets the upper-case
// name and the permissions that the umask leaves.
void open_file(const std::string& name, int channel, OpenMode mode, Naming naming = Naming::record);

// The name of the file most recently named to the file services, as it was
// given: opened with open_file, written with replace_file, looked for with
// file_present or measured with found_file_size. Empty until the first. The
// error record reports it.
const std::string& file_named_last();

// Makes `name` the file named last. For the file services that reach a file
// without a channel (directory.h, file_probe.h); the rooms above them name a
// file by using those services.
void name_file(std::string_view name);

// Forgets the file named last. For tests, which serve several runs in one
// process.
void forget_file_named_last();

// Writes out the channel's buffer and frees the channel; a channel that is
// not open is ignored. 61 when the disk is full (the channel is freed; a log
// channel then leaves its file as it was).
void close_file(int channel);

// close_file for every open channel. When several fail, all are still freed
// and the first failure is raised.
void close_all_files();

// Writes text (and, for write_line, CR LF) to an output or append channel.
// Writes are buffered. 52 not open; 54 input or binary channel; 61 disk full
// (the channel is closed).
void write_text(int channel, std::string_view text);
void write_line(int channel, std::string_view text);

// Writes lines that each end in CR LF already, the line that ends before
// `ends[i] - first` in `text` the i-th: what write_line of each line without
// its CR LF writes, the same writes to the file at the same lines, failures
// included, for the index search's many lines at a time. Errors as
// write_line.
void write_lines(int channel, std::string_view text, std::span<const std::uint32_t> ends,
                 std::uint32_t first = 0);

// The next line of an input channel. A line ends at CR (an LF directly after
// it is consumed too), at the end of the file or at a Ctrl-Z (the channel is
// at its end from then on). An LF not directly after a CR stays in the line,
// and so does a CR directly after such an LF. Byte 0 is dropped. 62 when
// nothing is left or the next byte is Ctrl-Z, or for an output or append
// channel; 52 not open; 54 binary channel; 5 a line longer than 32,767 bytes.
std::string read_line(int channel);

// True when an input channel has no byte left or its next byte is Ctrl-Z (a
// binary channel: no byte left). 52 not open; 54 output or append channel.
bool at_end(int channel);

// The file's size in bytes (for a writing channel, after writing out its
// buffer; for a binary channel, as it was when the file was opened). 52 not
// open.
std::int64_t file_size(int channel);

// Up to `count` bytes from the position of a binary (or input) channel; fewer
// at the end of the file. 5 count negative or above 32,767; 52 not open; 62
// output or append channel.
std::string read_bytes(int channel, int count);

// Up to `size` bytes from the position of a binary or input channel, read
// straight into `buffer` (what the channel has read ahead comes first); 0 at
// the end of the file. For the searches, which scan whole files in large
// blocks. 52 not open; 62 output or append channel.
std::size_t read_block(int channel, char* buffer, std::size_t size);

// The lowest channel number, from 1 up, that is not open. 67 when all are.
int free_channel();

// True when a file that `name` resolves to is open on any channel. Used by
// delete_files for error 55.
bool is_open_anywhere(const std::string& host_path);

// The host paths of the files open on any channel: is_open_anywhere for a
// search that asks it of thousands of files while it opens none itself.
std::vector<std::string> open_host_paths();

}  // namespace kelvane
