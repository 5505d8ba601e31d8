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

template <typename Each>
void each_line(std::string_view text, Each each) {
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.front() != '#')
            each(fields_of(line));
    }
}

std::string text_of(const char* path) {
    std::string text;
    host_read_text_file(path, 16u << 20, text);
    return text;
}

}  // namespace

std::optional<UserAccount> account_in(std::string_view passwd, std::string_view group_file,
                                      std::string_view wanted) {
    std::optional<long> wanted_number = number_in(wanted);
    std::optional<UserAccount> found;
    each_line(passwd, [&](const std::vector<std::string_view>& f) {
        if (found || f.size() < 4)
            return;
        std::optional<long> user = number_in(f[2]);
        std::optional<long> group = number_in(f[3]);
        if (!user || !group || (f[0] != wanted && (!wanted_number || *wanted_number != *user)))
            return;
        found = UserAccount{std::string(f[0]), *user, *group, {*group}};
    });
    if (!found)
        return found;
    each_line(group_file, [&](const std::vector<std::string_view>& f) {
        if (f.size() < 4)
            return;
        std::optional<long> group = number_in(f[2]);
        if (!group)
            return;
        for (std::string_view members = f[3]; !members.empty();) {
            std::size_t comma = members.find(',');
            std::string_view member = members.substr(0, comma);
            members =
                comma == std::string_view::npos ? std::string_view() : members.substr(comma + 1);
            if (member == found->name && std::find(found->groups.begin(), found->groups.end(),
                                                   *group) == found->groups.end())
                found->groups.push_back(*group);
        }
    });
    return found;
}

std::optional<UserAccount> find_account(std::string_view wanted) {
    return account_in(text_of("/etc/passwd"), text_of("/etc/group"), wanted);
}

std::string account_name(long user) {
    std::optional<UserAccount> account = find_account(std::to_string(user));
    return account ? account->name : std::to_string(user);
}

}  // namespace kelvane
