// The help reply and the trail text.
#pragma once

namespace kelvane {

// Appends the help reply to the reply file: the help file's lines, the trail
// lines, an empty line and the closing block; or the not-provided line when
// the sysop has no help file.
void send_help();

// Appends the lines of the trail file to the reply file, which the caller
// holds open on `reply_channel`, reading the trail file on `trail_channel`.
// A missing trail file is created empty; no run ever writes into it.
void append_trail(int reply_channel, int trail_channel);

}  // namespace kelvane
