// The user that serves requests. The BBS starts the adapter as root; the
// spool directory, which others may write to, is never touched as root:
// everything that touches it (the lock, the run of kelvane, the reply, the
// more file, the request log) runs as an unprivileged user, by default the
// owner of the spool directory. Only the append to the BBS's import file
// stays with the user the BBS started the adapter as.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

struct ServingUser {
    std::string name;  // as the password file has it (or the number)
    long user = -1;
    long group = -1;           // the primary group
    std::vector<long> groups;  // the supplementary groups, the primary among them
};

// The entry of `wanted` (a name, or a user number) in the text of a password
// file (/etc/passwd lines "name:x:uid:gid:..."); nothing when absent.
std::optional<ServingUser> user_in_passwd(std::string_view passwd, std::string_view wanted);

// The groups of `name` in the text of a group file (/etc/group lines
// "name:x:gid:member,member"), with `primary` first.
std::vector<long> groups_of(std::string_view group_file, std::string_view name, long primary);

struct ServingChoice {
    bool switch_user = false;  // started as root: serve as `user`
    ServingUser user;
    std::string problem;  // why no request can be served; empty when they can
};

// Who serves, for an adapter running as `self` (its effective user): `named`
// (the `user` setting) when not empty, else the owner of `spool`, looked up
// in /etc/passwd and /etc/group. Root never serves: a choice that comes to
// root is a problem. An adapter that is not root cannot take on another
// user and serves as itself, whatever the setting says.
ServingChoice choose_serving_user(long self, const std::string& named, const std::string& spool);

}  // namespace kelvane
