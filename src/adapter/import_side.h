// The BBS's import file, where messages from MOD go: the one thing the
// adapter still does as the user the BBS started it as. When the adapter
// serves as another user (started as root), the serving side hands each
// message over a channel to the side that stayed, which appends it and
// answers with the outcome; otherwise the serving side appends it itself.
#pragma once

#include <string>
#include <string_view>

namespace kelvane {

// How the serving side reaches the import file.
struct ImportSide {
    std::string path;  // the import file
    int channel = -1;  // to the side that appends; -1: this process appends
};

// What a message is to the caller: the reply to the request (or its
// apology), or a notice to the sysop.
enum class ImportKind { reply, notice };

// Adds one message (import_message) to the import file, whole or not at
// all. 0 or the host code of the append (EPIPE when the other side is gone).
// A notice to the sysop goes at most once a day: the import side remembers
// the notices it sent today in a hidden file beside the import file
// (.kelvane-fbb-notices), and the same notice again that day is dropped (0).
int add_to_import(const ImportSide& side, ImportKind kind, const std::string& message);

// The side that stayed: takes messages from `channel` until the serving
// side closes it, appends each that is one whole message from MOD to the
// import file at `path` and answers with the outcome. When the serving side
// handed over no reply, `fallback` (an apology for the caller; empty: none)
// is appended instead, so that the caller of a serving side that died still
// hears something.
void take_import_messages(int channel, const std::string& path, const std::string& fallback);

// Whether `bytes` are exactly one message from MOD as import_message makes
// it: an "SP ... < MOD" header, lines that no /EX ends early, "/EX" last.
bool is_message_from_mod(std::string_view bytes);

}  // namespace kelvane
