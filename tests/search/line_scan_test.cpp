// The block-wise line scan against line reading done byte by byte, on random
// files fed to it in blocks of random sizes.
#include "search/line_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace kelvane {
namespace {

constexpr std::size_t longest_line = 32767;

struct Outcome {
    std::vector<std::string> lines;
    bool long_line = false;
    bool operator==(const Outcome&) const = default;
};

std::string upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// Line reading as the channels do it, one byte at a time: read_line until
// at_end, each line tested on its own.
Outcome read_line_by_line(const std::string& file, const std::string& pattern, bool first_only) {
    Outcome outcome;
    std::size_t end = std::min(file.find('\x1a'), file.size());
    std::size_t at = 0;
    while (at < end) {
        std::string line;
        bool after_cr = false;
        bool after_lone_lf = false;
        while (at < end) {
            char c = file[at++];
            bool is_cr = c == '\r';
            bool lone_lf = c == '\n' && !after_cr;
            if (is_cr && !after_lone_lf) {
                if (at < end && file[at] == '\n')
                    ++at;
                break;
            }
            if (c != '\0') {
                if (line.size() == longest_line) {
                    outcome.long_line = true;
                    return outcome;
                }
                line += c;
            }
            after_cr = is_cr;
            after_lone_lf = lone_lf;
        }
        bool matches =
            pattern.empty() ? !line.empty() : upper(line).find(upper(pattern)) != std::string::npos;
        if (matches && !(first_only && !outcome.lines.empty()))
            outcome.lines.push_back(line);
    }
    return outcome;
}

// The scan fed the file in blocks whose sizes `block_size(room)` chooses.
template <typename BlockSize>
Outcome scan_in_blocks(const std::string& file, const std::string& pattern, bool first_only,
                       BlockSize block_size) {
    Outcome outcome;
    LineScan scan(pattern, first_only);
    std::size_t at = 0;
    auto read = [&](char* space, std::size_t room) {
        std::size_t count = std::min({room, file.size() - at, block_size(at)});
        std::memcpy(space, file.data() + at, count);
        at += count;
        return count;
    };
    auto take = [&](std::string_view line) {
        outcome.lines.emplace_back(line);
        return true;
    };
    outcome.long_line = scan.scan(read, take) == ScanEnd::long_line;
    return outcome;
}

Outcome scan_in_blocks(const std::string& file, const std::string& pattern, bool first_only,
                       std::mt19937& random, std::size_t largest_block) {
    std::uniform_int_distribution<std::size_t> block(1, largest_block);
    return scan_in_blocks(file, pattern, first_only, [&](std::size_t) { return block(random); });
}

// Bytes drawn from a small alphabet rich in the pattern's letters and in the
// bytes that decide where lines end.
std::string random_bytes(std::mt19937& random, std::size_t size, const std::string& alphabet) {
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string bytes(size, ' ');
    for (char& c : bytes)
        c = alphabet[pick(random)];
    return bytes;
}

const std::string patterns[] = {"RIG", "g", "IG R", "\nR", "R\r", "rig\nRIG", ""};

TEST(LineScan, FindsTheLinesThatLineReadingFindsInShortRandomFiles) {
    std::mt19937 random(1994);
    const std::string alphabet = std::string("rigRIG  x\r\r\n\n\0", 14) + "\x1a";
    std::uniform_int_distribution<std::size_t> size(0, 400);
    for (int round = 0; round < 3000; ++round) {
        std::string file =
            random_bytes(random, size(random), round % 3 == 0 ? alphabet : alphabet.substr(0, 13));
        for (const std::string& pattern : patterns) {
            for (bool first_only : {false, true}) {
                Outcome expected = read_line_by_line(file, pattern, first_only);
                ASSERT_EQ(scan_in_blocks(file, pattern, first_only, random, 1 + round % 64),
                          expected)
                    << "round " << round << ", pattern '" << pattern << "'";
            }
        }
    }
}

// Index files as they mostly are: many short CR LF lines, here and there a
// lone LF, a stray CR or a byte 0, searched in blocks of up to a megabyte.
TEST(LineScan, FindsTheLinesThatLineReadingFindsInLargeIndexFiles) {
    std::mt19937 random(73);
    std::uniform_int_distribution<int> length(0, 90);
    std::uniform_int_distribution<int> oddity(0, 400);
    for (int round = 0; round < 12; ++round) {
        std::string file;
        while (file.size() < 600000) {
            std::string line = random_bytes(random, static_cast<std::size_t>(length(random)),
                                            "abcdefghirgRIG 0123456789-");
            int odd = oddity(random);
            if (odd == 0)
                line += '\n';
            if (odd == 1)
                line += "\n\r";
            if (odd == 2 && round % 2 == 0)
                line.insert(line.size() / 2, 1, '\0');
            if (odd == 3)
                line += '\r';
            file += line + "\r\n";
        }
        for (const std::string& pattern : patterns) {
            Outcome expected = read_line_by_line(file, pattern, round % 4 == 3);
            ASSERT_EQ(scan_in_blocks(file, pattern, round % 4 == 3, random, 1 << 20), expected)
                << "round " << round << ", pattern '" << pattern << "'";
        }
    }
}

// Lines about the longest that line reading takes, with the zeros that do
// not count towards it, before and after lines that match.
TEST(LineScan, FailsAtTheSameLongLineAsLineReading) {
    std::mt19937 random(5);
    std::uniform_int_distribution<int> around(-2, 2);
    std::uniform_int_distribution<int> zeros(0, 3);
    for (int round = 0; round < 120; ++round) {
        std::string file = "RIG one\r\nno\r\n";
        for (int line = 0; line < 3; ++line) {
            std::string text(longest_line + static_cast<std::size_t>(around(random)), 'x');
            if (line == 1)
                text.replace(100, 3, "rig");
            for (int z = zeros(random); z > 0; --z) {
                text.insert(std::uniform_int_distribution<std::size_t>(0, text.size())(random), 1,
                            '\0');
            }
            file += text + (round % 5 == 0 ? "\n" : "\r\n") + "RIG after\r\n";
        }
        if (round % 3 == 0)
            file.pop_back();  // ends in a CR alone
        for (const std::string& pattern : {std::string("RIG"), std::string()}) {
            Outcome expected = read_line_by_line(file, pattern, false);
            std::size_t largest = round % 2 == 0 ? 1 << 20 : 7000;
            ASSERT_EQ(scan_in_blocks(file, pattern, false, random, largest), expected)
                << "round " << round;
        }
    }
}

// A block that ends just after the CR of a line of the greatest length: the
// LF that may follow is not read yet, and the line is not too long.
TEST(LineScan, LongestLineWhoseEndIsSplitFromItsLfIsNoFailure) {
    std::string longest(longest_line, 'x');
    for (const std::string& file : {longest + "\r\nRIG\r\n", longest + "\rRIG\r\n",
                                    std::string(1, '\0') + longest + "\r\nRIG\r\n"}) {
        Outcome expected = read_line_by_line(file, "RIG", false);
        ASSERT_FALSE(expected.long_line);
        for (std::size_t first_block : {file.find('\r') + 1, file.find('\r')}) {
            Outcome outcome = scan_in_blocks(file, "RIG", false, [&](std::size_t at) {
                return at == 0 ? first_block : file.size() - at;
            });
            EXPECT_EQ(outcome, expected) << first_block;
        }
    }
}

}  // namespace
}  // namespace kelvane
