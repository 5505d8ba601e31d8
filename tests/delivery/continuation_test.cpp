#include "delivery/continuation.h"

#include <gtest/gtest.h>

#include <string>

#include "services/failure.h"
#include "services/text.h"

namespace kelvane {
namespace {

TEST(ContinuationLine, IsRecognisedByTheWordInAnyCaseAndInsideLongerWords) {
    struct {
        const char* line;
        bool continues;
    } cases[] = {
        {"Continued in file RIG100.2", true},
        {"(continued)", true},
        {"This model was discontinued in May.", true},
        {"xxCONTINUEDxx", true},
        {"CONTINUE in RIG100.2", false},
        {"Con tinued", false},
        {"", false},
    };
    for (const auto& [line, continues] : cases) {
        EXPECT_EQ(is_continuation_line(line), continues) << line;
    }
}

TEST(ScanContinuationLine, YieldsTheFirstWordWithAPointAndAddsABlank) {
    struct {
        const char* line;
        const char* next_part;
    } cases[] = {
        {"Continued in file rig-100.b2", "RIG100.B2"},
        {"(continued)", ""},
        {"To be continued...", "CONTINUED..."},
        {"This model was discontinued in May.", "MAY."},
        {"Continued\tin\tX.2", "CONTINUEDINX.2"},
        // The first word with a point decides; the rest of the line is not read.
        {"Continued in A.1 or B.2", "A.1"},
        // Only digits, capitals and the point are kept: the neighbours of
        // their ranges ("/" ":" "@" "[" "`" "{") and bytes from 128 up are not.
        {"CONTINUED IN /0a:9@Z[`z{.\xc4\x80\x7f", "0A9ZZ."},
        {"Continued in ..\\SECRET.TXT", "..SECRET.TXT"},
        {"Continued in C:\\ETC\\PASSWD.", "CETCPASSWD."},
        // Dropped characters alone leave no name; a lone point is one.
        {"continued -- . --", "."},
        {"continued --- ---", ""},
        {"  continued  ", ""},
        {"RIG100.2 continued", "RIG100.2"},
    };
    for (const auto& [text, next_part] : cases) {
        std::string line = text;
        EXPECT_EQ(scan_continuation_line(line), next_part) << text;
        EXPECT_EQ(line, std::string(text) + " ") << text;
    }
}

TEST(ScanContinuationLine, FailsWhenTheAddedBlankWouldMakeTheLineTooLong) {
    std::string line = "continued " + std::string(max_text - 10, 'x');
    ASSERT_EQ(line.size(), max_text);
    try {
        scan_continuation_line(line);
        FAIL() << "no failure raised";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.number, 5);
    }
}

}  // namespace
}  // namespace kelvane
