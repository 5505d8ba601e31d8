// The requests MOD does not answer.
#include "adapter/refusal.h"

#include <gtest/gtest.h>

namespace kelvane {
namespace {

// Runs refusal_reason over a table of caller, title and BBS and compares the reason text.
// Answering a reply, or mail from MOD or the BBS itself, could set two automatic senders answering
// each other without end, so these are the refused cases.
TEST(Refusal, NeverAnswersItselfTheBbsOrAReply) {
    struct Case {
        const char* caller;
        const char* title;
        const char* bbs;
        const char* reason;  // empty: answered
    };
    for (const Case& c : {
             // The mark counts only at the start of the title, after blanks and "Re:" prefixes are
             // passed over, so "READ MOD:X" is answered.
             Case{"N0CALL", "READ X", "N0BBS", ""},
             Case{"N0CALL", "", "", ""},
             Case{"N0CALL", "MODS FOR RIG100", "N0BBS", ""},
             Case{"N0CALL", "READ MOD:X", "N0BBS", ""},
             Case{"", "READ X", "N0BBS", "the sender is not a call sign"},
             Case{"MOD", "READ X", "N0BBS", "sent by MOD itself"},
             Case{"N0BBS", "READ X", "N0BBS", "sent by the BBS itself"},
             Case{"N0CALL", "MOD: READ X", "N0BBS", "already a reply from MOD"},
             Case{"N0CALL", "mod: read x", "N0BBS", "already a reply from MOD"},
             Case{"N0CALL", "  Re: RE:MOD: READ X", "N0BBS", "already a reply from MOD"},
             Case{"N0CALL", "MOD:", "", "already a reply from MOD"},
         }) {
        EXPECT_EQ(refusal_reason(c.caller, c.title, c.bbs), c.reason)
            << c.caller << " / " << c.title;
    }
}

}  // namespace
}  // namespace kelvane
