// The host's accounts. See user_account.h.
#include "services/user_account.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "services/host.h"

namespace kelvane {

namespace {

// The fields of one line of a colon-separated account file.
std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> fields;
    for (std::size_t at = 0;;) {
        std::size_t colon = line.find(':', at);
        fields.push_back(line.substr(at, colon == std::string_view::npos ? colon : colon - at));
        if (colon == std::string_view::npos)
            return fields;
        at = colon + 1;
    }
}

std::optional<long> number_in(std::string_view text) {
    long value = -1;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0)
        return std::nullopt;
    return value;
}

// Hands each line that is no comment to `each`, which says whether to go on.
template <typename Each>
void each_line(std::string_view text, Each each) {
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.front() != '#' && !each(line))
            return;
    }
}

std::string text_of(const char* path) {
    std::string text;
    host_read_text_file(path, 16u << 20, text);
    return text;
}

// The account in the text of a password file, without its supplementary
// groups; only lines that may be the one wanted are taken apart, and the
// first that is ends the search.
std::optional<UserAccount> user_in(std::string_view passwd, std::string_view wanted) {
    std::optional<long> wanted_number = number_in(wanted);
    std::optional<UserAccount> found;
    each_line(passwd, [&](std::string_view line) {
        if (!wanted_number &&
            (line.substr(0, wanted.size()) != wanted || line.substr(wanted.size(), 1) != ":"))
            return true;
        std::vector<std::string_view> f = fields_of(line);
        if (f.size() < 4)
            return true;
        std::optional<long> user = number_in(f[2]);
        std::optional<long> group = number_in(f[3]);
        if (!user || !group || (f[0] != wanted && (!wanted_number || *wanted_number != *user)))
            return true;
        found = UserAccount{std::string(f[0]), *user, *group, {*group}};
        return false;
    });
    return found;
}

// Adds to `account` the groups of a group file that list it as a member;
// only lines that name it somewhere are taken apart.
void add_groups(UserAccount& account, std::string_view group_file) {
    each_line(group_file, [&](std::string_view line) {
        if (line.find(account.name) == std::string_view::npos)
            return true;
        std::vector<std::string_view> f = fields_of(line);
        if (f.size() < 4)
            return true;
        std::optional<long> group = number_in(f[2]);
        if (!group)
            return true;
        for (std::string_view members = f[3]; !members.empty();) {
            std::size_t comma = members.find(',');
            std::string_view member = members.substr(0, comma);
            members =
                comma == std::string_view::npos ? std::string_view() : members.substr(comma + 1);
            if (member == account.name && std::find(account.groups.begin(), account.groups.end(),
                                                    *group) == account.groups.end())
                account.groups.push_back(*group);
        }
        return true;
    });
}

}  // namespace

std::optional<UserAccount> account_in(std::string_view passwd, std::string_view group_file,
                                      std::string_view wanted) {
    std::optional<UserAccount> found = user_in(passwd, wanted);
    if (found)
        add_groups(*found, group_file);
    return found;
}

std::optional<UserAccount> find_account(std::string_view wanted) {
    // The group file is read only for an account that is there.
    std::optional<UserAccount> found = user_in(text_of("/etc/passwd"), wanted);
    if (found)
        add_groups(*found, text_of("/etc/group"));
    return found;
}

std::string account_name(long user) {
    std::optional<UserAccount> account = find_account(std::to_string(user));
    return account ? account->name : std::to_string(user);
}

}  // namespace kelvane
