/*
 * Exercises the text functions with literal inputs, either as single expectations or as tables of
 * cases walked by a loop. The tests share no changing state and can run in any order. Failures are
 * checked through raised_number, which turns a thrown Failure into its number so that a table can
 * compare it. The length limit is probed from both sides: results of exactly 32767 bytes must
 * succeed, and 32768 must raise error 5.
 */
#include "services/text.h"

#include <gtest/gtest.h>

#include <string>

#include "services/failure.h"

namespace kelvane {
namespace {

// Reduces a comparison result to -1, 0 or 1, so the tests rely on the sign of compare_text and not
// on its size.
int sign(int value) {
    return (value > 0) - (value < 0);
}

// Takes a plain function pointer, so a lambda passed here can't capture anything. A result of 0
// means that no Failure was raised; an exception of another type passes through to the test
// framework.
int raised_number(void (*operation)()) {
    try {
        operation();
    } catch (const Failure& failure) {
        return failure.number;
    }
    return 0;
}

TEST(CompareText, OrdersByUnsignedBytesThenLength) {
    struct Case {
        std::string a, b;
        int expected;
    };
    // Texts with a zero byte are built with an explicit length, since a bare literal would end at
    // that byte and the last two cases would lose their point.
    const Case cases[] = {
        {"", "", 0},
        {"", "A", -1},
        {"A", "", 1},
        {"ABC", "ABC", 0},
        {"ABC", "ABCD", -1},  // a shorter common prefix is less
        {"ABD", "ABCD", 1},   // the first different byte decides before the length
        {"a", "Z", 1},        // case counts
        {"\x80", "\x7f", 1},  // bytes are unsigned
        {std::string("A\0B", 3), std::string("A\0C", 3), -1},
        {std::string("A\0", 2), "A", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sign(compare_text(c.a, c.b)), c.expected)
            << '"' << c.a << "\" vs \"" << c.b << '"';
    }
}

TEST(TextCase, UpperCaseChangesOnlyAsciiSmallLetters) {
    // The characters { ` @ sit directly beside the ASCII letter ranges, so a range check that is
    // off by one shows here.
    EXPECT_EQ(upper_case("abz AZ {`@} 09\xe4\xff"), "ABZ AZ {`@} 09\xe4\xff");
    EXPECT_EQ(upper_case(std::string("a\0b", 3)), std::string("A\0B", 3));
}

TEST(TextTrim, RemovesBlanksButNotTabs) {
    EXPECT_EQ(trim_left("  \tA B  "), "\tA B  ");
    EXPECT_EQ(trim_right("  A B\t  "), "  A B\t");
    EXPECT_EQ(trim_left("    "), "");
    EXPECT_EQ(trim_right("    "), "");
    EXPECT_EQ(trim_left(""), "");
}

TEST(FindText, PositionsCountFromOneAndEmptyCasesFollowTheRules) {
    struct Case {
        const char* text;
        const char* sought;
        int expected;
    };
    // An empty sought text is found at 1 in "ABC" but gives 0 in an empty text, where there is no
    // position 1.
    const Case cases[] = {
        {"ABC", "", 1},  {"", "", 0},        {"", "A", 0},    {"ABC", "A", 1},
        {"ABC", "C", 3}, {"ABCBC", "BC", 2}, {"ABC", "c", 0}, {"ABC", "ABCD", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(find_text(c.text, c.sought), c.expected) << c.text << " / " << c.sought;
    }
}

TEST(TextSlices, TakeWhatTheTextHas) {
    EXPECT_EQ(left_text("ABC", 2), "AB");
    EXPECT_EQ(left_text("ABC", 9), "ABC");
    EXPECT_EQ(left_text("ABC", 0), "");
    EXPECT_EQ(right_text("ABC", 2), "BC");
    EXPECT_EQ(right_text("ABC", 9), "ABC");
    EXPECT_EQ(right_text("ABC", 0), "");
    EXPECT_EQ(mid_text("ABCDE", 2, 3), "BCD");
    EXPECT_EQ(mid_text("ABCDE", 4, 9), "DE");
    EXPECT_EQ(mid_text("ABC", 4, 1), "");
    // A start beyond the end gives an empty text, not an error, even when start and count are both
    // at 32767 and their sum no longer fits in 16 bits.
    EXPECT_EQ(mid_text("ABC", 32767, 32767), "");
    EXPECT_EQ(mid_text("ABC", 3, 0), "");
}

TEST(TextMaking, BlanksAndCharacters) {
    EXPECT_EQ(blanks(0), "");
    EXPECT_EQ(blanks(3), "   ");
    EXPECT_EQ(blanks(32767).size(), max_text);
    EXPECT_EQ(char_text(0), std::string(1, '\0'));
    EXPECT_EQ(char_text(255), "\xff");
}

TEST(TextJoin, JoinsUpToTheLimit) {
    EXPECT_EQ(join_text("AB", "CD"), "ABCD");
    // 16384 + 16383 is 32767, exactly max_text; the list below reaches the same total as 16384 + 0
    // + 16382 + 1.
    std::string half(16384, 'x');
    EXPECT_EQ(join_text(half, std::string(16383, 'y')).size(), max_text);
    EXPECT_EQ(join_text({"A", "", "BC", "D"}), "ABCD");
    EXPECT_EQ(join_text({half, "", std::string(16382, 'y'), "z"}).size(), max_text);
}

TEST(TextErrors, OutOfRangeArgumentsRaiseIllegalFunctionCall) {
    struct Case {
        const char* what;
        void (*operation)();
    };
    // Static so that the lambdas below can use it without a capture, which would stop them
    // converting to function pointers.
    static const std::string half(16384, 'x');
    const Case cases[] = {
        {"left_text n<0", [] { left_text("ABC", -1); }},
        {"right_text n<0", [] { right_text("ABC", -1); }},
        {"mid_text start 0", [] { mid_text("ABC", 0, 1); }},
        {"mid_text n<0", [] { mid_text("ABC", 1, -1); }},
        {"blanks n<0", [] { blanks(-1); }},
        {"blanks too long", [] { blanks(32768); }},
        {"char_text -1", [] { char_text(-1); }},
        {"char_text 256", [] { char_text(256); }},
        {"join too long", [] { join_text(half, half); }},
        {"join of parts too long",
         [] {
             // The first three parts make 32767 bytes and still fit; the final "z" brings the
             // total to 32768.
             join_text({half, "", std::string(16383, 'y'), "z"});
         }},
    };
    for (const Case& c : cases)
        EXPECT_EQ(raised_number(c.operation), 5) << c.what;
}

// The names made from hashes (lock files, forwarded callers' reply files,
// the adapter's notice memory) stay the same from one build to the next.
TEST(Text, HashIsTheSameEverywhere) {
    // The expected hashes are written out and not computed, so a change in the algorithm fails
    // here.
    struct Case {
        const char* text;
        std::uint64_t hash;
    };
    for (const Case& c : {Case{"", 0xcbf29ce484222325u}, Case{"a", 0xaf63dc4c8601ec8cu},
                          Case{"foobar", 0x85944171f73967e8u}})
        EXPECT_EQ(text_hash(c.text), c.hash) << c.text;
}

}  // namespace
}  // namespace kelvane
