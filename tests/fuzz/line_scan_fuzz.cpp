// The block-wise line scan of the index search against line reading: over
// arbitrary bytes, fed in blocks of arbitrary sizes, it must report exactly
// the lines that read_line gives and that hold the pattern (letters in either
// case; any line that is not empty for an empty pattern), and meet a long line
// exactly where read_line fails with 5.
//
// Input: a pattern length byte, two block size bytes (blocks of both sizes
// take turns), a flags byte, the pattern, then the file's bytes, in which each pair FF FF stands
// for 32,760 bytes "x", so that lines too long to read are within the fuzzer's reach.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "search/line_scan.h"
#include "services/channels.h"
#include "services/directory.h"
#include "services/failure.h"
#include "services/host.h"
#include "services/text.h"

namespace {

constexpr int channel = 3;

struct Expected {
    std::vector<std::string> lines;
    bool long_line = false;
};

Expected by_line_reading(const std::string& pattern, bool first_only) {
    Expected expected;
    std::string sought = kelvane::upper_case(pattern);
    kelvane::open_file("INDEX.IDX", channel, kelvane::OpenMode::input);
    try {
        while (!kelvane::at_end(channel)) {
            std::string line = kelvane::read_line(channel);
            bool matches = sought.empty()
                               ? !line.empty()
                               : kelvane::upper_case(line).find(sought) != std::string::npos;
            if (matches && !(first_only && !expected.lines.empty())) {
                expected.lines.push_back(line);
            }
        }
    } catch (const kelvane::Failure& failure) {
        FUZZ_CHECK(failure.number == 5, "line reading fails only on a long line");
        expected.long_line = true;
    }
    kelvane::close_file(channel);
    return expected;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4)
        return 0;
    static const std::filesystem::path directory = fuzz::scratch_directory();
    static const bool entered = [] {
        std::filesystem::current_path(directory);
        kelvane::host_forget_current_directory();
        return true;
    }();
    (void)entered;

    std::size_t pattern_size = std::min<std::size_t>(data[0] % 16, size - 4);
    std::size_t block_sizes[2] = {1u + data[1] * data[1], 1u + data[2] * 37u};
    bool first_only = data[3] & 1;
    std::string pattern(fuzz::as_text(data + 4, pattern_size));
    std::string file =
        fuzz::expand_long_lines(fuzz::as_text(data + 4 + pattern_size, size - 4 - pattern_size));
    // A long partial line is walked again for each block it grows by, so
    // tiny blocks are kept to small files.
    for (std::size_t& block_size : block_sizes)
        block_size = std::max(block_size, file.size() / 64);
    fuzz::put(directory / "INDEX.IDX", file);
    kelvane::reset_directory_cache();

    Expected expected = by_line_reading(pattern, first_only);

    std::vector<std::string> found;
    std::size_t taken = 0;
    int block = 0;
    kelvane::LineScan scan(pattern, first_only);
    auto read = [&](char* space, std::size_t room) {
        FUZZ_CHECK(room > 0, "room for more bytes");
        std::size_t count =
            std::min<std::size_t>({room, block_sizes[block++ % 2], file.size() - taken});
        std::copy(file.data() + taken, file.data() + taken + count, space);
        taken += count;
        return count;
    };
    auto take = [&](std::string_view line) {
        found.emplace_back(line);
        return true;
    };
    bool long_line = scan.scan(read, take) == kelvane::ScanEnd::long_line;
    FUZZ_CHECK(found == expected.lines, "the lines line reading matches");
    FUZZ_CHECK(long_line == expected.long_line, "a long line where line reading fails");
    return 0;
}
