// The adapter put into FBB and taken out again. See fbb_hook.h.
#include "adapter/fbb_hook.h"

#include <optional>
#include <string>
#include <vector>

#include "adapter/fbb_conf.h"
#include "adapter/files.h"
#include "adapter/settings.h"
#include "services/host.h"
#include "services/text.h"

namespace kelvane {

namespace {

// Rewrites fbb.conf as text and keeps the "mod" links in step with it, for hooking the adapter
// into the BBS and unhooking it. The text half cuts the file into lines with their own ends, so
// that lines it doesn't touch come out byte for byte. The file half checks ownership and write
// permission before it changes anything, and puts new content in place by renaming a finished
// temporary file. Both hook_fbb and unhook_fbb start from read_conf, whose Conf supplies the
// directories to work in and the old text, owner and mode that replace_conf needs.
struct ConfLine {
    std::string_view text;  // without its line end
    std::string_view end;   // "\n", "\r\n" or empty for a last line without one
};

// The views point into `conf`, so that text must outlive the result. Joining text and end of each
// line gives the input back exactly: "a\r\nb" becomes {"a", "\r\n"} and {"b", ""}. Empty input
// gives no lines.
std::vector<ConfLine> lines_of(std::string_view conf) {
    std::vector<ConfLine> lines;
    while (!conf.empty()) {
        std::size_t end = conf.find('\n');
        std::string_view line = conf.substr(0, end);
        std::string_view ending = end == std::string_view::npos ? "" : "\n";
        // A "\r" counts as part of the line end only when "\n" follows it; at the very end of the
        // file it stays in the text.
        if (!line.empty() && line.back() == '\r' && !ending.empty()) {
            line.remove_suffix(1);
            ending = "\r\n";
        }
        lines.push_back({line, ending});
        conf = end == std::string_view::npos ? std::string_view() : conf.substr(end + 1);
    }
    return lines;
}

// The name a "server = NAME file information" line sets, upper-cased; empty
// for any other line.
std::string server_name(std::string_view line) {
    // For "server = mod  x  y" the name before "=" compares as SERVER and the first word of the
    // value gives "MOD". A server line with nothing after "=" also gives an empty name, so callers
    // treat it as any other line.
    line = trim_white(line);
    std::size_t equals = line.find('=');
    if (line.empty() || line.front() == '#' || equals == std::string_view::npos ||
        upper_case(trim_white(line.substr(0, equals))) != "SERVER")
        return {};
    std::string_view value = trim_white(line.substr(equals + 1));
    return upper_case(value.substr(0, value.find_first_of(" \t")));
}

bool is_mod_server(std::string_view line) {
    return server_name(line) == "MOD";
}

// The first line that has an end decides for the whole file; "\n" serves when the file is empty or
// is one line without an end.
std::string line_end_of(const std::vector<ConfLine>& lines) {
    for (const ConfLine& line : lines) {
        if (!line.end.empty())
            return std::string(line.end);
    }
    return "\n";
}

}  // namespace

bool has_mod_server(std::string_view conf) {
    for (const ConfLine& line : lines_of(conf)) {
        if (is_mod_server(line.text))
            return true;
    }
    return false;
}

std::string with_mod_server(std::string_view conf) {
    // Makes a second hook harmless: a file that sets MOD, by hand or by an earlier hook, comes
    // back unchanged.
    if (has_mod_server(conf))
        return std::string(conf);
    std::vector<ConfLine> lines = lines_of(conf);
    const std::string end = line_end_of(lines);
    // An index into `lines` before which the new lines go. With server lines at 0 and 3 it ends as
    // 4; with none it stays at lines.size(), the end of the file.
    std::size_t after = lines.size();  // the line the new ones follow
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!server_name(lines[i].text).empty())
            after = i + 1;
    }
    std::string text;
    // Runs one step past the last line, because `after` may equal lines.size() and the insertion
    // would otherwise be missed there.
    for (std::size_t i = 0; i <= lines.size(); ++i) {
        if (i == after) {
            // The line before may be the file's last and have no end of its own; without this the
            // mark would be glued onto it.
            if (!text.empty() && text.back() != '\n')
                text += end;
            text += std::string(hook_mark) + end + mod_server_line + end;
        }
        if (i < lines.size())
            text += std::string(lines[i].text) + std::string(lines[i].end);
    }
    return text;
}

