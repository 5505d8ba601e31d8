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

#include "services/content_search.h"
#include "services/text.h"

namespace kelvane {

namespace {

constexpr char cr = '\r';
constexpr char lf = '\n';
constexpr char ctrl_z = '\x1a';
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
constexpr std::size_t page = 4096;
constexpr std::size_t capacity = carry_limit + block_bytes + 2 * page;
std::vector<char> storage;
char* base = nullptr;   // the first page boundary in storage
std::size_t held = 0;   // bytes held from `bytes` on
std::size_t carry = 0;  // where the partial line to carry over begins
FoldedNeedle needle;
bool every_line = false;  // an empty pattern: any line that is not empty
bool first_only = false;
bool found_one = false;
bool ended = false;
bool long_line = false;
std::vector<std::string_view> lines;

// The bytes of the complete lines being searched, and how far their lengths
// are known to be within the limit (always the start of a line).
char* bytes = nullptr;
std::size_t complete = 0;
std::size_t checked = 0;

bool is_terminator(std::size_t at) {
    return bytes[at] == cr &&
           !(at >= 1 && bytes[at - 1] == lf && !(at >= 2 && bytes[at - 2] == cr));
}

// The start of the line after the one ended by the CR at `at`.
std::size_t after_terminator(std::size_t at) {
    return at + 1 < complete && bytes[at + 1] == lf ? at + 2 : at + 1;
}

std::size_t first_terminator(std::size_t from) {
    while (from < complete) {
        const void* found = std::memchr(bytes + from, cr, complete - from);
        if (found == nullptr)
            return npos;
        std::size_t at = static_cast<std::size_t>(static_cast<const char*>(found) - bytes);
        if (is_terminator(at))
            return at;
        from = at + 1;
    }
    return npos;
}

// The last line end in [from, to); lines are short, so the walk back is too.
std::size_t last_terminator(std::size_t from, std::size_t to) {
    while (to > from) {
        --to;
        if (bytes[to] == cr && is_terminator(to))
            return to;
    }
    return npos;
}

// Checks the length of every line that starts before `limit`; false, with
// long_line set, at the first one that is too long.
bool lines_short_before(std::size_t limit) {
    while (checked < limit) {
        if (complete - checked <= max_text) {
            checked = complete;
            return true;
        }
        std::size_t end = last_terminator(checked, checked + max_text + 1);
        if (end == npos) {
            long_line = true;
            return false;
        }
        checked = after_terminator(end);
    }
    return true;
}

void take_line(std::size_t start, std::size_t length) {
    lines.emplace_back(bytes + start, length);
    found_one = true;
}

void locate_by_candidates() {
    std::string_view block(bytes, complete);
    std::size_t length = needle.upper.size();
    std::size_t at = 0;  // the start of a line
    while (at < complete && !(first_only && found_one)) {
        std::size_t start = at;
        std::size_t candidate = at;
        if (every_line) {
            if (is_terminator(at)) {  // an empty line
                at = after_terminator(at);
                continue;
            }
        } else {
            candidate = find_folded(block, needle, at);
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
            end = complete;
        if (!lines_short_before(start + 1))
            return;
        if (candidate + length <= end)
            take_line(start, end - start);
        at = end == complete ? complete : after_terminator(end);
    }
    lines_short_before(complete);
}

void locate_line_by_line() {
    std::size_t at = 0;
    while (at < complete) {
        std::size_t end = first_terminator(at);
        if (end == npos)
            end = complete;
        // The zeros are squeezed out in place; the line end and the bytes
        // after it, which decide the next line ends, stay as they were.
        char* line = bytes + at;
        std::size_t length =
            static_cast<std::size_t>(std::remove(line, line + (end - at), '\0') - line);
        if (length > max_text) {
            long_line = true;
            return;
        }
        if (!(first_only && found_one)) {
            std::string_view text(line, length);
            if (every_line ? length > 0 : find_folded(text, needle) != npos)
                take_line(at, length);
        }
        at = end == complete ? complete : after_terminator(end);
    }
}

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

void start_line_scan(std::string_view pattern, bool first) {
    needle = fold_needle(pattern);
    every_line = pattern.empty();
    first_only = first;
    found_one = false;
    ended = false;
    long_line = false;
    held = 0;
    carry = 0;
    lines.clear();
}

char* line_scan_room(std::size_t& room) {
    lines.clear();
    if (base == nullptr) {
        storage.resize(capacity + page);
        auto address = reinterpret_cast<std::uintptr_t>(storage.data());
        base = storage.data() + (page - address % page) % page;
        bytes = base;
    }
    std::size_t kept = held - carry;
    if (kept > carry_limit)
        kept = squeeze_zero_runs(bytes + carry, kept);
    // The carried bytes end on a page boundary, where the next block, read
    // in whole pages from the start of the file, begins.
    char* start = base + (page - kept % page) % page;
    std::memmove(start, bytes + carry, kept);
    bytes = start;
    held = kept;
    carry = 0;
    room = (base + capacity - (bytes + held)) / page * page;
    return bytes + held;
}

void scan_bytes(std::size_t count) {
    lines.clear();
    if (ended)
        return;
    std::size_t fresh = held;
    held += count;
    bool at_end = count == 0;
    if (!at_end) {
        // The carried bytes hold no Ctrl-Z, or the file would have ended.
        const void* stop = std::memchr(bytes + fresh, ctrl_z, count);
        if (stop != nullptr) {
            held = static_cast<std::size_t>(static_cast<const char*>(stop) - bytes);
            at_end = true;
        }
    }
    complete = held;
    if (!at_end) {
        // A CR in the last byte may yet have its LF in the next block.
        std::size_t end = held >= 2 ? last_terminator(0, held - 1) : npos;
        complete = end == npos ? 0 : after_terminator(end);
    }
    checked = 0;
    if (complete > 0) {
        if (std::memchr(bytes, '\0', complete) != nullptr) {
            locate_line_by_line();
        } else {
            locate_by_candidates();
        }
    }
    if (!long_line && !at_end && held - complete > max_text) {
        // The partial line is already too long when its bytes, less zeros
        // and a line end in the last byte, pass the limit.
        std::size_t content =
            held - complete -
            static_cast<std::size_t>(std::count(bytes + complete, bytes + held, '\0'));
        if (is_terminator(held - 1))
            --content;
        long_line = content > max_text;
    }
    carry = complete;
    ended = at_end || long_line;
}

const std::vector<std::string_view>& scanned_lines() {
    return lines;
}

bool scan_met_long_line() {
    return long_line;
}

bool scan_ended() {
    return ended;
}

}  // namespace kelvane
