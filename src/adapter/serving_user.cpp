// The user that serves requests. See serving_user.h.
#include "adapter/serving_user.h"

#include <charconv>

#include "adapter/files.h"
#include "services/host.h"

namespace kelvane {

namespace {

// The fields of one line of a colon-separated system file.
std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> fields;
    for (;;) {
        std::size_t colon = line.find(':');
        fields.push_back(line.substr(0, colon));
        if (colon == std::string_view::npos)
            return fields;
        line.remove_prefix(colon + 1);
    }
}

std::optional<long> number_of(std::string_view text) {
    long value = -1;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0)
        return std::nullopt;
    return value;
}

template <typename Visit>
void each_line(std::string_view text, Visit visit) {
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        visit(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
}

std::string system_file(const char* path) {
    std::string bytes;
    bool cut = false;
    read_whole_file(path, 1 << 24, bytes, cut);
    return bytes;
}

}  // namespace

std::optional<ServingUser> user_in_passwd(std::string_view passwd, std::string_view wanted) {
    std::optional<long> wanted_number = number_of(wanted);
    std::optional<ServingUser> found;
    each_line(passwd, [&](std::string_view line) {
        std::vector<std::string_view> f = fields_of(line);
        if (found || f.size() < 4 || f[0].empty())
            return;
        std::optional<long> user = number_of(f[2]);
        std::optional<long> group = number_of(f[3]);
        if (!user || !group)
            return;
        if (f[0] == wanted || (wanted_number && *wanted_number == *user))
            found = ServingUser{std::string(f[0]), *user, *group, {}};
    });
    return found;
}

std::vector<long> groups_of(std::string_view group_file, std::string_view name, long primary) {
    std::vector<long> groups{primary};
    each_line(group_file, [&](std::string_view line) {
        std::vector<std::string_view> f = fields_of(line);
        if (f.size() < 4)
            return;
        std::optional<long> group = number_of(f[2]);
        if (!group || *group == primary)
            return;
        std::string_view members = f[3];
        for (;;) {
            std::size_t comma = members.find(',');
            if (members.substr(0, comma) == name) {
                groups.push_back(*group);
                return;
            }
            if (comma == std::string_view::npos)
                return;
            members.remove_prefix(comma + 1);
        }
    });
    return groups;
}

ServingChoice choose_serving_user(long self, const std::string& named, const std::string& spool) {
    ServingChoice choice;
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
        wanted = std::to_string(owner);
    }
    std::optional<ServingUser> user = user_in_passwd(system_file("/etc/passwd"), wanted);
    if (!user && owner >= 0)
        user = ServingUser{wanted, owner, owner_group, {}};  // a number the system has no name for
    if (!user) {
        choice.problem = "the user \"" + named + "\" is not in /etc/passwd";
        return choice;
    }
    if (user->user == 0) {
        choice.problem = named.empty() ? "the spool directory " + spool +
                                             " belongs to root, and requests are never served as "
                                             "root: give it to an unprivileged user (chown), or "
                                             "name one with \"user = \""
                                       : "\"user = " + named +
                                             "\" is root, and requests are never served as root";
        return choice;
    }
    user->groups = groups_of(system_file("/etc/group"), user->name, user->group);
    choice.user = *user;
    return choice;
}

}  // namespace kelvane
