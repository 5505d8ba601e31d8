// Continuation lines: how a part of a long text names the part that follows.
#pragma once

#include <string>
#include <string_view>

namespace kelvane {

// True when the line, upper-cased, holds "CONTINUED" anywhere, also inside a
// longer word ("discontinued").
bool is_continuation_line(std::string_view line);

// Scans a continuation line for the next part name: the first word (words end
// only at a blank) that holds a point once everything but digits, capitals and
// the point is dropped from it, in capitals; empty when no word holds a point.
// The blank that ends the last word is appended to `line`, which the caller
// sends with it. 5 when the line is already as long as a text can be.
std::string scan_continuation_line(std::string& line);

}  // namespace kelvane
