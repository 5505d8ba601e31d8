/*
 * Checks how a request tail is split into reply base name, caller, command word and request words,
 * and how the reply file names are built from the base. A table of tails with their expected
 * fields drives one parameterised test. Plain tests cover the two presence flags and the file
 * names.
 */
#include "front/request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvane {
namespace {

struct TailCase {
    const char* tail;
    const char* base;
    const char* caller;
    const char* command;
    // Holds only the words expected to be filled, at most seven; the test expects the remaining
    // slots to be empty.
    std::vector<std::string> words;
};

class ParseRequestLine : public ::testing::TestWithParam<TailCase> {};

TEST_P(ParseRequestLine, SplitsTheTailIntoItsFields) {
    const TailCase& c = GetParam();
    ParsedRequest parsed = parse_request_line(c.tail);
    EXPECT_EQ(parsed.reply_base_name, c.base);
    EXPECT_EQ(parsed.caller, c.caller);
    EXPECT_EQ(parsed.command_word, c.command);
    for (int k = 1; k <= 7; ++k) {
        // Request words count from 1 but the table's list from 0, so slot 1 is compared with
        // words[0]; {} therefore demands seven empty slots.
        std::string expected = k <= static_cast<int>(c.words.size()) ? c.words[k - 1] : "";
        EXPECT_EQ(parsed.request_words[k], expected) << "request word " << k;
    }
    // Slots 0 and 8 lie outside the used range 1 to 7. The tail with nine words shows that the
    // eighth is dropped, not stored in slot 8.
    EXPECT_TRUE(parsed.request_words[0].empty());
    EXPECT_TRUE(parsed.request_words[8].empty());
}

// Fields are taken in order, so a malformed one affects those after it. In "<N0CALL *D X" no
// bracket closes the caller, which runs to the end and leaves no command. In "X*Y*D Z" the command
// starts after the first star and loses the second, giving YD.
INSTANTIATE_TEST_SUITE_P(
    WorkedTails, ParseRequestLine,
    ::testing::Values(
        TailCase{"@U123 <N0CALL> *W RIG*.*", "U123", "N0CALL", "W", {"RIG*.*"}},
        TailCase{"@u123 [n0call] *read rig100.txt rig200.txt",
                 "U123",
                 "N0CALL",
                 "READ",
                 {"RIG100.TXT", "RIG200.TXT"}},
        TailCase{"@U123 <N0CALL> *D  A   B", "U123", "N0CALL", "D", {"A", "B"}},
        TailCase{"@U123 <N0 CALL> *D X", "U123", "N0 CALL", "D", {"X"}},
        TailCase{"@U123 <N0CALL>*D X", "U123", "N0CALL", "D", {"X"}},
        TailCase{"@ <N0CALL> *I", "", "N0CALL", "I", {}},
        TailCase{"<N0CALL> @U123 *?", "", "", "", {}},
        TailCase{"@U123 N0CALL *D X", "U123", "", "", {}},
        TailCase{"@U123 <N0CALL *D X", "U123", "N0CALL *D X", "", {}},
        TailCase{"@U123 <N0CALL> * W X", "U123", "N0CALL", "", {"W", "X"}},
        TailCase{"@U123 *D <N0CALL> X", "U123", "N0CALL", "", {}},
        TailCase{"@U123 <N0CALL> X*Y*D Z", "U123", "N0CALL", "YD", {"Z"}},
        TailCase{"@U123 <N0CALL> *D 1 2 3 4 5 6 7 8 9",
                 "U123",
                 "N0CALL",
                 "D",
                 {"1", "2", "3", "4", "5", "6", "7"}},
        TailCase{"@U123 <N0CALL]", "U123", "N0CALL", "", {}},
        TailCase{"@U123<N0CALL> *D X", "U123<N0CALL>", "", "", {}},
        TailCase{"@U@12@3 <A<B> *D X", "U123", "AB", "D", {"X"}},
        TailCase{"@U123", "U123", "", "", {}},
        // A control character inside a word is dropped and does not end it.
        TailCase{
            "@U123 <N0CALL> *D RIG\t100.TXT \x01X", "U123", "N0CALL", "D", {"RIG100.TXT", "X"}},
        // Bytes above 127 start and continue words like letters.
        TailCase{"@U123 <N0CALL> *D \xe9T\xe9", "U123", "N0CALL", "D", {"\xe9T\xe9"}}));

// The flags do not depend on the fields: the closing "@" sets has_at although the base stays
// empty.
TEST(ParseRequestLine, ReportsStarAndAtAnywhereInTheLine) {
    ParsedRequest none = parse_request_line("@U123 <N0CALL>");
    EXPECT_TRUE(none.has_at);
    EXPECT_FALSE(none.has_star);
    ParsedRequest late = parse_request_line("U123 <N0CALL> *D X@");
    EXPECT_TRUE(late.has_at);
    EXPECT_TRUE(late.has_star);
    EXPECT_EQ(late.reply_base_name, "");
}

// A tail such as "@ <N0CALL> *I" parses to an empty base, which gives LO.OUT and LO.MOR here.
TEST(ReplyFileNames, AddOutAndMorWithLoForAnEmptyBase) {
    EXPECT_EQ(reply_file_names("U123").reply_file_name, "U123.OUT");
    EXPECT_EQ(reply_file_names("U123").more_file_name, "U123.MOR");
    EXPECT_EQ(reply_file_names("").reply_file_name, "LO.OUT");
    EXPECT_EQ(reply_file_names("").more_file_name, "LO.MOR");
}

}  // namespace
}  // namespace kelvane
