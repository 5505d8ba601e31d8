#include "services/numbers.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "services/failure.h"

namespace kelvane {
namespace {

TEST(NumberText, WholeNumbersHaveASignPlace) {
    EXPECT_EQ(number_text(53), " 53");
    EXPECT_EQ(number_text(0), " 0");
    EXPECT_EQ(number_text(-7), "-7");
    EXPECT_EQ(number_text(std::numeric_limits<int>::min()), "-2147483648");
    EXPECT_EQ(number_text(std::int64_t{2147483648}), " 2147483648");
    EXPECT_EQ(number_text(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
}

TEST(NumberText, SinglePrecisionForms) {
    struct Case {
        float value;
        const char* expected;
    };
    const Case cases[] = {
        {0.0f, " 0"},
        {-0.0f, " 0"},
        {12.0f, " 12"},
        {-7.0f, "-7"},
        {12.5f, " 12.5"},
        {0.5f, " .5"},
        {-0.25f, "-.25"},
        {0.1f, " .1"},  // rounded to 7 digits before trailing zeros go
        {1.0f / 3.0f, " .3333333"},
        {2.0f / 3.0f, " .6666667"},
        {123456.7f, " 123456.7"},
        {1234567.0f, " 1234567"},
        {9999999.0f, " 9999999"},
        {1234567.5f, " 1234568"},  // a tie rounds to even and leaves a whole value
        {12345678.0f, " 1.234568E+07"},
        {10000000.0f, " 1E+07"},
        {-10000000.0f, "-1E+07"},
        {99999999.0f, " 1E+08"},  // rounding reaches the next power of ten
        {16777216.0f, " 1.677722E+07"},
        {1e20f, " 1E+20"},
        {0.0000001f, " .0000001"},  // last digit 7 places after the point
        {0.00000001f, " 1E-08"},    // ... 8 places after it
        {0.00000015f, " 1.5E-07"},
        {0.0001234567f, " 1.234567E-04"},
        {0.001234f, " .001234"},
        {FLT_MAX, " 3.402823E+38"},
        {-FLT_MIN, "-1.175494E-38"},
        {std::numeric_limits<float>::denorm_min(), " 1.401298E-45"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(number_text(c.value), c.expected) << c.value;
}

// Any finite value reads back as its 7-digit decimal rounding, so the point
// and the exponent stand where they belong; and the form stays short.
TEST(NumberText, ReadsBackAsItsSevenDigitRounding) {
    std::mt19937 random(1994);
    for (int i = 0; i < 200000; ++i) {
        std::uint32_t bits = random();
        float value;
        std::memcpy(&value, &bits, sizeof value);
        if (!std::isfinite(value))
            continue;
        char rounded[32];
        std::snprintf(rounded, sizeof rounded, "%.6e", static_cast<double>(value));
        std::string text = number_text(value);
        ASSERT_LE(text.size(), 14u) << text;
        ASSERT_EQ(to_number(text), std::strtof(rounded, nullptr)) << text << " for " << rounded;
    }
}

TEST(ToNumber, ReadsTheNumberAtTheFront) {
    struct Case {
        std::string text;
        float expected;
    };
    const Case cases[] = {
        {"20 FILES", 20.0f},
        {"ABC", 0.0f},
        {"", 0.0f},
        {"-3", -3.0f},
        {"+7", 7.0f},
        {" \t\n 12", 12.0f},
        {"\r12", 0.0f},  // only blanks, tabs and LFs are skipped
        {"- 3", 0.0f},
        {"1 2", 1.0f},
        {"12,5", 12.0f},
        {".5", 0.5f},
        {"-.25X", -0.25f},
        {"5.", 5.0f},
        {".", 0.0f},
        {"-", 0.0f},
        {"1.5E-1", 0.15f},
        {"1e3", 1000.0f},
        {"2E+2", 200.0f},
        {"1D3", 1.0f},  // only E starts an exponent
        {"1E", 1.0f},
        {"1E+", 1.0f},
        {"1E-50", 0.0f},
        {"0E99999999999999", 0.0f},
        {"0." + std::string(53, '0') + "1E+60", 1e6f},
        {"3.4028235E38", FLT_MAX},
        {"16777217", 16777216.0f},
        {"&H1F", 31.0f},
        {"&h1f", 31.0f},
        {"&HFFFF", 65535.0f},  // no 16-bit wrap
        {"&H1000001", 16777216.0f},
        {"&HFFFFFF00000000000000000000000000", FLT_MAX},
        {"&O17", 15.0f},
        {"&o17", 15.0f},
        {"&17", 15.0f},
        {"&178", 15.0f},
        {"&O7777777777", 1073741824.0f},
        {"&H", 0.0f},
        {"&", 0.0f},
        {"&X1", 0.0f},
        {"-&H1F", 0.0f},  // no sign before the ampersand
        {"&H-1", 0.0f},
        {std::string(200, ' ') + "7", 7.0f},  // leading blanks do not count
        {std::string(127, '0') + "5", 5.0f},  // the 128th byte counts
        {std::string(128, '0') + "5", 0.0f},  // the 129th does not
        {std::string("1\0"
                     "5",
                     3),
         1.0f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(to_number(c.text), c.expected) << '"' << c.text << '"';
}

TEST(HexDigitValue, TheSixteenDigitsInEitherCase) {
    const std::string digits = "0123456789ABCDEF";
    for (int v = 0; v < 16; ++v) {
        const char upper = digits[static_cast<std::size_t>(v)];
        const char lower = static_cast<char>(upper >= 'A' ? upper - 'A' + 'a' : upper);
        EXPECT_EQ(hex_digit_value(upper), v) << upper;
        EXPECT_EQ(hex_digit_value(lower), v) << lower;
    }
    for (char other : {'G', 'g', '/', ':', '@', '`', ' ', '\0', '\xFF'})
        EXPECT_EQ(hex_digit_value(other), -1) << static_cast<int>(other);
}

TEST(ToNumber, ValuesBeyondSinglePrecisionOverflow) {
    const std::string cases[] = {
        "1E40",
        "-1E40",
        "3.4028236E38",
        "1" + std::string(39, '0'),
        "&HA" + std::string(32, '0'),
        "&O1" + std::string(43, '0'),
        "&H" + std::string(126, 'F'),
    };
    for (const std::string& text : cases) {
        try {
            to_number(text);
            ADD_FAILURE() << text << " gave no error";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.number, 6) << text;
        }
    }
}

// Random texts made of the bytes numbers are made of: every one gives a
// finite value or error 6, never anything else.
TEST(ToNumber, AnyTextGivesAValueOrOverflow) {
    std::mt19937 random(7);
    const char alphabet[] = "0123456789+-.eEdDhHoO& \t\n\r\x1a\xff";
    for (int i = 0; i < 100000; ++i) {
        std::string text(random() % 160, ' ');
        for (char& c : text)
            c = alphabet[random() % (sizeof alphabet - 1)];
        try {
            float value = to_number(text);
            ASSERT_TRUE(std::isfinite(value)) << text;
            ASSERT_FALSE(number_text(value).empty());
        } catch (const Failure& failure) {
            ASSERT_EQ(failure.number, 6) << text;
        }
    }
}

}  // namespace
}  // namespace kelvane
