// Locating matching lines block by block. See line_scan.h.
//
// The buffer always begins at the start of a line: the partial line that one
// block leaves over is carried to the front before the next block is read in
// behind it. Where a line ends is decided on the raw bytes alone: a CR ends
// its line unless the byte before it is an LF that has no CR before it. Both
// neighbours are judged on the file's bytes (a byte 0 between an LF and a CR
// keeps them apart), so the rule holds in every block without any state, and
// the byte before the first one of the buffer never matters: the line before
// ended there, so it was no lone LF.
//
// A block without byte 0 is searched whole by the fast finder, and only the
// lines around its candidates are looked at; the lengths of all other lines
// are checked by jumps of 32,767 bytes. A block that holds a byte 0 is read
// line by line, dropping the zeros, since a text may match across them.
#include "search/line_scan.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "services/channels.h"
#include "services/text.h"

namespace kelvane {

namespace {

constexpr char cr = '\r';
constexpr char lf = '\n';
constexpr std::size_t npos = std::string_view::npos;

// Large enough to make reading cheap, small enough that a block read in is
// still in the processor's cache when it is searched.
constexpr std::size_t block_bytes = 256 * 1024;
// A carried partial line holds at most max_text bytes but its zeros; runs of
// zeros are squeezed once it grows past this.
constexpr std::size_t carry_limit = 2 * max_text + 2;

// The buffer is aligned to a page, and each block is read to an address at
// the same offset in its page as the block has in the file: the host copies
// a page into memory a few bytes past that offset several times slower.
constexpr std::size_t page = page_size;
constexpr std::size_t capacity = carry_limit + block_bytes + 2 * page;

// Squeezes each run of zeros in the carried bytes to a single zero: the
// content is the same, and a zero still stands between its neighbours.
std::size_t squeeze_zero_runs(char* from, std::size_t count) {
    char* out = from;
    for (std::size_t i = 0; i < count; ++i) {
        if (from[i] == '\0' && out != from && out[-1] == '\0')
            continue;
        *out++ = from[i];
    }
    return static_cast<std::size_t>(out - from);
}

}  // namespace

LineScan::LineScan(std::string_view pattern, bool first_only)
    : needle_(fold_needle(pattern)),
      every_line_(pattern.empty()),
      first_only_(first_only),
      base_(storage_.reserve(capacity)) {
    bytes_ = base_;
}

LineScan::~LineScan() = default;

void LineScan::start_file() {
    bytes_ = base_;
    held_ = 0;
    carry_ = 0;
    zero_at_ = npos;
    found_one_ = false;
    ended_ = false;
    long_line_ = false;
    lines_.clear();
}

bool LineScan::is_terminator(std::size_t at) const {
    return bytes_[at] == cr &&
           !(at >= 1 && bytes_[at - 1] == lf && !(at >= 2 && bytes_[at - 2] == cr));
}

// The start of the line after the one ended by the CR at `at`.
std::size_t LineScan::after_terminator(std::size_t at) const {
    return at + 1 < complete_ && bytes_[at + 1] == lf ? at + 2 : at + 1;
}

std::size_t LineScan::first_terminator(std::size_t from) const {
    while (from < complete_) {
        const void* found = std::memchr(bytes_ + from, cr, complete_ - from);
        if (found == nullptr)
            return npos;
        std::size_t at = static_cast<std::size_t>(static_cast<const char*>(found) - bytes_);
        if (is_terminator(at))
            return at;
        from = at + 1;
    }
    return npos;
}

// The last line end in [from, to), found a CR at a time with the library's
// vectorised backward search.
std::size_t LineScan::last_terminator(std::size_t from, std::size_t to) const {
    while (to > from) {
        const void* found = ::memrchr(bytes_ + from, cr, to - from);
        if (found == nullptr)
            return npos;
        to = static_cast<std::size_t>(static_cast<const char*>(found) - bytes_);
        if (is_terminator(to))
            return to;
    }
    return npos;
}

// Checks the length of every line that starts before `limit`; false, with
// long_line_ set, at the first one that is too long.
bool LineScan::lines_short_before(std::size_t limit) {
    while (checked_ < limit) {
        if (complete_ - checked_ <= max_text) {
            checked_ = complete_;
            return true;
        }
        std::size_t end = last_terminator(checked_, checked_ + max_text + 1);
        if (end == npos) {
            long_line_ = true;
            return false;
        }
        checked_ = after_terminator(end);
    }
    return true;
}

void LineScan::take_line(std::size_t start, std::size_t length) {
    lines_.emplace_back(bytes_ + start, length);
    found_one_ = true;
}

void LineScan::locate_by_candidates() {
    std::string_view block(bytes_, complete_);
    std::size_t length = needle_.upper.size();
    std::size_t at = 0;  // the start of a line
    while (at < complete_ && !(first_only_ && found_one_)) {
        std::size_t start = at;
        std::size_t candidate = at;
        if (every_line_) {
            if (is_terminator(at)) {  // an empty line
                at = after_terminator(at);
                continue;
            }
        } else {
            candidate = find_folded(block, needle_, at);
            if (candidate == npos)
                break;
            std::size_t before = last_terminator(at, candidate);
            if (before != npos)
                start = after_terminator(before);
            if (candidate < start) {  // on the LF taken with a line end
                at = start;
                continue;
            }
        }
        std::size_t end = first_terminator(candidate);
        if (end == npos)
            end = complete_;
        if (!lines_short_before(start + 1))
            return;
        if (candidate + length <= end)
            take_line(start, end - start);
        at = end == complete_ ? complete_ : after_terminator(end);
    }
    lines_short_before(complete_);
}

void LineScan::locate_line_by_line() {
    std::size_t at = 0;
    while (at < complete_) {
        std::size_t end = first_terminator(at);
        if (end == npos)
            end = complete_;
        // The zeros are squeezed out in place; the line end and the bytes
        // after it, which decide the next line ends, stay as they were.
        char* line = bytes_ + at;
        std::size_t length =
            static_cast<std::size_t>(std::remove(line, line + (end - at), '\0') - line);
        if (length > max_text) {
            long_line_ = true;
            return;
        }
        if (!(first_only_ && found_one_)) {
            std::string_view text(line, length);
            if (every_line_ ? length > 0 : find_folded(text, needle_) != npos)
                take_line(at, length);
        }
        at = end == complete_ ? complete_ : after_terminator(end);
    }
}

// Where the next block goes: the partial line left over is moved to the front
// first, so that it ends on a page boundary.
char* LineScan::room_for_block(std::size_t& room) {
    lines_.clear();
    std::size_t kept = held_ - carry_;
    if (kept > carry_limit)
        kept = squeeze_zero_runs(bytes_ + carry_, kept);
    // The carried bytes end on a page boundary, where the next block, read
    // in whole pages from the start of the file, begins.
    char* start = base_ + (page - kept % page) % page;
    std::memmove(start, bytes_ + carry_, kept);
    bytes_ = start;
    held_ = kept;
    carry_ = 0;
    // Bytes without a zero leave none over.
    if (zero_at_ != npos) {
        const void* zero = std::memchr(bytes_, '\0', held_);
        zero_at_ = zero == nullptr
                       ? npos
                       : static_cast<std::size_t>(static_cast<const char*>(zero) - bytes_);
    }
    room = (base_ + capacity - (bytes_ + held_)) / page * page;
    return bytes_ + held_;
}

// Takes `count` bytes put at the room, 0 at the end of the file, and locates
// the matching lines that they complete.
void LineScan::take_block(std::size_t count) {
    lines_.clear();
    if (ended_)
        return;
    std::size_t fresh = held_;
    held_ += count;
    bool at_end = count == 0;
    if (!at_end) {
        // One pass finds the first byte 0 or Ctrl-Z of the fresh bytes; the
        // carried ones hold no Ctrl-Z, or the file would have ended. Only
        // after a byte 0 is the rest looked at again for a Ctrl-Z.
        std::string_view block(bytes_, held_);
        std::size_t stop = find_either_byte(block, '\0', ctrl_z, fresh);
        if (stop != npos && bytes_[stop] == '\0') {
            zero_at_ = std::min(zero_at_, stop);
            stop = block.find(ctrl_z, stop + 1);
        }
        if (stop != npos) {
            held_ = stop;
            at_end = true;
        }
    }
    complete_ = held_;
    if (!at_end) {
        // A CR in the last byte may yet have its LF in the next block.
        std::size_t end = held_ >= 2 ? last_terminator(0, held_ - 1) : npos;
        complete_ = end == npos ? 0 : after_terminator(end);
    }
    checked_ = 0;
    if (complete_ > 0) {
        if (zero_at_ < complete_) {
            locate_line_by_line();
        } else {
            locate_by_candidates();
        }
    }
    if (!long_line_ && !at_end && held_ - complete_ > max_text) {
        // The partial line is already too long when its bytes, less zeros
        // and a line end in the last byte, pass the limit.
        std::size_t content =
            held_ - complete_ -
            static_cast<std::size_t>(std::count(bytes_ + complete_, bytes_ + held_, '\0'));
        if (is_terminator(held_ - 1))
            --content;
        long_line_ = content > max_text;
    }
    carry_ = complete_;
    ended_ = at_end || long_line_;
    if (zero_at_ < complete_)
        zero_at_ = 0;  // zeros the carried bytes may hold are sought when they are moved
}

}  // namespace kelvane
