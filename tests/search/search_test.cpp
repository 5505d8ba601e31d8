#include "search/search.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvane {
namespace {

TEST(CleanPattern, DropsTheLeadUpToTheFirstDigitCapitalPointOrQuestionMark) {
    struct Case {
        std::string word, pattern;
    };
    const Case cases[] = {
        {"RIG100", "RIG100"},
        {"/RIG100", "RIG100"},
        {"*RIG100", "RIG100"},
        {"RIG*100", "RIG*100"},  // only the lead goes
        {"*.*", ".*"},
        {"*.TXT", ".TXT"},
        {"..\\*.*", "..\\*.*"},
        {"?*.*", "?*.*"},
        {"-_/\\:9X", "9X"},
        {"abc1", "1"},  // small letters are no lead
        {"\x80\xff"
         "A",
         "A"},  // nor bytes of 128 and above
        {"*-A-*", "A-*"},
        {"", ""},
        {"*", ""},
        {"**", ""},
        {" /-_*", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(clean_pattern(c.word), c.pattern) << c.word;
}

}  // namespace
}  // namespace kelvane
