// Telling the calls of kelvane-fbb apart.
#include "adapter/invocation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvane {
namespace {

using Args = std::vector<std::string>;

TEST(Invocation, TellsTheCallsApart) {
    // One argument that is no option is the request file of a message.
    Invocation message = parse_invocation({"/var/ax25/fbb/l_serv01.in"});
    EXPECT_EQ(message.kind, CallKind::message);
    EXPECT_EQ(message.request_file, "/var/ax25/fbb/l_serv01.in");

    // The call and three numbers come first, and the words start at the fifth argument. With the
    // four alone it is still this kind, only without words.
    Invocation pg = parse_invocation({"N0CALL-0", "0", "3744", "12", "READ", "RIG100.TXT"});
    EXPECT_EQ(pg.kind, CallKind::pg);
    EXPECT_EQ(pg.call, "N0CALL-0");
    EXPECT_EQ(pg.words, (Args{"READ", "RIG100.TXT"}));

    Invocation bare_pg = parse_invocation({"N0CALL-0", "0", "3744", "12"});
    EXPECT_EQ(bare_pg.kind, CallKind::pg);
    EXPECT_TRUE(bare_pg.words.empty());

    Invocation lines = parse_invocation({"--lines", "N0CALL-3"});
    EXPECT_EQ(lines.kind, CallKind::lines);
    EXPECT_EQ(lines.call, "N0CALL-3");
    // Without --line-end a line ends in CR. The option's value may follow "=" or stand as the next
    // argument.
    EXPECT_EQ(lines.line_end, "\r");
    EXPECT_EQ(parse_invocation({"--lines", "--line-end=crlf", "N0CALL"}).line_end, "\r\n");
    EXPECT_EQ(parse_invocation({"--lines", "--line-end", "lf", "N0CALL"}).line_end, "\n");
    EXPECT_FALSE(lines.once);
    EXPECT_TRUE(lines.words.empty());

    // The words typed after MOD at a node's prompt; the node passes the
    // words not typed as empty ones, and a word like an option is a word.
    Invocation typed = parse_invocation(
        {"--lines", "--once", "--line-end=lf", "N0CALL", "READ", "", "--once", "", ""});
    EXPECT_EQ(typed.kind, CallKind::lines);
    // Set by the "--once" before the call; the one after it ends up in `words`, where the empty
    // arguments are dropped.
    EXPECT_TRUE(typed.once);
    EXPECT_EQ(typed.line_end, "\n");
    EXPECT_EQ(typed.call, "N0CALL");
    EXPECT_EQ(typed.words, (Args{"READ", "--once"}));

    EXPECT_EQ(parse_invocation({"--help"}).kind, CallKind::help);
    EXPECT_EQ(parse_invocation({"--version"}).kind, CallKind::version);
}

TEST(Invocation, AnythingElseIsAUsageError) {
    // Among them: "A", "B" is too many for a message and too few for the form with numbers; "x"
    // stands where a number belongs; --lines lacks its call, with or without options; "dos" is no
    // line end and "--x" no option.
    for (const Args& args : {Args{}, Args{"-x"}, Args{"--help", "x"}, Args{"A", "B"},
                             Args{"N0CALL-0", "0", "x", "0", "READ"}, Args{"--lines"},
                             Args{"--lines", "--once"}, Args{"--lines", "--line-end=cr"},
                             Args{"--lines", "--line-end=dos", "A"}, Args{"--lines", "--x", "A"}}) {
        Invocation call = parse_invocation(args);
        EXPECT_EQ(call.kind, CallKind::usage) << args.size();
        // A usage error must also carry a text that says what was wrong.
        EXPECT_FALSE(call.problem.empty());
    }
}

}  // namespace
}  // namespace kelvane
