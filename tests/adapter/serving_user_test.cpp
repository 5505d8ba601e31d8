// Who serves requests, and what the side that stays as root appends.
#include "adapter/serving_user.h"

#include <gtest/gtest.h>

#include "adapter/import_side.h"
#include "adapter/reply.h"

namespace kelvane {
namespace {

const char* const passwd =
    "root:x:0:0:root:/root:/bin/bash\n"
    "# a comment line\n"
    "broken:x:abc:1::/:/bin/sh\n"
    "kelvane:x:998:997:Kelvane:/var/lib/kelvane:/usr/sbin/nologin\n"
    "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin";  // no line end

TEST(ServingUser, FoundByNameOrNumber) {
    struct Case {
        const char* wanted;
        const char* name;  // nullptr: not found
        long user, group;
    };
    for (const Case& c : {Case{"kelvane", "kelvane", 998, 997}, Case{"998", "kelvane", 998, 997},
                          Case{"nobody", "nobody", 65534, 65534}, Case{"0", "root", 0, 0},
                          Case{"broken", nullptr, 0, 0}, Case{"kelv", nullptr, 0, 0},
                          Case{"", nullptr, 0, 0}, Case{"12345", nullptr, 0, 0}}) {
        std::optional<ServingUser> user = user_in_passwd(passwd, c.wanted);
        if (c.name == nullptr) {
            EXPECT_FALSE(user) << c.wanted;
            continue;
        }
        ASSERT_TRUE(user) << c.wanted;
        EXPECT_EQ(user->name, c.name);
        EXPECT_EQ(user->user, c.user);
        EXPECT_EQ(user->group, c.group);
    }
}

TEST(ServingUser, GroupsAreThePrimaryAndThoseThatNameTheUser) {
    const char* group =
        "root:x:0:\nkelvane:x:997:\ndialout:x:20:kelvanex,kelvane\nfbb:x:30:kelvane\n"
        "other:x:40:nobody\nbad:x:zz:kelvane\n";
    EXPECT_EQ(groups_of(group, "kelvane", 997), (std::vector<long>{997, 20, 30}));
    EXPECT_EQ(groups_of(group, "nobody", 65534), (std::vector<long>{65534, 40}));
}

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
