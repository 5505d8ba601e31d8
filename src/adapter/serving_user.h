// The user that serves requests. The BBS starts the adapter as root; the
// spool directory, which others may write to, is never touched as root:
// everything that touches it (the lock, the run of kelvane, the reply, the
// more file, the request log) runs as an unprivileged user, by default the
// owner of the spool directory. Only the append to the BBS's import file
// stays with the user the BBS started the adapter as.
#pragma once

#include <string>

#include "services/user_account.h"

namespace kelvane {

// The account requests are served as; its name is the number where the
// password file has none for the spool directory's owner.
using ServingUser = UserAccount;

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
