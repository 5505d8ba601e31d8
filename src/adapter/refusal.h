// The requests MOD leaves unanswered, so that it never talks to itself, to
// the BBS or to another automatic answer, and never answers into a loop.
#pragma once

#include <string>
#include <string_view>

namespace kelvane {

// Why a request is not answered, in words for the request log; empty when
// it is answered. `caller` is the reply base name (caller_base: empty when
// the sender is no call sign), `title` the title of the message (empty on
// the PG path and in line mode), `bbs_call` the BBS's own call (may be
// unknown: empty). Refused: a sender that is no call sign, MOD itself, the
// BBS itself, and a title that marks a reply from MOD ("MOD: ...", also
// behind "Re:" prefixes, in any case).
std::string refusal_reason(std::string_view caller, std::string_view title,
                           std::string_view bbs_call);

}  // namespace kelvane
