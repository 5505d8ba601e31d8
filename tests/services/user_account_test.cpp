/*
 * Looks accounts up in passwd and group texts held in memory, so the results don't depend on the
 * accounts of the machine running the tests. The two shared texts mix good lines with near matches
 * and malformed ones, and some tests swap in a text of their own to isolate one rule.
 */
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
// The user kelvane stands first in one member list and last in another, and kelvaneX must not be
// taken for it.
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
        // The primary group comes first, then the groups that list the user in file order: 997
        // from passwd, then 500 and 20.
        EXPECT_EQ(account->groups, (std::vector<long>{997, 500, 20}));
    }
    std::optional<UserAccount> last = account_in(passwd, groups, "nobody");
    ASSERT_TRUE(last);
    EXPECT_EQ(last->user, 65534);
    EXPECT_EQ(last->groups, std::vector<long>{65534});
}

TEST(AccountIn, FoundByNameOrNumber) {
    struct Case {
        const char* wanted;
        const char* name;
        long user, group;
    };
    for (const Case& c : {Case{"kelvane", "kelvane", 998, 997}, Case{"998", "kelvane", 998, 997},
                          Case{"nobody", "nobody", 65534, 65534}, Case{"0", "root", 0, 0}}) {
        std::optional<UserAccount> account = account_in(passwd, groups, c.wanted);
        ASSERT_TRUE(account) << c.wanted;
        EXPECT_EQ(account->name, c.name);
        EXPECT_EQ(account->user, c.user);
        EXPECT_EQ(account->group, c.group);
    }
}

// The search ends at the first whole line of the account; a broken one
// before it is passed over, and a name that only begins with the one wanted
// is another account.
TEST(AccountIn, TheFirstWholeLineOfTheAccountCounts) {
    // For "kelvane" the first line only shares a prefix and the second has the user number zz, so
    // the third gives 998; the later 999 line is not reached.
    const char* twice =
        "kelvanes:x:5:5::/:/bin/sh\nkelvane:x:zz:1::/:/bin/sh\nkelvane:x:998:997::/:/bin/sh\n"
        "kelvane:x:999:999::/:/bin/sh\n";
    for (const char* wanted : {"kelvane", "998"}) {
        std::optional<UserAccount> account = account_in(twice, groups, wanted);
        ASSERT_TRUE(account) << wanted;
        EXPECT_EQ(account->user, 998) << wanted;
        EXPECT_EQ(account->groups, (std::vector<long>{997, 500, 20})) << wanted;
    }
}

TEST(AccountIn, NothingForAnAccountThatIsNotThere) {
    // "broken" has a line, but its user number abc is not numeric, so it counts as absent. Names
    // must match in full and in case.
    for (const char* wanted :
         {"", "kelvan", "kelv", "broken", "12345", "-1", "Kelvane", "# a comment"})
        EXPECT_FALSE(account_in(passwd, groups, wanted)) << wanted;
}

TEST(AccountIn, GroupsAreThePrimaryAndThoseThatNameTheUser) {
    // Group 20 counts for kelvane itself, not for kelvanex; the last line names kelvane but is
    // dropped because its number is zz.
    const char* group =
        "root:x:0:\nkelvane:x:997:\ndialout:x:20:kelvanex,kelvane\nfbb:x:30:kelvane\n"
        "other:x:40:nobody\nbad:x:zz:kelvane\n";
    EXPECT_EQ(account_in(passwd, group, "kelvane")->groups, (std::vector<long>{997, 20, 30}));
    EXPECT_EQ(account_in(passwd, group, "nobody")->groups, (std::vector<long>{65534, 40}));
}

}  // namespace
}  // namespace kelvane
