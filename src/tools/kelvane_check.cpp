// kelvane-check: the sysop's checks of a database directory and of a spool
// directory, and the line-end fixer. Parses the options and calls in.
#include <string>
#include <string_view>
#include <vector>

#include "check/config_check.h"
#include "check/database_check.h"
#include "check/line_end_fix.h"
#include "check/more_file_prune.h"
#include "services/host.h"

// The version is the project's own, handed in by the build.
#ifndef KELVANE_VERSION
#error "KELVANE_VERSION is set by the build (project version in CMakeLists.txt)"
#endif

namespace {

constexpr std::string_view usage_text =
    "usage: kelvane-check DIR\n"
    "       kelvane-check --config SPOOL [--user NAME]\n"
    "       kelvane-check --fix [--dry-run] DIR\n"
    "       kelvane-check --fix [--dry-run] --config SPOOL [DIR...]\n"
    "       kelvane-check --config SPOOL --prune DAYS [--dry-run]\n"
    "\n"
    "kelvane-check DIR checks the database directory DIR as Kelvane sees it:\n"
    "host names the directory search cannot see, broken continuation chains,\n"
    "lines longer than 32,767 bytes and text files whose lines do not end in\n"
    "CR LF. It tells what DIR holds, not whether Kelvane reaches it.\n"
    "\n"
    "--config SPOOL checks the spool directory SPOOL as Kelvane reads it:\n"
    "KELVANE.CFG, where its database and support directories lie on the host,\n"
    "the help and trail files, and then the database directory as above;\n"
    "and what the user who runs kelvane may do there: NAME, else the user\n"
    "setting of the adapter's settings file when it serves SPOOL, else the\n"
    "user running the check (root judges as that user), each refusal with\n"
    "the command that mends it.\n"
    "Both change nothing. Exit status 0 no problem, 1 problems, 2 usage error.\n"
    "\n"
    "--fix converts the text files of the database directory DIR, or of the\n"
    "database and support directories that KELVANE.CFG of SPOOL names, from\n"
    "LF-only (or CR CR LF) line ends to CR LF in place, and says what it\n"
    "changed; --dry-run only says what it would change. With --config,\n"
    "KELVANE.CFG is converted too; the spool directory's other files never,\n"
    "and only directories inside\n"
    "SPOOL are converted, and those named as DIR too. Exit status 0 done, 1 a\n"
    "file left alone.\n"
    "\n"
    "--prune DAYS removes from SPOOL the more files not changed for DAYS days\n"
    "(callers who never came back for the rest of a text) and temporaries of\n"
    "more files that killed runs left; --dry-run only says what it would\n"
    "remove. Exit status 0 done, 1 a file could not be removed.\n"
    "\n"
    "  kelvane-check --help     this text\n"
    "  kelvane-check --version  the version\n"
    "See kelvane-check(1).\n";

// Returns the exit status, so that main can leave with `return usage_error()` from any depth of
// its option loop.
int usage_error() {
    kelvane::host_write_screen(
        "usage: kelvane-check [--fix [--dry-run]] DIR | [--fix [--dry-run]] --config SPOOL "
        "| --config SPOOL --user NAME (kelvane-check --help for more)\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    // Both words count only as the sole argument. Beside another one they reach the loop below,
    // where an unknown option is a usage error.
    if (args.size() == 1 && args[0] == "--help") {
        kelvane::host_write_output(usage_text);
        return 0;
    }
    if (args.size() == 1 && args[0] == "--version") {
        kelvane::host_write_output("kelvane-check " KELVANE_VERSION "\n");
        return 0;
    }
    bool fix = false;
    bool dry_run = false;
    bool config = false;
    std::string prune_days;
    bool prune = false;
    std::string directory;
    bool have_directory = false;
    std::vector<std::string> also;
    std::string user;
    bool have_user = false;
    // An option whose value is the next argument moves `i` on itself, so that the value is not
    // taken for an option or a directory in the next round.
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (arg == "--fix") {
            fix = true;
        } else if (arg == "--dry-run") {
            dry_run = true;
        } else if (arg == "--user" || arg.starts_with("--user=")) {
            if (have_user)
                return usage_error();
            // "--user NAME" and "--user=NAME" come to the same: `arg` ends up as the name alone, 7
            // being the length of "--user=". The separate form takes whatever comes next, so
            // "--user --fix" names a user "--fix".
            if (arg == "--user") {
                if (++i == args.size())
                    return usage_error();
                arg = args[i];
            } else {
                arg.remove_prefix(7);
            }
            // An empty name is refused because an empty `user` is what run_configuration_check
            // gets when the option was not given.
            if (arg.empty())
                return usage_error();
            have_user = true;
            user = arg;
        } else if (arg == "--prune" || arg.starts_with("--prune=")) {
            // Looks one argument ahead without moving `i`, since `args[++i]` below must have
            // something to read. The days stay text here: "--prune=30" hands on "30", and
            // "--prune=x" hands on "x" just the same.
            if (prune || (arg == "--prune" && i + 1 == args.size()))
                return usage_error();
            prune = true;
            prune_days = arg == "--prune" ? args[++i] : arg.substr(8);
        } else if (arg == "--config" || arg.starts_with("--config=")) {
            // The order counts: "--config SPOOL DIR" puts DIR into `also`, but "DIR --config
            // SPOOL" ends here, as DIR has already taken the place of the one directory.
            if (config || have_directory)
                return usage_error();
            if (arg == "--config") {
                if (++i == args.size())
                    return usage_error();
                arg = args[i];
            } else {
                arg.remove_prefix(9);
            }
            config = true;
            // The spool directory fills the same variable as a plain DIR, and `config` tells the
            // two apart. Plain arguments that follow then go to `also`.
            have_directory = true;
            directory = arg;
        } else if (!arg.empty() && arg.front() != '-' && config) {
            // Directories outside SPOOL that KELVANE.CFG names, which the
            // sysop allows to be converted.
            also.emplace_back(arg);
        } else if (arg.empty() || arg.front() == '-' || have_directory) {
            // Reached by an empty argument, an option not known above, or a second directory
            // without --config.
            return usage_error();
        } else {
            have_directory = true;
            directory = arg;
        }
    }
    // What the loop cannot judge, since options may come in nearly any order: "--config=" leaves
    // the directory empty, --dry-run needs --fix or --prune, further directories need --fix,
    // --prune needs --config and bars --fix, and --user goes only with the plain --config check.
    // So "--config SPOOL --dry-run" is refused, and "--dry-run --fix DIR" passes.
    if (!have_directory || directory.empty() || (dry_run && !fix && !prune) ||
        (!also.empty() && (!fix || prune)) || (prune && (fix || !config)) ||
        (have_user && (!config || fix || prune)))
        return usage_error();
    // From here on --prune and --fix exclude each other, and --prune implies a spool directory, so
    // that `directory` alone is enough for it.
    if (prune)
        return kelvane::run_more_file_prune(directory, prune_days, dry_run);
    // `config` says whether `directory` is a spool directory or a database directory; `also` is
    // empty in the second case.
    if (fix)
        return kelvane::run_line_end_fix(directory, config, dry_run, also);
    if (config)
        return kelvane::run_configuration_check(directory, user);
    return kelvane::run_database_check(directory);
}
