// What a user of the BBS would meet. See self_check.h.
#include "adapter/self_check.h"

#include <optional>
#include <string>
#include <vector>

#include "adapter/fbb_conf.h"
#include "adapter/fbb_hook.h"
#include "adapter/files.h"
#include "adapter/kelvane_run.h"
#include "adapter/serving_user.h"
#include "adapter/settings.h"
#include "services/host.h"

namespace kelvane {

namespace {

// The about text's first line: the reply to I, whatever KELVANE.INF says.
const std::string about_start = "Your sysop  has provided this Real Time MODS server for your";

// Prints each step as it is decided and counts the failures. That count alone makes the closing
// line and the exit status of the check, so a problem shown through `detail` must also go through
// `failed_with` once.
struct Steps {
    int failed = 0;

    void passed(const std::string& what) { host_write_output("  passed: " + what + "\n"); }
    // An empty `mend` leaves out the mend line, for a failure with no advice to give.
    void failed_with(const std::string& what, const std::string& mend) {
        ++failed;
        host_write_output("  FAILED: " + what + (mend.empty() ? "" : "\n          mend: " + mend) +
                          "\n");
    }
    void detail(const std::string& line) { host_write_output("          " + line + "\n"); }
};

// Puts up to `count` lines into one, for use inside a message: "a\nb\nc" with a count of 2 gives
// "a | b". Empty text gives "(nothing)", so that the message still reads as a sentence.
std::string first_lines(const std::string& text, int count) {
    std::string lines;
    std::size_t at = 0;
    for (int n = 0; n < count && at < text.size(); ++n) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        lines += (n ? " | " : "") + text.substr(at, end - at);
        at = end + 1;
    }
    return lines.empty() ? "(nothing)" : lines;
}

// "/usr/bin/kelvane" gives "/usr/bin", "/kelvane" gives "/", and a bare name gives ".".
std::string directory_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// What a program wrote to a scratch file, from its start.
std::string scratch_text(int fd) {
    std::string text;
    char buffer[8192];
    std::size_t got = 0;
    // Reads from explicit positions, beginning at 0. A read error ends the text as the end of the
    // file does. The size is tested before each further block, so the text may pass 1 MiB by less
    // than one buffer.
    for (std::int64_t at = 0; host_read_at(fd, buffer, sizeof buffer, at, got) == 0 && got > 0 &&
                              text.size() < (1 << 20);
         at += static_cast<std::int64_t>(got)) {
        text.append(buffer, got);
    }
    return text;
}

// The fields count in order: `ended` means something only when `code` is 0, and `status` only when
// `ended` is true. The starting values describe a program that never ran.
struct Ran {
    int code = 0;  // the start failed with this host code
    bool ended = false;
    int status = -1;
    std::string output, screen;
};

// Runs `program` in `directory` as the BBS runs it, at most `limit_ms`.
Ran run_as_bbs(const std::string& program, const std::vector<std::string>& arguments,
               const std::string& directory, std::int64_t limit_ms) {
    Ran ran;
    // Starting at -1 lets the failure branch tell whether the first scratch file was opened and
    // has to be closed.
    int output = -1, screen = -1;
    if ((ran.code = host_open_scratch_file("/tmp", output)) != 0 ||
        (ran.code = host_open_scratch_file("/tmp", screen)) != 0) {
        if (output >= 0)
            host_close(output);
        return ran;
    }
    int pid = -1;
    ran.code = host_start_program(program, arguments, directory, screen, pid, output);
    if (ran.code == 0) {
        // A program still running at the limit is killed, and what it had written by then is still
        // read, so that the report can show it.
        host_wait_program(pid, limit_ms, ran.ended, ran.status);
        if (!ran.ended)
            host_kill_program(pid);
        ran.output = scratch_text(output);
        ran.screen = scratch_text(screen);
    }
    host_close(output);
    host_close(screen);
    return ran;
}

// Tested in the order in which the fields of Ran become valid: could it start, did it end, with
// what status.
std::string ran_text(const Ran& ran) {
    if (ran.code != 0)
        return "it cannot be started (" + error_text(ran.code) + ")";
    if (!ran.ended)
        return "it did not end in time and was stopped";
    return "it ended with status " + std::to_string(ran.status) + " and wrote " +
           first_lines(ran.output, 2) +
           (ran.screen.empty() ? "" : "; the BBS's log got " + first_lines(ran.screen, 3));
}

// The settings file's text with its import line made `import`.
std::string with_import(const std::string& settings, const std::string& import) {
    // Lines are copied one by one without the import lines, and the new one goes at the end, so it
    // is the only import line of the result. Other settings and comments stay as they were.
    std::string text;
    std::size_t at = 0;
    while (at < settings.size()) {
        std::size_t end = settings.find('\n', at);
        // Without a further LF the count is npos, which takes the rest of the text.
        std::string line = settings.substr(at, end == std::string::npos ? end : end - at);
        at = end == std::string::npos ? settings.size() : end + 1;
        std::size_t first = line.find_first_not_of(" \t");
        // The name must be exactly "import", with nothing but blanks between it and the "=".
        // "import = /a" and "  import=/a" are dropped; "important = 1" stays because "ant" stands
        // before the "=", and "# import = /a" stays because its first character is "#".
        bool import_line =
            first != std::string::npos && line.compare(first, 6, "import") == 0 &&
            line.find('=') != std::string::npos &&
            line.substr(first + 6, line.find('=') - first - 6).find_first_not_of(" \t") ==
                std::string::npos;
        if (!import_line)
            text += line + "\n";
    }
    return text + "import = " + import + "\n";
}

// `role` is worded to fit both inside brackets and after "does not offer". A copy of the adapter
// passes, with a remark, since it can serve; a link to something else fails.
void check_mod(Steps& steps, const std::string& dir, const std::string& adapter, const char* role) {
    const std::string path = dir + "/mod";
    switch (mod_entry(path, adapter)) {
        case ModEntry::our_link:
            // The link may be right while the file behind it lacks the permission to run, so that
            // is tested separately.
            if (host_is_executable(path))
                steps.passed(path + " is this kelvane-fbb (" + role + ")");
            else
                steps.failed_with(path + " cannot be run", "chmod 755 " + adapter);
            return;
        case ModEntry::adapter_copy:
            steps.passed(path + " is a copy of kelvane-fbb (" + role +
                         "); an upgrade does not reach it: kelvane-fbb --hook-fbb makes it a link");
            return;
        case ModEntry::missing:
            steps.failed_with(path + " is missing, so the BBS does not offer " + role,
                              "kelvane-fbb --hook-fbb, then restart the BBS");
            return;
        case ModEntry::adapter_link:
        case ModEntry::other:
            steps.failed_with(path + " is not this kelvane-fbb",
                              "move it away, then kelvane-fbb --hook-fbb");
            return;
    }
}

}  // namespace

