#include "services/user_account.h"

#include <gtest/gtest.h>

namespace kelvane {
namespace {

const char* const passwd =
    "root:x:0:0:root:/root:/bin/bash\n"
    "# a comment\n"
    "kelvane:x:998:997:Kelvane:/var/lib/kelvane:/usr/sbin/nologin\n"
    "broken:x:abc:1::/:/bin/sh\n"
    "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin";  // no last LF
const char* const groups =
    "root:x:0:\n"
    "bbs:x:500:kelvane,n0call\n"
    "dialout:x:20:n0call,kelvane\n"
    "kelvane:x:997:\n"
    "kelvanes:x:501:kelvaneX\n";

TEST(AccountIn, FindsByNameOrNumberWithTheGroupsThatListIt) {
    for (const char* wanted : {"kelvane", "998"}) {
        std::optional<UserAccount> account = account_in(passwd, groups, wanted);
        ASSERT_TRUE(account) << wanted;
        EXPECT_EQ(account->name, "kelvane");
        EXPECT_EQ(account->user, 998);
        EXPECT_EQ(account->group, 997);
        EXPECT_EQ(account->groups, (std::vector<long>{997, 500, 20}));
    }
    std::optional<UserAccount> last = account_in(passwd, groups, "nobody");
    ASSERT_TRUE(last);
    EXPECT_EQ(last->user, 65534);
    EXPECT_EQ(last->groups, std::vector<long>{65534});
}

TEST(AccountIn, NothingForAnAccountThatIsNotThere) {
    for (const char* wanted : {"", "kelvan", "broken", "12345", "-1", "Kelvane", "# a comment"})
        EXPECT_FALSE(account_in(passwd, groups, wanted)) << wanted;
}

}  // namespace
}  // namespace kelvane
