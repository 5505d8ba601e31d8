// Locating the lines of a text file that hold a text, a large block of the
// file at a time, so that an index search over hundreds of megabytes of index
// lines looks at each byte only where the fast finder stops.
//
// The lines are exactly those that line reading gives, one read_line after
// another until at_end: a line ends at a CR (an LF directly after it is taken
// with it) unless that CR directly follows a lone LF; byte 0 is dropped; a
// Ctrl-Z ends the file; and a line longer than 32,767 bytes is where line
// reading fails, after every line before it.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "services/content_search.h"
#include "services/page_buffer.h"

namespace kelvane {

// How the scan of one file ended.
enum class ScanEnd {
    file_end,   // its end or a Ctrl-Z: every line was looked at
    long_line,  // a line longer than 32,767 bytes, where line reading fails
                // after the lines taken before it
    stopped,    // the taker of the lines asked for no more
};

// The scan of files for one text, holding its block buffer (about 330 KB) for
// file after file. One thread uses it at a time.
class LineScan {
  public:
    // Lines that hold `pattern`, letters in either case; an empty pattern
    // finds every line that is not empty. With `first_only` only the first
    // matching line of a file is taken, but the lengths of the lines after it
    // are still looked at.
    LineScan(std::string_view pattern, bool first_only);
    LineScan(const LineScan&) = delete;
    LineScan& operator=(const LineScan&) = delete;
    ~LineScan();

    // Scans one file from its start. `read(space, room)` puts up to `room`
    // bytes of the file at `space` and gives their count, 0 at the end of the
    // file (a failure it raises ends the scan); `take(line)` gets each matching
    // line in file order, valid only during the call, and returns false to
    // stop the scan.
    template <typename Read, typename Take>
    ScanEnd scan(Read&& read, Take&& take) {
        start_file();
        for (;;) {
            std::size_t room = 0;
            char* space = room_for_block(room);
            take_block(read(space, room));
            for (std::string_view line : lines_) {
                if (!take(line))
                    return ScanEnd::stopped;
            }
            if (long_line_)
                return ScanEnd::long_line;
            if (ended_)
                return ScanEnd::file_end;
        }
    }

  private:
    void start_file();
    char* room_for_block(std::size_t& room);
    void take_block(std::size_t count);
    bool is_terminator(std::size_t at) const;
    std::size_t after_terminator(std::size_t at) const;
    std::size_t first_terminator(std::size_t from) const;
    std::size_t last_terminator(std::size_t from, std::size_t to) const;
    bool lines_short_before(std::size_t limit);
    void take_line(std::size_t start, std::size_t length);
    void locate_by_candidates();
    void locate_line_by_line();

    FoldedNeedle needle_;
    bool every_line_;  // an empty pattern: any line that is not empty
    bool first_only_;
    PageBuffer storage_;
    char* base_;  // where storage_ starts
    // The bytes held, from bytes_ on: the lines being searched, and after the
    // last complete one the partial line that is carried to the next block.
    char* bytes_ = nullptr;
    std::size_t held_ = 0;
    std::size_t carry_ = 0;     // where the partial line to carry over begins
    std::size_t complete_ = 0;  // the end of the complete lines
    std::size_t checked_ = 0;   // how far line lengths are known to be within the limit
    std::size_t zero_at_ = std::string_view::npos;  // the first byte 0 held, if any
    bool found_one_ = false;
    bool ended_ = false;
    bool long_line_ = false;
    std::vector<std::string_view> lines_;  // the matching lines of the block
};

}  // namespace kelvane
