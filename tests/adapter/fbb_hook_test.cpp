/*
 * Checks how the MOD server line gets into the text of a configuration and out again. Everything
 * works on strings, so no file is touched. The first test puts the line in, and the second feeds
 * such a result to without_mod_server and expects the text it began with.
 */
#include "adapter/fbb_hook.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvane {
namespace {

// Both end in LF; the CR LF case spells its two lines out.
const std::string mark = std::string(hook_mark) + "\n";
const std::string line = std::string(mod_server_line) + "\n";

TEST(WithModServer, TheLineGoesOnceAfterTheLastServerLineInTheFilesLineEnds) {
    struct {
        const char* what;
        std::string conf, hooked;
    } cases[] = {
        {"no server line", "callsign = N0BBS\nsysop = N1CALL\n",
         "callsign = N0BBS\nsysop = N1CALL\n" + mark + line},
        {"after the last server line",
         "server = WPX wpx Other\n# comment\nserver = ABC abc Third\nsysop = N1CALL\n",
         "server = WPX wpx Other\n# comment\nserver = ABC abc Third\n" + mark + line +
             "sysop = N1CALL\n"},
        {"a last line without its end", "sysop = N1CALL", "sysop = N1CALL\n" + mark + line},
        {"CR LF", "sysop = N1CALL\r\n",
         "sysop = N1CALL\r\n" + std::string(hook_mark) + "\r\n" + mod_server_line + "\r\n"},
        {"empty", "", mark + line},
        {"a MOD server already, in any case", "  Server=mod  mymod  By hand\n",
         "  Server=mod  mymod  By hand\n"},
        {"a commented MOD server is none", "# server = MOD mod x\n",
         "# server = MOD mod x\n" + mark + line},
        {"MODS is another server", "server = MODS mods x\n",
         "server = MODS mods x\n" + mark + line},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(with_mod_server(c.conf), c.hooked) << c.what;
        // Holds for the cases left unchanged as well: a server line written by hand must be
        // recognised just like the hook's own.
        EXPECT_TRUE(has_mod_server(with_mod_server(c.conf))) << c.what;
    }
}

TEST(WithoutModServer, TakesAwayTheHooksOwnLineAndOnRequestOthers) {
    const std::string conf = "sysop = N1CALL\r\nserver = WPX wpx Other\r\n";
    // Starts at a value that no count can have, so that the 0 below shows that the call set it.
    int others = -1;
    // The round trip must give back each byte, CR LF ends included.
    EXPECT_EQ(without_mod_server(with_mod_server(conf), false, others), conf);
    EXPECT_EQ(others, 0);

    const std::string by_hand = "server = MOD mod By hand\nsysop = N1CALL\n";
    EXPECT_EQ(without_mod_server(by_hand, false, others), by_hand);
    // `others` counts the MOD lines left standing that are not the hook's: 1 while the line is
    // kept, 0 once the flag has it removed.
    EXPECT_EQ(others, 1);
    EXPECT_EQ(without_mod_server(by_hand, true, others), "sysop = N1CALL\n");
    EXPECT_EQ(others, 0);

    // A mark whose line was edited away leaves the mark alone.
    const std::string lone_mark = mark + "sysop = N1CALL\n";
    EXPECT_EQ(without_mod_server(lone_mark, true, others), lone_mark);
}

}  // namespace
}  // namespace kelvane
