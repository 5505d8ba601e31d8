// Who serves requests, and what the side that stays as root appends.
#include "adapter/serving_user.h"

#include <gtest/gtest.h>

#include "adapter/import_side.h"
#include "adapter/reply.h"

namespace kelvane {
namespace {

TEST(ServingUser, AnAdapterThatIsNotRootServesAsItself) {
    ServingChoice choice = choose_serving_user(1000, "kelvane", "/nonexistent");
    EXPECT_FALSE(choice.switch_user);
    EXPECT_EQ(choice.user.user, 1000);
    EXPECT_EQ(choice.problem, "");
}

TEST(ImportSide, OnlyWholeMessagesFromModPass) {
    const std::string reply = import_message("N0CALL", "", "MOD: I", {"one", "/EX two", ""});
    EXPECT_TRUE(is_message_from_mod(reply));
    EXPECT_TRUE(is_message_from_mod(import_message("N0CALL", "N9BBS.#XX.EU", "MOD: I", {})));
    for (const char* bad : {
             "",
             "/EX\n",
             "SP N0CALL < MOD\nMOD: I\n",                            // no end
             "SP N0CALL < SYSOP\nMOD: I\n/EX\n",                     // not from MOD
             "SB ALL < MOD\nMOD: I\n/EX\n",                          // a bulletin
             "SP N0CALL < MOD\nMOD: I\n/EX\nSP N1 < MOD\nx\n/EX\n",  // two messages
             "SP N0CALL < MOD\nMOD: I\n/ex\n/EX\n",
         }) {
        EXPECT_FALSE(is_message_from_mod(bad)) << bad;
    }
}

}  // namespace
}  // namespace kelvane
