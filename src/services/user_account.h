// The accounts of the host, as the password and group files list them: who
// a user named on a command line is, and the name of a user number. Read as
// text, so that a program linked statically needs no name service.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

struct UserAccount {
    std::string name;  // as the password file has it
    long user = -1;
    long group = -1;           // the primary group
    std::vector<long> groups;  // the supplementary groups, the primary first
};

// The account `wanted` (a name, or a user number) in the text of a password
// file ("name:x:uid:gid:...") and of a group file ("name:x:gid:members"),
// with the groups that list it as a member; nothing when it is not there.
std::optional<UserAccount> account_in(std::string_view passwd, std::string_view group_file,
                                      std::string_view wanted);

// account_in for the host's /etc/passwd and /etc/group; nothing when the
// account is not there or the files cannot be read.
std::optional<UserAccount> find_account(std::string_view wanted);

// The name of the user number in /etc/passwd, or the number itself.
std::string account_name(long user);

}  // namespace kelvane
