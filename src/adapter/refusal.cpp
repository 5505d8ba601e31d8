// The requests MOD leaves unanswered. See refusal.h.
#include "adapter/refusal.h"

#include "services/text.h"

namespace kelvane {

namespace {

// Decides whether a request is answered, by looking at the caller, then at the title. The first
// reason that fits is returned, and an empty string means that the request goes on.
std::string_view without_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    return text;
}

bool marks_reply(std::string_view title) {
    std::string upper = upper_case(title);
    std::string_view rest = without_blanks(upper);
    // "Re: re: MOD: HELP" loses both prefixes and leaves "MOD: HELP", which matches.
    while (rest.substr(0, 3) == "RE:")
        rest = without_blanks(rest.substr(3));
    return rest.substr(0, 4) == "MOD:";
}

}  // namespace

std::string refusal_reason(std::string_view caller, std::string_view title,
                           std::string_view bbs_call) {
    if (caller.empty())
        return "the sender is not a call sign";
    if (caller == "MOD")
        return "sent by MOD itself";
    if (!bbs_call.empty() && caller == bbs_call)
        return "sent by the BBS itself";
    if (marks_reply(title))
        return "already a reply from MOD";
    return {};
}

}  // namespace kelvane