// A failed step does not end the check: the later ones still run where they can, so one run shows
// as much as possible. The three trial programs below may each take up to limit_ms. Returns 0 when
// no step failed, otherwise 1.
int check_fbb_setup(const std::string& fbb_conf_option) {
    Steps steps;
    host_write_output("kelvane-fbb --check: what a user of the BBS meets\n");
    const std::string adapter = host_program_path();

    // The settings, as every call of the adapter reads them.
    const std::string settings_file = settings_path(host_environment(settings_variable));
    SettingsResult loaded = load_settings(settings_file);
    // A reference into `loaded`, so values that take_from_bbs fills in further down are seen by
    // the later steps.
    AdapterSettings& settings = loaded.settings;
    const bool settings_good = loaded.problem.empty();
    if (settings_good) {
        steps.passed("the settings file " + settings_file + " (spool directory " + settings.spool +
                     ")");
    } else {
        steps.failed_with(loaded.problem, "edit " + settings_file + " (see kelvane-fbb(1))");
    }

    // fbb.conf, as the BBS reads it.
    std::string conf_path = !fbb_conf_option.empty() ? fbb_conf_option
                            : settings_good
                                ? settings.fbb_conf
                                : fbb_conf_path(settings.fbb_conf, host_environment("FBBCONF"));
    // The path was chosen in this order: the option given to this check, then the settings when
    // they loaded well, then what fbb_conf_path makes of the setting and FBBCONF.
    std::string conf_text;
    bool cut = false;
    BbsConfiguration bbs;
    if (int code = read_whole_file(conf_path, 1 << 20, conf_text, cut)) {
        steps.failed_with(
            "the BBS configuration " + conf_path + " cannot be read (" + error_text(code) + ")",
            code == ENOENT ? "Debian's fbb ships only samples: cp "
                             "/usr/share/doc/fbb/fbb.conf.sample " +
                                 conf_path + " and edit it"
                           : "name the BBS's fbb.conf with fbb_conf in " + settings_file);
    } else {
        bbs = parse_fbb_conf(conf_text);
        // When the settings file has a problem, the values the BBS's configuration can supply are
        // taken here, so that the steps below have something to work with.
        if (!settings_good)
            take_from_bbs(settings, bbs);
        std::string missing;
        // One missing item is named at a time, the import file before the sysop; the second shows
        // up in the next run once the first is there.
        if (settings.import_file.empty())
            missing = "no import file (import = ...)";
        else if (settings.sysop.empty())
            missing = "no sysop (sysop = ...)";
        if (missing.empty()) {
            steps.passed("the BBS configuration " + conf_path + " (the BBS " + bbs.bbs_call +
                         ", sysop " + settings.sysop + ", import file " + settings.import_file +
                         ")");
        } else {
            steps.failed_with("the BBS configuration " + conf_path + " names " + missing,
                              "add the line to " + conf_path);
        }
        if (has_mod_server(conf_text)) {
            steps.passed(conf_path + " sets the server MOD (messages to MOD)");
        } else {
            steps.failed_with(conf_path + " sets no server MOD, so messages to MOD are not served",
                              "kelvane-fbb --hook-fbb, then restart the BBS");
        }
        // The BBS looks in two directories, one for messages and one for commands at the prompt,
        // so `mod` has to be in order in both.
        check_mod(steps, bbs.server_dir, adapter, "messages to MOD");
        check_mod(steps, bbs.pg_dir, adapter, "the MOD command at the prompt");
    }

    // Who serves, and with what.
    ServingChoice serving =
        choose_serving_user(host_effective_user(), settings.user, settings.spool);
    // Stays empty both when no user was found and when no switch of user is needed; the
    // kelvane-check step then leaves out --user.
    std::string served_as;
    if (!serving.problem.empty()) {
        steps.failed_with("no user to serve requests as: " + serving.problem,
                          "give the spool directory to an unprivileged user (chown kelvane " +
                              settings.spool + "), or name one with user = in " + settings_file);
    } else {
        // No switch is needed when the user running this check is the one to serve.
        served_as = serving.switch_user ? serving.user.name : "";
        if (served_as.empty()) {
            steps.passed("requests are served as the user running this check (number " +
                         std::to_string(host_effective_user()) +
                         "); the BBS starts kelvane-fbb as root, so run the check as root too");
        } else {
            steps.passed("requests are served as the user " + served_as +
                         (settings.user.empty() ? " (the owner of the spool directory)"
                                                : " (the user setting)"));
        }
    }
    // The path is tested here rather than trusted to exist, and a failure shows it, so that the
    // sysop sees where kelvane was expected.
    const std::string kelvane = find_kelvane(settings.kelvane, adapter, host_environment("PATH"));
    if (host_is_executable(kelvane)) {
        steps.passed("kelvane is " + kelvane);
    } else {
        steps.failed_with(
            "kelvane is not found (looked for " + kelvane + ")",
            "install kelvane beside kelvane-fbb, or name it with kelvane = in " + settings_file);
    }

    // One real request, as a PG call: what a user who types MOD I sees.
    // The sysop asks, unless the sysop's call is the BBS's own, which MOD
    // never answers.
    const std::string caller =
        settings.sysop.empty() || settings.sysop == settings.bbs_call ? "N0CALL" : settings.sysop;
    // Twice the time limit of the settings and ten seconds more, in milliseconds: a limit of 60
    // seconds gives 130000. The cast comes before the multiplication, so a large setting cannot
    // overflow an int.
    const std::int64_t limit_ms = (2 * static_cast<std::int64_t>(settings.time_limit) + 10) * 1000;
    const std::string pg_mod = bbs.pg_dir + "/mod";
    if (host_is_executable(pg_mod)) {
        // Five arguments as in a PG call: the caller with an SSID, three numbers, then the typed
        // word. The reply is read from the program's output.
        Ran pg = run_as_bbs(pg_mod, {caller + "-0", "0", "0", "0", "I"}, bbs.pg_dir, limit_ms);
        // The about text must be the very start of the output, so anything printed before it fails
        // the step.
        if (pg.ended && pg.status == 0 && pg.output.starts_with(about_start)) {
            steps.passed("MOD I typed at the prompt (" + pg_mod + " " + caller +
                         "-0 0 0 0 I) gets the about text");
        } else {
            steps.failed_with(
                "MOD I typed at the prompt does not get the about text: " + ran_text(pg),
                "the steps above, and the BBS's log lines");
        }
    }

    // And as a message, whose reply goes to a scratch import file.
    const std::string server_mod = bbs.server_dir + "/mod";
    std::string settings_text;
    // The trial works on a changed copy of the settings, so it needs a file that loaded well and
    // can be read here.
    if (settings_good && host_is_executable(server_mod) &&
        read_whole_file(settings_file, 1 << 16, settings_text, cut) == 0) {
        std::string scratch;
        if (int code = host_make_scratch_directory("/tmp", scratch)) {
            steps.failed_with(
                "no scratch directory for the trial message (" + error_text(code) + ")", "");
        } else {
            const std::string copy = scratch + "/kelvane-fbb.conf";
            // The reply is sent to this file through the copied settings, so the trial message
            // leaves nothing in the BBS's own import file.
            const std::string import = scratch + "/mail.in";
            const std::string request = scratch + "/l_check.in";
            std::string written;
            host_append_whole(copy, with_import(settings_text, import));
            host_append_whole(request, "SP MOD < " + caller + "\nI\n/EX\n");
            std::optional<std::string> before = host_environment(settings_variable);
            // The started program finds its settings through the environment, so the variable
            // points at the copy for just this one run.
            host_set_environment(settings_variable, copy);
            Ran message = run_as_bbs(server_mod, {request}, bbs.server_dir, limit_ms);
            // Must be put back before kelvane-check is started below, as the copy is gone by then.
            // A variable that was not set before now names the settings file already in use, which
            // comes to the same file.
            host_set_environment(settings_variable, before ? *before : settings_file);
            std::string reply;
            read_whole_file(import, 1 << 20, reply, cut);
            // The header, the title and the first line of the reply in the form import_message and
            // reply_title describe; a change to either form has to be made here too.
            const std::string head = "SP " + caller + " < MOD\nMOD: I\n" + about_start;
            // The text may stand anywhere in the import file. An empty `reply` fails here, and the
            // report then says that the file got "(nothing)".
            if (message.ended && message.status == 0 && reply.find(head) != std::string::npos) {
                steps.passed(
                    "a message to MOD titled I is answered by a message from MOD (tried "
                    "with a scratch import file)");
            } else {
                steps.failed_with(
                    "a message to MOD titled I is not answered: " + ran_text(message) +
                        "; the import file got " + first_lines(reply, 3),
                    "the steps above, and the BBS's log lines");
            }
            for (const std::string& file : {copy, import, request})
                host_remove_file(file);
            host_remove_directory(scratch);
        }
    }

    // The configuration check, for the user who serves.
    std::string check = directory_of(kelvane) + "/kelvane-check";
    if (!host_is_executable(check))
        check = directory_of(adapter) + "/kelvane-check";
    if (settings_good && host_is_executable(check)) {
        std::vector<std::string> arguments{"--config", settings.spool};
        // Names the user who will serve, so that the check is made for that user and not for root,
        // who may be the one running it.
        if (!served_as.empty()) {
            arguments.push_back("--user");
            arguments.push_back(served_as);
        }
        Ran checked = run_as_bbs(check, arguments, "/", limit_ms);
        if (checked.ended && checked.status == 0) {
            steps.passed("kelvane-check --config " + settings.spool + " finds no problem");
        } else {
            // Counts as one failed step however many problems are listed below it.
            steps.failed_with("kelvane-check --config " + settings.spool +
                                  (served_as.empty() ? "" : " --user " + served_as) +
                                  " finds problems:",
                              "as each line says");
            std::size_t at = 0;
            const std::string& out = checked.output;
            while (at < out.size()) {
                std::size_t end = out.find('\n', at);
                if (end == std::string::npos)
                    end = out.size();
                std::string line = out.substr(at, end - at);
                at = end + 1;
                // Shows just the lines that name a problem: indented lines, the directory
                // headings, the program's own messages and lines marked as information are passed
                // over.
                if (!line.empty() && line[0] != ' ' && !line.starts_with("Spool directory") &&
                    !line.starts_with("Database directory") &&
                    !line.starts_with("kelvane-check:") &&
                    line.find(": for information: ") == std::string::npos)
                    steps.detail(line);
            }
            // What the program wrote to its screen is kept short here, at three lines in one.
            if (!checked.screen.empty())
                steps.detail(first_lines(checked.screen, 3));
        }
    }

    host_write_output(steps.failed == 0
                          ? "kelvane-fbb --check: every step passed; users are served\n"
                          : "kelvane-fbb --check: " + std::to_string(steps.failed) +
                                (steps.failed == 1 ? " step" : " steps") +
                                " failed; users are not served as they should be until it is "
                                "mended\n");
    // The exit status tells a script no more than pass or fail; the number of failed steps stands
    // in the closing line.
    return steps.failed == 0 ? 0 : 1;
}

}  // namespace kelvane