std::string without_mod_server(std::string_view conf, bool all_mod_servers, int& others) {
    others = 0;
    std::vector<ConfLine> lines = lines_of(conf);
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        bool mark = trim_white(lines[i].text) == hook_mark;
        // The mark counts only together with a MOD server line directly below it. A mark followed
        // by something else is kept, and so is that other line.
        if (mark && i + 1 < lines.size() && is_mod_server(lines[i + 1].text)) {
            ++i;  // the hook's own line goes with its mark
            continue;
        }
        if (is_mod_server(lines[i].text)) {
            if (all_mod_servers)
                continue;
            // Reached only when `all_mod_servers` is false, so with it true the count stays 0.
            ++others;
        }
        text += std::string(lines[i].text) + std::string(lines[i].end);
    }
    return text;
}

namespace {

void say(const std::string& text) {
    host_write_output("kelvane-fbb: " + text + "\n");
}

void complain(const std::string& text) {
    host_write_screen("kelvane-fbb: " + text + "\n");
}

// "/etc/ax25/fbb/fbb.conf" gives "/etc/ax25/fbb", "/fbb.conf" gives "/" and a bare "fbb.conf"
// gives ".", so the result is never empty for these and can be put before "/" and a name.
std::string directory_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name.
std::string name_of(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// Root never works in a place that another user could change under it: a
// file or directory that a user other than root (or its owner, when that is
// the one running) may write is refused, with the mend.
bool safe_for_us(const std::string& path, std::string& why) {
    HostEntryFacts facts;
    if (int code = host_entry_facts(path, facts)) {
        why = path + " cannot be looked at (" + error_text(code) + ")";
        return false;
    }
    long self = host_effective_user();
    bool foreign_owner = facts.owner != 0 && facts.owner != self;
    // 022 holds the write bits of group and others. They are not looked at on a symbolic link,
    // whose own mode bits do not govern who may change it; its owner is still checked.
    bool others_write = (facts.mode & 022) != 0 && !facts.symbolic_link;
    if (foreign_owner || others_write) {
        why = path + " may be written by " +
              (foreign_owner ? "its owner, another user," : "other users") +
              ", so kelvane-fbb does not change anything there; mend: chown root " + path +
              " && chmod go-w " + path;
        return false;
    }
    return true;
}

// The fbb.conf to change, as the adapter itself finds it.
std::string fbb_conf_to_use(const std::string& option) {
    // The order is the command-line option, then the settings file, then $FBBCONF or the default
    // path. A settings file with a problem doesn't stop the hook; it only drops out of this order.
    if (!option.empty())
        return option;
    SettingsResult settings = load_settings(settings_path(host_environment(settings_variable)));
    if (settings.problem.empty())
        return settings.settings.fbb_conf;
    return fbb_conf_path("", host_environment("FBBCONF"));
}

// A new file at `name` holding `bytes`, with the owner and mode of
// `before`, written out to the device. 0 or the host code (the file is then
// removed).
int write_new_file(const std::string& name, const HostEntryFacts& before, std::string_view bytes) {
    int fd = -1;
    if (int code = host_create_new_file(name, fd))
        return code;
    // Owner and mode are set before any byte is written, so the content is never in the file under
    // other permissions than those of the original. The mask 0777 keeps the permission bits and
    // drops setuid, setgid and sticky.
    int code = host_set_owner_and_mode(fd, before.owner, before.group, before.mode & 0777);
    if (code == 0)
        code = host_write(fd, bytes);
    if (code == 0)
        code = host_sync(fd);
    // Closed whatever happened before, and an error from closing counts only when nothing failed
    // earlier, so the caller hears of the first failure.
    int closed = host_close(fd);
    if (code == 0)
        code = closed;
    if (code != 0)
        host_remove_file(name);
    return code;
}

// Writes `text` over the file at `path` (whose facts are `before`) under a
// temporary name renamed into place, with its owner and mode; what it held
// (`old`) is kept as PATH.kelvane-old. 0 or the host code, `why` saying what
// failed.
int replace_conf(const std::string& path, const HostEntryFacts& before, const std::string& old,
                 const std::string& text, std::string& why) {
    const std::string dir = directory_of(path);
    const std::string backup = path + ".kelvane-old";
    // Both temporary names lie in the directory of the target, since a rename replaces a file in
    // one step only within one file system.
    const std::string old_temporary =
        dir + "/." + name_of(path) + ".kelvane-old." + host_random_text(12);
    const std::string temporary = dir + "/." + name_of(path) + ".kelvane." + host_random_text(12);
    // The backup comes first: if it fails, the function returns with the configuration untouched.
    // It is replaced at each change, so after a hook and an unhook it holds the hooked text, not
    // the one from before the hook.
    int code = write_new_file(old_temporary, before, old);
    if (code == 0 && (code = host_rename(old_temporary, backup)) != 0)
        host_remove_file(old_temporary);
    if (code != 0) {
        why = backup + " cannot be written (" + error_text(code) + ")";
        return code;
    }
    code = write_new_file(temporary, before, text);
    if (code == 0 && (code = host_rename(temporary, path)) != 0)
        host_remove_file(temporary);
    if (code != 0)
        why = path + " cannot be replaced (" + error_text(code) + ")";
    return code;
}

// Whether a regular file is a copy of the adapter: it holds the adapter's
// usage text, which no other program does.
bool is_adapter_copy(const std::string& path) {
    std::string bytes;
    // Reads up to 64 MiB. A file that cannot be read counts as no copy, which makes mod_entry call
    // it `other` and so keeps it from being replaced or removed.
    if (host_read_text_file(path, 64u << 20, bytes) != 0)
        return false;
    // The phrase also stands in usage_text() in invocation.cpp. With another phrase here, copies
    // built with the old wording would be taken for foreign programs, which link_mod refuses to
    // replace and unlink_mod leaves in place.
    return bytes.find("Serves the users of an FBB BBS from the modifications database") !=
           std::string::npos;
}

}  // namespace

ModEntry mod_entry(const std::string& path, const std::string& adapter) {
    HostEntryFacts facts;
    if (host_entry_facts(path, facts) != 0)
        return ModEntry::missing;
    if (facts.symbolic_link) {
        std::string target;
        host_read_symlink(path, target);
        // The target is compared as written in the link, without resolving it. A link that reaches
        // the same adapter by another path is therefore `adapter_link` if its last part is
        // "kelvane-fbb", else `other`.
        if (target == adapter)
            return ModEntry::our_link;
        return name_of(target) == "kelvane-fbb" ? ModEntry::adapter_link : ModEntry::other;
    }
    if (facts.kind == HostKind::regular && is_adapter_copy(path))
        return ModEntry::adapter_copy;
    return ModEntry::other;
}

namespace {

// Puts the link DIR/mod -> adapter in place: made under a temporary name and
// renamed, so that the BBS finds the old entry or the link, never nothing.
bool link_mod(const std::string& dir, const std::string& adapter, bool& changed) {
    const std::string path = dir + "/mod";
    ModEntry entry = mod_entry(path, adapter);
    if (entry == ModEntry::our_link) {
        say(path + " is a link to " + adapter + " already");
        return true;
    }
    changed = true;
    // A missing entry, an adapter copy and a link to another kelvane-fbb all go on to be replaced;
    // only a foreign program stops the hook.
    if (entry == ModEntry::other) {
        complain(path + " is another program, left alone: move it away, then hook again");
        return false;
    }
    const std::string temporary = dir + "/.mod.kelvane." + host_random_text(12);
    int code = host_make_symlink(adapter, temporary);
    if (code == 0 && (code = host_rename(temporary, path)) != 0)
        host_remove_file(temporary);
    if (code != 0) {
        complain(path + " cannot be made (" + error_text(code) + ")");
        return false;
    }
    say(path + " -> " + adapter +
        (entry == ModEntry::adapter_copy   ? " (in place of the copy that was there)"
         : entry == ModEntry::adapter_link ? " (in place of the link to another kelvane-fbb)"
                                           : ""));
    return true;
}

bool unlink_mod(const std::string& dir, const std::string& adapter, bool package_removal) {
    const std::string path = dir + "/mod";
    ModEntry entry = mod_entry(path, adapter);
    // Nothing there is a success, so an unhook can be repeated or can finish one that stopped
    // halfway.
    if (entry == ModEntry::missing)
        return true;
    // Unlike in link_mod this is no failure: a foreign program was not put there by the hook, so
    // there is nothing to undo.
    if (entry == ModEntry::other) {
        say(path + " is not kelvane-fbb, left alone");
        return true;
    }
    if (entry == ModEntry::adapter_copy && package_removal) {
        complain(path +
                 " is a copy of kelvane-fbb made by hand, which keeps answering MOD with "
                 "an apology once kelvane is gone: remove it (rm " +
                 path + ")");
        return true;
    }
    if (int code = host_remove_file(path)) {
        complain(path + " cannot be removed (" + error_text(code) + ")");
        return false;
    }
    say(path + " removed");
    return true;
}

// One fbb.conf as read: `facts` gives replace_conf the owner and mode for the new file and the
// backup, `text` is what that backup will hold, and `bbs` is parsed from the same text.
struct Conf {
    std::string path;
    HostEntryFacts facts;
    std::string text;
    BbsConfiguration bbs;
};

std::optional<Conf> read_conf(const std::string& option, bool quiet_when_missing = false) {
    Conf conf;
    conf.path = fbb_conf_to_use(option);
    HostKind kind = HostKind::missing;
    // The name may be that of a directory, in which case the file fbb.conf inside it is meant.
    if (host_file_kind(conf.path, kind) == 0 && kind == HostKind::directory)
        conf.path += "/fbb.conf";
    std::string why;
    HostEntryFacts entry;
    int missing = host_entry_facts(conf.path, entry);
    // The directory is checked even when the file is missing, because whoever may write there
    // could swap the file. The file itself is checked only when its facts could be read.
    if (!safe_for_us(directory_of(conf.path), why) ||
        (missing == 0 && !safe_for_us(conf.path, why))) {
        complain(why);
        return std::nullopt;
    }
    if (missing != 0 && quiet_when_missing)
        return std::nullopt;
    // replace_conf renames over the path, which would turn the link into a plain file and leave
    // the file it points to unchanged.
    if (missing == 0 && entry.symbolic_link) {
        complain(conf.path + " is a symbolic link: name the file it points to with --fbb-conf");
        return std::nullopt;
    }
    bool cut = false;
    if (int code = read_whole_file(conf.path, 1 << 20, conf.text, cut)) {
        complain("the BBS configuration " + conf.path + " cannot be read (" + error_text(code) +
                 ")" +
                 (code == ENOENT ? "; Debian's fbb ships only samples: copy "
                                   "/usr/share/doc/fbb/fbb.conf.sample there and edit it"
                                 : ""));
        return std::nullopt;
    }
    host_entry_facts(conf.path, conf.facts);
    conf.bbs = parse_fbb_conf(conf.text);
    return conf;
}

}  // namespace

int hook_fbb(const std::string& fbb_conf_option) {
    std::optional<Conf> conf = read_conf(fbb_conf_option);
    if (!conf)
        return 1;
    const std::string adapter = host_program_path();
    if (adapter.empty()) {
        complain("cannot tell where this kelvane-fbb lies");
        return 1;
    }
    // Both directories are checked before the first link is made, so a refusal here leaves the BBS
    // unchanged.
    for (const std::string& dir : {conf->bbs.server_dir, conf->bbs.pg_dir}) {
        std::string why;
        if (!safe_for_us(dir, why)) {
            complain(why);
            return 1;
        }
    }
    bool changed = false;
    // The links come before the server line, so that fbb.conf does not offer MOD while "mod" is
    // still absent. If the first link fails the second is not tried; a later run finds a link
    // already made and passes over it.
    bool ok = link_mod(conf->bbs.server_dir, adapter, changed) &&
              link_mod(conf->bbs.pg_dir, adapter, changed);
    if (!ok)
        return 1;
    if (has_mod_server(conf->text)) {
        say(conf->path + " has a server line for MOD already");
    } else {
        std::string why;
        if (replace_conf(conf->path, conf->facts, conf->text, with_mod_server(conf->text), why)) {
            complain(why);
            return 1;
        }
        say(conf->path + ": added \"" + mod_server_line + "\" (the old file is " + conf->path +
            ".kelvane-old)");
        changed = true;
    }
    // Stays silent when both links and the server line were already in place.
    if (changed)
        say("restart the BBS, which reads its servers and PG programs when it starts");
    return 0;
}

int unhook_fbb(const std::string& fbb_conf_option, bool package_removal) {
    // A machine without the BBS's configuration has nothing to take away.
    std::optional<Conf> conf = read_conf(fbb_conf_option, package_removal);
    // In a package removal the exit status is 0 even if read_conf refused the file, so the removal
    // isn't held up by it.
    if (!conf)
        return package_removal ? 0 : 1;
    const std::string adapter = host_program_path();
    bool ok = true;
    for (const std::string& dir : {conf->bbs.server_dir, conf->bbs.pg_dir}) {
        std::string why;
        if (!safe_for_us(dir, why)) {
            complain(why);
            ok = false;
            continue;
        }
        // unlink_mod stands to the left of && so that it runs even when `ok` is already false; the
        // other way round, a failure in the first directory would skip the second.
        ok = unlink_mod(dir, adapter, package_removal) && ok;
    }
    int others = 0;
    // An unhook by the sysop takes every MOD server line; a package removal takes only the marked
    // one, and only then can `others` be above 0.
    std::string text = without_mod_server(conf->text, !package_removal, others);
    if (others > 0) {
        complain(conf->path +
                 " sets the server MOD in a line made by hand, left alone: remove "
                 "it, or MOD keeps being offered to users");
    }
    // An unchanged text is not written, which also keeps the backup from an earlier change.
    if (text != conf->text) {
        std::string why;
        if (replace_conf(conf->path, conf->facts, conf->text, text, why)) {
            complain(why);
            return 1;
        }
        say(conf->path + ": the server line for MOD taken away (the old file is " + conf->path +
            ".kelvane-old)");
        say("restart the BBS, which reads its servers and PG programs when it starts");
    }
    return ok ? 0 : 1;
}

}  // namespace kelvane
