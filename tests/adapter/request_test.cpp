// From the request file of a message to MOD, or a PG call's words, to the
// arguments of kelvane.
#include "adapter/request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvane {
namespace {

// Follows a request from the file the BBS writes, or from the words of a PG call, to the arguments
// kelvane is started with. parse_request_file yields the sender, title, text and origin;
// request_text picks the line that holds the request; parse_request splits it into command and
// words; kelvane_arguments puts the caller's base name in front. The remaining tests take single
// steps of this path, among them the inputs that must be refused.
struct FileCase {
    // Becomes part of the test's name, so it must be unique in the list and made of letters,
    // digits or underscores.
    const char* name;
    std::string file;                    // the request file as the BBS writes it
    std::vector<std::string> arguments;  // what kelvane gets
    std::string origin;                  // where a reply goes beyond this BBS
};

// Adds nothing of its own; the name ties TEST_P to the list of cases.
class RequestFile : public ::testing::TestWithParam<FileCase> {};

// A request for I forwarded from N9BBS, whose routing line names `origin`.
std::string routed_from(const std::string& origin) {
    return "SP MOD < N2CALL@N9BBS\nI\nR:261224/0300Z @:" + origin + " #:1\n/EX\n";
}

// An address of 40 characters, the longest a reply header takes.
const std::string longest_origin = "N9BBS.#" + std::string(33, 'X');

TEST_P(RequestFile, BecomesTheCommandTail) {
    const FileCase& c = GetParam();
    std::optional<MessageRequest> message = parse_request_file(c.file);
    // Stops the test here when the header was refused, since the lines below dereference message.
    ASSERT_TRUE(message);
    std::string base = caller_base(message->from);
    EXPECT_EQ(kelvane_arguments(base, parse_request(request_text(*message))), c.arguments);
    EXPECT_EQ(message->origin, c.origin);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RequestFile,
    ::testing::Values(
        FileCase{"Title",
                 "SP MOD < N0CALL\nREAD RIG100.TXT\nsome text\n/EX\n",
                 {"@N0CALL", "<N0CALL>", "*READ", "RIG100.TXT"},
                 ""},
        // Typed over telnet: CR before the LF, and the empty line the BBS adds.
        FileCase{"CrAtLineEnds",
                 "SP MOD < N0CALL\r\nW RIG*.*\r\ntext\r\n\n/EX\n",
                 {"@N0CALL", "<N0CALL>", "*W", "RIG*.*"},
                 ""},
        FileCase{"EmptyTitleTakesTheFirstTextLine",
                 "SP MOD < N0CALL\n   \n\n  \nINDEX RECEIVE\nREAD X\n/EX\n",
                 {"@N0CALL", "<N0CALL>", "*INDEX", "RECEIVE"},
                 ""},
        FileCase{"TitleModAloneTakesTheFirstTextLine",
                 "SP MOD < N0CALL\nMOD\n\nmod next\n/EX\n",
                 {"@N0CALL", "<N0CALL>", "*NEXT"},
                 ""},
        FileCase{"LeadingModDropped",
                 "SP MOD < N0CALL\nMOD READ RIG100.TXT\n/EX\n",
                 {"@N0CALL", "<N0CALL>", "*READ", "RIG100.TXT"},
                 ""},
        FileCase{"OnlyOneLeadingModDropped",
                 "SP MOD < N0CALL\nMOD MOD X\n/EX\n",
                 {"@N0CALL", "<N0CALL>", "*MOD", "X"},
                 ""},
        FileCase{"LowerCase",
                 "sp mod < n0call\nmod read rig100.txt\n/EX\n",
                 {"@N0CALL", "<N0CALL>", "*READ", "RIG100.TXT"},
                 ""},
        FileCase{"TooManyWords",
                 "SP MOD < N0CALL\nREAD 1 2 3 4 5 6 7 8 9\n/EX\n",
                 {"@N0CALL", "<N0CALL>", "*READ", "1", "2", "3", "4", "5", "6", "7"},
                 ""},
        FileCase{"TabsAndControlBytesSeparate",
                 "SP MOD < N0CALL\nREAD\tA\x01"
                 "B  C\n/EX\n",
                 {"@N0CALL", "<N0CALL>", "*READ", "A", "B", "C"},
                 ""},
        FileCase{"DelSeparates",
                 "SP MOD < N0CALL\nREAD A\x7f"
                 "B\n/EX\n",
                 {"@N0CALL", "<N0CALL>", "*READ", "A", "B"},
                 ""},
        FileCase{"NothingAskedGivesHelp",
                 "SP MOD < N0CALL\n\n\n/EX\n",
                 {"@N0CALL", "<N0CALL>", "*?"},
                 ""},
        FileCase{
            "SenderWithSsid", "SP MOD < N0CALL-7\nI\n/EX\n", {"@N0CALL", "<N0CALL>", "*I"}, ""},
        // Brackets and stars in the words cannot move the caller or the base.
        FileCase{"WordsThatLookLikeFields",
                 "SP MOD < N0CALL\nREAD <X> @Y *Z\n/EX\n",
                 {"@N0CALL", "<N0CALL>", "*READ", "<X>", "@Y", "*Z"},
                 ""},
        // Forwarded: the last routing line names the BBS it was first sent from.
        FileCase{"Forwarded",
                 "SP MOD < N2CALL@N8BBS\nREAD X\nR:261224/0310Z @:N0BBS.#TEST.XX.EU\n"
                 "R:261224/0300Z @:N9BBS.#XX.EU #:123 [Town] $:123_N9BBS\r\n\nbody\n/EX\n",
                 {"@N2CALL", "<N2CALL>", "*READ", "X"},
                 "N9BBS.#XX.EU"},
        FileCase{"ForwardedWithEmptyTitle",
                 "SP MOD < N2CALL@N9BBS\n\nR:261224/0300Z @:N9BBS.#XX.EU\n\nW HT*.*\n/EX\n",
                 {"@N2CALL", "<N2CALL>", "*W", "HT*.*"},
                 "N9BBS.#XX.EU"},
        FileCase{"SenderWithBbs",
                 "SP MOD @ N0BBS < n2call@n9bbs.#xx.eu $123_N9BBS\nI\n/EX\n",
                 {"@N2CALL", "<N2CALL>", "*I"},
                 "N9BBS.#XX.EU"},
        FileCase{"OriginOfFortyCharacters",
                 routed_from(longest_origin),
                 {"@N2CALL", "<N2CALL>", "*I"},
                 longest_origin},
        FileCase{"OriginOfFortyOneCharactersIgnored",
                 routed_from(longest_origin + "X"),
                 {"@N2CALL", "<N2CALL>", "*I"},
                 "N9BBS"},
        // An origin that could not be a BBS address is not used.
        FileCase{"StrangeOriginIgnored",
                 "SP MOD < N2CALL@N9BBS\nI\nR:261224/0300Z @:N9;BBS\n/EX\n",
                 {"@N2CALL", "<N2CALL>", "*I"},
                 "N9BBS"},
        // A local user's R: lines are text: they route nothing.
        FileCase{"LocalRoutingLinesAreText",
                 "SP MOD < N2CALL\n\nR:261224/0300Z @:N9BBS.#XX.EU\nI\n/EX\n",
                 {"@N2CALL", "<N2CALL>", "*R:261224/0300Z", "@:N9BBS.#XX.EU"},
                 ""},
        FileCase{"LocalRoutingLinesAfterATitle",
                 "SP MOD < N2CALL\nI\nR:261224/0300Z @:N9BBS.#XX.EU\n/EX\n",
                 {"@N2CALL", "<N2CALL>", "*I"},
                 ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MessageBase, ACallerAtAnotherBbsHasABaseOfItsOwn) {
    auto base = [](const char* file) {
        std::optional<MessageRequest> message = parse_request_file(file);
        return message ? message_base(*message, "N0BBS") : std::string("(no message)");
    };
    EXPECT_EQ(base("SP MOD < N2CALL-3\nI\n/EX\n"), "N2CALL");
    // This BBS's own users, addressed in full.
    EXPECT_EQ(base("SP MOD < N2CALL@N0BBS.#TEST.XX.EU\nI\n/EX\n"), "N2CALL");
    const std::string away = base("SP MOD < N2CALL@N9BBS.#XX.EU\nI\n/EX\n");
    EXPECT_EQ(away.size(), 8u);
    EXPECT_EQ(away[0], '_');
    EXPECT_EQ(away.find_first_not_of("_0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos);
    // The same caller again, written otherwise: the same base, for NEXT.
    EXPECT_EQ(base("SP MOD < n2call-1@n9bbs.#xx\nNEXT\n/EX\n"), away);
    // Another BBS, another call: other bases.
    EXPECT_NE(base("SP MOD < N2CALL@N8BBS.#XX.EU\nI\n/EX\n"), away);
    EXPECT_NE(base("SP MOD < N3CALL@N9BBS.#XX.EU\nI\n/EX\n"), away);
    EXPECT_EQ(base("SP MOD < N2/CALL@N9BBS\nI\n/EX\n"), "");
}

TEST(RequestFileText, TextEndsAtTheEndMarkInAnyCase) {
    // The title is empty, so the text would be searched for a request, but "/exit" closes it at
    // once and INDEX X is never reached.
    std::optional<MessageRequest> message =
        parse_request_file("SP MOD < N0CALL\n\n/exit\nINDEX X\n/EX\n");
    ASSERT_TRUE(message);
    EXPECT_TRUE(message->text.empty());
    EXPECT_EQ(request_text(*message), "");
}

TEST(RequestFileText, RefusesWhatIsNoMessageHeader) {
    // The strings fail at different points: no header line at all, no '<', nothing after the '<',
    // or a first word that is not SP.
    for (const char* bytes : {"", "\n", "root:x:0:0:root:/root:/bin/bash\n", "SP MOD N0CALL\nI\n",
                              "SP MOD <\nI\n", "XP MOD < N0CALL\nI\n", "SPX MOD < N0CALL\n"}) {
        EXPECT_FALSE(parse_request_file(bytes)) << bytes;
    }
}

TEST(CallerBase, IsTheCallWithoutSsidOrNothing) {
    struct Case {
        const char* call;
        const char* base;
    };
    // An SSID may be 0 to 15, so -16 is refused, and a base may have 8 characters but not 9. The
    // base becomes part of file names such as N0CALL.OUT, so a slash, dot or blank gives an empty
    // base instead of reaching into another path.
    for (const Case& c :
         {Case{"N0CALL", "N0CALL"}, Case{"n0call-0", "N0CALL"}, Case{"N0CALL-15", "N0CALL"},
          Case{"AB12CDEF", "AB12CDEF"}, Case{"N0CALL-16", ""}, Case{"N0CALL-", ""},
          Case{"N0CALL-1-2", ""}, Case{"ABCDEFGHI", ""}, Case{"", ""}, Case{"-1", ""},
          Case{"../ETC", ""}, Case{"N0/CALL", ""}, Case{"N0 CALL", ""}, Case{"N0CALL.OUT", ""}}) {
        EXPECT_EQ(caller_base(c.call), c.base) << c.call;
    }
}

TEST(PgWords, AreJoinedAndReadLikeATitle) {
    // The words are joined into one line first, so a PG call gets the same splitting and
    // upper-casing as a message title.
    KelvaneRequest request =
        parse_request(joined_words(std::vector<std::string>{"read", "rig100.txt"}));
    EXPECT_EQ(request.command, "READ");
    EXPECT_EQ(request.words, std::vector<std::string>{"RIG100.TXT"});
    EXPECT_EQ(request_line(parse_request(joined_words(std::vector<std::string>{}))), "?");
    // A word the shell of the BBS left with a blank inside is two words.
    EXPECT_EQ(
        request_line(parse_request(joined_words(std::vector<std::string>{"W", "HT* BATTERY"}))),
        "W HT* BATTERY");
}

}  // namespace
}  // namespace kelvane
