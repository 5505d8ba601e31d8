// The conversion of a sysop's text into the parts of a database text.
#include "db/text_import.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/database_text.h"

namespace kelvane {
namespace {

// Keeps only the text of each line, so a test can compare a whole import with one list. Source
// lines, replacements and refusals have to be checked separately.
std::vector<std::string> texts(const ImportedText& text) {
    std::vector<std::string> lines;
    for (const ImportedLine& line : text.lines)
        lines.push_back(line.text);
    return lines;
}

TEST(ImportText, LineEndsTabsAndTrailingBlanks) {
    EXPECT_EQ(texts(import_text("a\r\nb\nc\rd", 79)),
              (std::vector<std::string>{"a", "b", "c", "d"}));
    // The second line end closes an empty line but does not open a third.
    EXPECT_EQ(texts(import_text("a\r\n\r\n", 79)), (std::vector<std::string>{"a", ""}));
    // Tabs fill up to the next multiple of 8 columns: "ab" is followed by 6 blanks, c stands in
    // column 8 counted from 0, and the two tabs after it lead to column 24.
    EXPECT_EQ(texts(import_text("ab\tc\t\td  \n", 79)),
              (std::vector<std::string>{"ab      c               d"}));
    // The literal is in two pieces because the "af" of "after" would otherwise be read as more hex
    // digits of \x1a.
    EXPECT_EQ(texts(import_text("end\x1a"
                                "after\n",
                                79)),
              (std::vector<std::string>{"end"}));
}

TEST(ImportText, FoldsAtTheLastBlankThatFitsElseCuts) {
    // With a width of 8, "aaa bbb" takes 7 columns and the blank after it is the last that fits;
    // it is dropped at the fold. The 12 x's have no blank and are cut into 8 and 4.
    ImportedText text = import_text("aaa bbb ccc ddd\n" + std::string(12, 'x') + "\n", 8);
    EXPECT_EQ(texts(text), (std::vector<std::string>{"aaa bbb", "ccc ddd", "xxxxxxxx", "xxxx"}));
    // Every piece of a folded line keeps the number of the line it came from, so messages can
    // point into the sysop's own file.
    EXPECT_EQ(text.lines[1].source_line, 1);
    EXPECT_EQ(text.lines[3].source_line, 2);
    // A width of 0 turns folding off.
    EXPECT_EQ(texts(import_text("aaa bbb ccc ddd\n", 0)),
              (std::vector<std::string>{"aaa bbb ccc ddd"}));
}

TEST(ImportText, CharactersOutsideAsciiAsAReaderExpects) {
    struct Case {
        std::string in, out;
    };
    // Some literals are split after a hex escape because the F or C that follows is itself a hex
    // digit. The last case is not valid UTF-8, so its bytes are read one by one.
    const std::vector<Case> cases = {
        {"10 \xc2\xb5"
         "F",
         "10 uF"},
        {"30 \xc2\xb0"
         "C",
         "30 degC"},
        {"a \xe2\x80\x93 b \xe2\x80\x94 c", "a - b - c"},
        {"\xe2\x80\x9cq\xe2\x80\x9d \xe2\x80\x98s\xe2\x80\x99", "\"q\" 's'"},
        {"M\xc3\xbcller \xc3\x9f", "Muller ss"},
        {"\xef\xbb\xbfstart", "start"},
        {"Caf\xe9 \xb5 \x93q\x94", "Cafe u \"q\""},  // Latin-1 with the Windows quotes
    };
    for (const Case& c : cases) {
        ImportedText text = import_text(c.in, 79);
        ASSERT_EQ(texts(text), std::vector<std::string>{c.out}) << c.in;
        // A character with an accepted spelling in ASCII is not reported; replaced lists those
        // that became a question mark.
        EXPECT_TRUE(text.replaced.empty()) << c.in;
    }
    ImportedText odd =
        import_text("snow \xe2\x98\x83\nbell \a\nsnow \xe2\x98\x83\xe2\x98\x83\n", 79);
    EXPECT_EQ(texts(odd), (std::vector<std::string>{"snow ?", "bell ?", "snow ??"}));
    EXPECT_EQ(odd.replaced, (std::vector<std::string>{"U+0007 on line 2", "U+2603 on lines 1, 3"}));
}

// scan_continuation_line would take "1991." in the second line as the name of the next part. "to
// be continued" has no word with a point and is refused all the same.
TEST(ImportText, RefusesEveryLineKelvaneTakesForAContinuationLine) {
    ImportedText text = import_text("ok\nDiscontinued 1991.\nok\nto be continued\n", 79);
    ASSERT_EQ(text.refusals.size(), 2u);
    EXPECT_TRUE(text.refusals[0].starts_with("line 2 holds \"Discontinued\"")) << text.refusals[0];
    EXPECT_TRUE(text.refusals[1].starts_with("line 4 holds \"continued\"")) << text.refusals[1];
}

TEST(TextName, TheRuleEachNameBreaks) {
    EXPECT_EQ(text_name_fault("rig400"), "");
    EXPECT_EQ(text_name_fault("RIG400.TXT"), "");
    EXPECT_EQ(text_name("rig400.txt"), "RIG400");
    EXPECT_NE(text_name_fault(""), "");
    EXPECT_NE(text_name_fault("ABCDEFGHI").find("longer than 8"), std::string::npos);
    EXPECT_NE(text_name_fault("RIG_4").find("'_'"), std::string::npos);
    // A point is refused here although the ending .TXT passes above; names such as P.2 are those
    // of later parts.
    EXPECT_NE(text_name_fault("RIG.2").find("'.'"), std::string::npos);
}

// Makes count lines, each of one repeated letter that moves on from line to line, so a test can
// tell where a part was cut. An empty line follows every paragraph_every lines; 0 means none, and
// is tested first because a remainder by 0 is undefined.
std::vector<ImportedLine> numbered_lines(int count, std::size_t length, int paragraph_every) {
    std::vector<ImportedLine> lines;
    for (int k = 0; k < count; ++k) {
        lines.push_back({std::string(length, 'a' + k % 26), k + 1});
        if (paragraph_every && (k + 1) % paragraph_every == 0)
            lines.push_back({"", k + 1});
    }
    return lines;
}

TEST(SplitIntoParts, PartsStayWithinTheSizeAndNameTheNextOne) {
    std::vector<std::string> parts = split_into_parts(numbered_lines(100, 40, 0), "RIG4", 1000);
    // 100 lines of 42 bytes with their CR LF make 4200 bytes, more than four parts of 1000 can
    // hold.
    ASSERT_GT(parts.size(), 4u);
    for (std::size_t k = 0; k < parts.size(); ++k) {
        // The limit covers the whole part, including the line that names the next one.
        EXPECT_LE(parts[k].size(), 1000u) << k;
        if (k + 1 < parts.size())
            EXPECT_TRUE(
                parts[k].ends_with("\r\n\r\nContinued in " + part_name("RIG4", k + 2) + "\r\n"));
        else
            EXPECT_EQ(parts[k].find("Continued"), std::string::npos);
    }
    EXPECT_EQ(split_into_parts(numbered_lines(3, 10, 0), "A", 1000).size(), 1u);
}

TEST(SplitIntoParts, CutsAtTheEndOfAParagraphInTheSecondHalf) {
    // Paragraphs of 5 lines of 42 bytes: a part of 1000 bytes holds four of
    // them whole, and is cut after the fourth rather than in the fifth.
    std::vector<std::string> parts = split_into_parts(numbered_lines(40, 40, 5), "P", 1000);
    ASSERT_GE(parts.size(), 2u);
    EXPECT_TRUE(parts[0].ends_with(std::string(40, 't') + "\r\n\r\nContinued in P.2\r\n"))
        << parts[0];
    EXPECT_TRUE(parts[1].starts_with(std::string(40, 'u') + "\r\n")) << parts[1];
}

TEST(LineRenamed, NamesInIndexLinesKeepTheirTitleColumn) {
    // The title stays in column 14: the new name is 4 characters shorter, so 4 more blanks follow
    // it.
    EXPECT_EQ(line_renamed("RIG100.TXT    Wider range", "RIG100.TXT", "R1.TXT"),
              "R1.TXT        Wider range");
    // The new name reaches past the old title column, so the title moves right and keeps two
    // blanks before it.
    EXPECT_EQ(line_renamed("R1.TXT  Wider", "R1.TXT", "RIG1000A.TXT"), "RIG1000A.TXT  Wider");
    // The name is matched in either case, and the brackets, comma and closing point around it are
    // kept.
    EXPECT_EQ(line_renamed("See (rig100.2), and RIG100.2.", "RIG100.2", "R1.2"),
              "See (R1.2), and R1.2.");
    // RIG-100 has no point and is not taken for a name; the names found are given in capitals.
    EXPECT_EQ(names_in_line("See (rig100.2), RIG-100 and AMP30.TXT."),
              (std::set<std::string>{"AMP30.TXT", "RIG100.2"}));
}

}  // namespace
}  // namespace kelvane
