// kelvane-fbb --hook-fbb and --unhook-fbb: the adapter put into FBB, and
// taken out again, by the sysop in one command each. The hook is a line
// "server = MOD ..." in fbb.conf and "mod" in the BBS's server and PG
// directories as a symbolic link to the installed adapter, so that an
// upgrade of the package is the BBS's adapter at once; the unhook leaves the
// BBS as it was before the hook.
#pragma once

#include <string>
#include <string_view>

namespace kelvane {

// The line the hook adds, and the comment above it that marks it as the
// hook's own.
inline constexpr const char* mod_server_line = "server = MOD  mod  Modifications database";
inline constexpr const char* hook_mark =
    "# kelvane-fbb --hook-fbb added the next line; kelvane-fbb --unhook-fbb takes it away";

// True when a line of fbb.conf that is not a comment sets a server named MOD
// (in any case).
bool has_mod_server(std::string_view conf);

// fbb.conf with the marked server line after its last server line (or at
// its end), in the file's own line ends; every other line as it was. The
// text itself when it has a MOD server already.
std::string with_mod_server(std::string_view conf);

// fbb.conf without the hook's marked server line and its mark; with
// `all_mod_servers` also without any other line that sets a server MOD.
// `others` counts the MOD server lines left (not the hook's own).
std::string without_mod_server(std::string_view conf, bool all_mod_servers, int& others);

// What stands at DIR/mod: nothing, a link to `adapter` (this kelvane-fbb),
// a link to another kelvane-fbb, a copy of the adapter, or anything else.
enum class ModEntry { missing, our_link, adapter_link, adapter_copy, other };
ModEntry mod_entry(const std::string& path, const std::string& adapter);

// kelvane-fbb --hook-fbb [--fbb-conf FILE]: adds the server line to fbb.conf
// (FILE, else the fbb_conf setting, $FBBCONF or /etc/ax25/fbb/fbb.conf),
// written under a temporary name with the old one kept as FILE.kelvane-old,
// and makes "mod" in its sdir and pg directories a symbolic link to this
// adapter (an old copy of the adapter is replaced; anything else there is
// left alone and refused). Refuses a file or directory that a user other
// than root or its owner may write. Says what it did and that the BBS must
// be restarted. Exit status 0 done (or nothing to do), 1 refused or failed.
int hook_fbb(const std::string& fbb_conf_option);

// kelvane-fbb --unhook-fbb [--fbb-conf FILE] [--package-removal]: takes the
// server line and the links away again, with the same safeguards. With
// `package_removal` (the package's removal runs it) only what --hook-fbb
// made is taken away, and a MOD server line or a copy of the adapter put
// there by hand is named for the sysop to remove. Exit status 0 done, 1
// failed.
int unhook_fbb(const std::string& fbb_conf_option, bool package_removal);

}  // namespace kelvane
