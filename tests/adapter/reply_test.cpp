// From kelvane's reply file to the import message, the PG output and the
// terminal.
#include "adapter/reply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvane {
namespace {

// Checks the three texts made from a reply file. reply_lines first splits the bytes into lines
// without their ends, stopping at Ctrl-Z; import_message, pg_output and terminal_output then each
// add the line ends and escapes of their own target. The rows of this type feed the import test,
// while the other tests call the functions directly.
struct ImportCase {
    const char* name;
    std::string reply;    // the reply file
    std::string message;  // what is appended to the import file
};

class ImportMessage : public ::testing::TestWithParam<ImportCase> {};

TEST_P(ImportMessage, IsWhatTheBbsImports) {
    const ImportCase& c = GetParam();
    EXPECT_EQ(import_message("N0CALL", "", "MOD: READ X", reply_lines(c.reply)), c.message);
}

// A text line that begins with /EX in upper or lower case, even "/Exit", gets a blank in front,
// because it would otherwise end the message early. " /EX" and "/E" cannot do so and stay
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImportMessage,
    ::testing::Values(
        ImportCase{"CrLfBecomesLf", "A\r\nB\r\n", "SP N0CALL < MOD\nMOD: READ X\nA\nB\n/EX\n"},
        ImportCase{"EndMarksCannotEndTheMessage", "/EX\r\n/ex now\r\n/Exit\r\n /EX\r\n/E\r\n",
                   "SP N0CALL < MOD\nMOD: READ X\n /EX\n /ex now\n /Exit\n /EX\n/E\n/EX\n"},
        ImportCase{"TextEndsAtCtrlZ",
                   "A\r\nB\x1a"
                   "C\r\nD\r\n",
                   "SP N0CALL < MOD\nMOD: READ X\nA\nB\n/EX\n"},
        // The BBS expands nothing in a message: $ and % stay single.
        ImportCase{"DollarAndPercentLiteral", "$5, 10% off, $x %x\r\n",
                   "SP N0CALL < MOD\nMOD: READ X\n$5, 10% off, $x %x\n/EX\n"},
        ImportCase{"LoneCrAndLoneLfEndLines", "A\rB\nC\r\n\r\nD",
                   "SP N0CALL < MOD\nMOD: READ X\nA\nB\nC\n\nD\n/EX\n"},
        ImportCase{"EmptyReply", "", "SP N0CALL < MOD\nMOD: READ X\n/EX\n"},
        ImportCase{"OnlyCtrlZ", "\x1a\r\n", "SP N0CALL < MOD\nMOD: READ X\n/EX\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ImportMessageLines, ALongReplyIsOneMessageWithEveryLine) {
    std::string reply;
    std::string expected = "SP N0CALL < MOD\nMOD: ALL X\n";
    // The lines are 46 to 49 bytes long without their ends, so the reply exceeds 138,000 bytes,
    // far past the 32,767 that limit a text inside kelvane.
    for (int i = 0; i < 3000; ++i) {
        std::string line = "line " + std::to_string(i) + std::string(40, '.');
        reply += line + "\r\n";
        expected += line + "\n";
    }
    expected += "/EX\n";
    // The message closes with the 5 bytes "\n/EX\n", so the first "\n/EX" found must stand at size
    // - 5; an earlier hit would mean a second end mark.
    std::string message = import_message("N0CALL", "", "MOD: ALL X", reply_lines(reply));
    EXPECT_EQ(message, expected);
    // One header and one end mark only.
    EXPECT_EQ(message.find("\n/EX"), message.size() - 5);
}

TEST(ImportMessageLines, GoesToTheCallersBbsWhenNamed) {
    EXPECT_EQ(import_message("N2CALL", "N9BBS.#XX.EU", "MOD: I", {"x"}),
              "SP N2CALL @ N9BBS.#XX.EU < MOD\nMOD: I\nx\n/EX\n");
}

TEST(ReplyTitle, IsModAndTheRequestWithinSixtyBytes) {
    EXPECT_EQ(reply_title("READ RIG100.TXT"), "MOD: READ RIG100.TXT");
    // "MOD: " takes 5 bytes and "W " 2, which leaves 53 of the 80 A's within the 60.
    std::string title = reply_title("W " + std::string(80, 'A'));
    EXPECT_EQ(title.size(), 60u);
    EXPECT_EQ(title, "MOD: W " + std::string(53, 'A'));
    // A cut that ends in a blank leaves none at the end.
    EXPECT_EQ(reply_title(std::string(54, 'A') + " B"), "MOD: " + std::string(54, 'A'));
}

TEST(PgOutput, DoublesDollarAndPercentAndEndsLinesWithLf) {
    // PG output has $ and % expanded by the BBS, so each is doubled to come out once: "$$" becomes
    // four. "/EX" ends nothing here and needs no blank.
    EXPECT_EQ(pg_output(reply_lines("Price $5, 10% off\r\n$$ %%\r\n\r\nlast")),
              "Price $$5, 10%% off\n$$$$ %%%%\n\nlast\n");
    EXPECT_EQ(pg_output(reply_lines("/EX stays\r\n")), "/EX stays\n");
}

TEST(TerminalOutput, UsesTheLineEndAsked) {
    std::vector<std::string> lines = reply_lines("A $1\r\nB\r\n");
    // The last line gets a line end too, and $ stays single because nothing expands it on the
    // terminal.
    EXPECT_EQ(terminal_output(lines, "\r"), "A $1\rB\r");
    EXPECT_EQ(terminal_output(lines, "\r\n"), "A $1\r\nB\r\n");
}

}  // namespace
}  // namespace kelvane
