// Line mode: typed lines and the end of a session.
#include "adapter/line_mode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scratch.h"

namespace kelvane {
namespace {

using Lines = std::vector<std::string>;

// The lines typed, the input given in chunks of `chunk` bytes.
Lines typed_lines(const std::string& input, std::size_t chunk) {
    // The state lives outside the loop, so a line or a CR LF pair split between two chunks carries
    // on in the next call.
    TypedLines typed;
    Lines lines;
    for (std::size_t at = 0; at < input.size(); at += chunk) {
        for (std::string& line : take_typed_lines(typed, std::string_view(input).substr(at, chunk)))
            lines.push_back(line);
    }
    // What follows the last line end comes out only here. An empty rest adds no line, while empty
    // lines ended by the input itself are kept.
    std::string last = last_typed_line(typed);
    if (!last.empty())
        lines.push_back(last);
    return lines;
}

TEST(TypedLines, EndAtCrLfOrCrLfInAnyChunking) {
    const std::string input = "READ X\rNEXT\nW A*\r\n\r\nI";
    // Chunks of 1 split every CR LF pair; 100 takes the whole input of 21 bytes at once.
    for (std::size_t chunk : {1u, 2u, 3u, 7u, 100u}) {
        EXPECT_EQ(typed_lines(input, chunk), (Lines{"READ X", "NEXT", "W A*", "", "I"}))
            << "chunk " << chunk;
    }
}

TEST(TypedLines, ALongLineIsCutAndItsRestDropped) {
    // The 500 bytes beyond the limit span several chunks of 64, so the dropping has to last across
    // calls until the CR; NEXT must then arrive whole.
    std::string input = std::string(max_typed_line + 500, 'A') + "\rNEXT\r";
    EXPECT_EQ(typed_lines(input, 64), (Lines{std::string(max_typed_line, 'A'), "NEXT"}));
}

TEST(EndsSession, OnByeWordsAlone) {
    for (const char* line : {"B", "bye", " Bye ", "q", "QUIT", "\tquit"})
        EXPECT_TRUE(ends_session(line)) << line;
    for (const char* line : {"", "BYE NOW", "READ B", "BYEBYE"})
        EXPECT_FALSE(ends_session(line)) << line;
}

TEST(AsksForNothing, LinesOfControlKeysAlone) {
    for (const char* line : {"", "  \t", "\x03", "\x03\x03 ", "\x1b[A", "\x1b[1;5C\x1b[D", "\x1bOB",
                             "\x1b", "\x1bx", "\x7f\x08", "\x1b[12"}) {
        EXPECT_TRUE(asks_for_nothing(line)) << scratch::printable(line);
    }
    // The arrow sequence ends at its letter: "\x1b[AREAD X" leaves "READ X", which is a request.
    for (const char* line : {"I", "\x03I", "\x1b[AREAD X", "\x1bOBN", " ?", "\xe9"})
        EXPECT_FALSE(asks_for_nothing(line)) << scratch::printable(line);
}

TEST(LineEnd, NamedOnly) {
    EXPECT_EQ(line_end_named("cr"), "\r");
    EXPECT_EQ(line_end_named("lf"), "\n");
    EXPECT_EQ(line_end_named("crlf"), "\r\n");
    EXPECT_EQ(line_end_named("CRLF"), "");
}

}  // namespace
}  // namespace kelvane
