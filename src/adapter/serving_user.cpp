// The user that serves requests. See serving_user.h.
#include "adapter/serving_user.h"

#include <optional>

#include "adapter/files.h"
#include "services/host.h"

namespace kelvane {

ServingChoice choose_serving_user(long self, const std::string& named, const std::string& spool) {
    ServingChoice choice;
    // Switching to another account takes root, so for any other caller only the number is filled
    // in and switch_user stays false.
    if (self != 0) {
        choice.user.user = self;
        return choice;
    }
    choice.switch_user = true;
    std::string wanted = named;
    long owner = -1;
    long owner_group = -1;
    if (wanted.empty()) {
        if (int code = host_path_owner(spool, owner, owner_group)) {
            choice.problem = "the owner of the spool directory " + spool + " cannot be told (" +
                             error_text(code) + ")";
            return choice;
        }
        // The owner's number goes through the same lookup as a configured name: owner 1001 is
        // looked up as "1001", which also brings in the account's groups.
        wanted = std::to_string(owner);
    }
    std::optional<ServingUser> user = find_account(wanted);
    // The owner is still -1 when a name was configured, so this makeshift account serves only the
    // default choice; a configured name that is not found is reported below instead.
    if (!user && owner >= 0)  // a number the system has no name for
        user = ServingUser{wanted, owner, owner_group, {owner_group}};
    if (!user) {
        choice.problem = "the user \"" + named + "\" is not in /etc/passwd";
        return choice;
    }
    // Tested on the number after the lookup, so a second account name that shares number 0 is
    // refused like "root" itself.
    if (user->user == 0) {
        choice.problem = named.empty() ? "the spool directory " + spool +
                                             " belongs to root, and requests are never served as "
                                             "root: give it to an unprivileged user (chown), or "
                                             "name one with \"user = \""
                                       : "\"user = " + named +
                                             "\" is root, and requests are never served as root";
        return choice;
    }
    choice.user = *user;
    return choice;
}

}  // namespace kelvane
