// kelvane-db's subcommands. See kelvane_db.h.
#include "db/kelvane_db.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <set>

#include "check/database_check.h"
#include "db/database_text.h"
#include "db/text_import.h"
#include "delivery/continuation.h"
#include "services/channels.h"
#include "services/directory.h"
#include "services/dos_names.h"
#include "services/failure.h"
#include "services/host.h"
#include "services/name_lock.h"
#include "services/text.h"
#include "services/user_account.h"
#include "services/whole_file.h"

namespace kelvane {

namespace {

// Both defaults are also written out in the usage text below, which must change with them.
constexpr std::size_t default_part_size = 8000;
constexpr std::size_t default_width = 79;

constexpr const char* usage_text =
    "usage: kelvane-db add [--dry-run] [--index FILE.IDX] [--title TEXT] [--part-size BYTES]\n"
    "                      [--width COLUMNS] [--replace] DBDIR NAME FILE|-\n"
    "       kelvane-db remove [--dry-run] DBDIR NAME\n"
    "       kelvane-db rename [--dry-run] DBDIR OLD NEW\n"
    "       kelvane-db list DBDIR\n"
    "\n"
    "add makes the text NAME of the database directory DBDIR from FILE (- for\n"
    "standard input), an ordinary text in any line ends, UTF-8 or Latin-1: CR LF\n"
    "lines in ASCII, tabs expanded, lines folded at COLUMNS (default 79, 0 none),\n"
    "split into parts NAME.TXT, NAME.2, ... of at most BYTES (default 8000), each\n"
    "but the last ending in a continuation line. --replace replaces a text that\n"
    "is there already; --index adds the line \"NAME.TXT  TITLE\" to FILE.IDX\n"
    "(TITLE defaults to the first line of the text).\n"
    "remove deletes a text's parts and the index lines naming them; rename renames\n"
    "a text's parts, its continuation lines and its index lines. list shows the\n"
    "texts, their parts and index lines, and what the database check reports.\n"
    "Every change puts whole files in place by rename, the last part first, and\n"
    "is checked after; --dry-run only says what would change.\n"
    "Exit status 0 done, 1 refused or failed (the database as it was), 2 usage.\n"
    "\n"
    "  kelvane-db --help     this text\n"
    "  kelvane-db --version  the version\n"
    "See kelvane-db(1).\n";

// Complaints go to the screen and results go through say to the output, so that a listing can be
// redirected without them. Status 2 is kept for a wrong command line; refusals and failures give
// 1.
int usage_error(const std::string& problem) {
    host_write_screen("kelvane-db: " + problem + " (kelvane-db --help for more)\n");
    return 2;
}

void say(const std::string& text) {
    host_write_output(text);
}

int refuse(const std::string& text) {
    host_write_screen("kelvane-db: " + text + "\n");
    return 1;
}

// Shows the whole list of reasons, so the sysop can deal with them in one go. It may be called
// only before finish_change, as it states that nothing was changed.
int refuse_all(const std::vector<std::string>& reasons, const std::string& what) {
    for (const std::string& reason : reasons)
        host_write_screen("kelvane-db: " + what + ": " + reason + "\n");
    host_write_screen("kelvane-db: nothing was changed\n");
    return 1;
}

// The options and words of a subcommand.
struct Command {
    bool dry_run = false;
    bool replace = false;
    std::optional<std::string> index;
    std::optional<std::string> title;
    std::size_t part_size = default_part_size;
    std::size_t width = default_width;
    std::vector<std::string> words;
};

std::optional<std::size_t> whole_number(const std::string& text) {
    // Nine digits at most, so the value cannot pass 999,999,999 and stoul cannot overflow. Signs,
    // blanks and an empty text are turned away too, and leading zeros count as digits.
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return static_cast<std::size_t>(std::stoul(text));
}

// Parses the options a subcommand allows; the problem, or empty.
std::string parse_command(const std::vector<std::string>& args, bool add_options,
                          Command& command) {
    // Starts at 1, as args[0] is the subcommand. Options and words may be mixed; the words keep
    // their order, and each subcommand counts them itself.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Takes the next argument whatever it looks like, so a title may begin with "-". Moving
        // `i` on keeps the value from being read again as an option or a word.
        auto value = [&](std::string& into) {
            if (i + 1 == args.size())
                return false;
            into = args[++i];
            return true;
        };
        std::string text;
        if (arg == "--dry-run") {
            command.dry_run = true;
        } else if (add_options && arg == "--replace") {
            command.replace = true;
        } else if (add_options && arg == "--index") {
            if (!value(text))
                return "--index needs a file name";
            command.index = text;
        } else if (add_options && arg == "--title") {
            if (!value(text))
                return "--title needs a text";
            command.title = text;
        } else if (add_options && (arg == "--part-size" || arg == "--width")) {
            if (!value(text))
                return arg + " needs a number";
            std::optional<std::size_t> n = whole_number(text);
            if (!n)
                return arg + " wants a whole number, not " + text;
            // Any width is accepted here, 0 meaning no folding. A part size has a lower bound,
            // since a part must also have room for more than its continuation line.
            if (arg == "--width")
                command.width = *n;
            else if (*n < min_part_size)
                return "--part-size " + text +
                       " leaves no room for the text: " + std::to_string(min_part_size) +
                       " at least";
            else
                command.part_size = *n;
        } else if (arg == "--") {
            // What follows "--" is taken as words, so a name beginning with "-" can be given.
            command.words.insert(command.words.end(), args.begin() + static_cast<long>(i) + 1,
                                 args.end());
            break;
        } else if (arg.size() > 1 && arg.front() == '-') {
            return "unknown option " + arg;
        } else {
            // A lone "-" comes here as well, because the option test wants more than one
            // character: it is add's word for standard input.
            command.words.push_back(arg);
        }
    }
    return {};
}

std::string host_failure(int code) {
    return std::string(error_message(static_cast<int>(host_error_number(code, true))));
}

// Started as root on a database directory of another user, the program
// takes on that user for good before it reads or writes anything there, so
// that nothing that user planted (a link to a file only root may read) is
// followed with root's rights, and the files it writes are the owner's. A
// directory of root's that others may write is refused. The problem, or
// empty.
std::string take_on_owner(const std::string& directory) {
    // Without root's rights there is no other user to take on, and the program goes on as it is.
    if (host_effective_user() != 0)
        return {};
    long owner = -1, group = -1;
    if (int code = host_path_owner(directory, owner, group))
        return shown_host_name(directory) + " cannot be looked at (" + host_failure(code) + ")";
    if (owner == 0) {
        HostEntryFacts facts;
        if (host_entry_facts(directory, facts) == 0 && !facts.symbolic_link &&
            (facts.mode & 022) != 0)
            return shown_host_name(directory) +
                   " is root's and others may write it: make it writable by its owner alone";
        return {};
    }
    // An owner's number may have no account on the host. The directory's own group then serves as
    // the user's group and as the whole list of groups.
    std::optional<UserAccount> account = find_account(std::to_string(owner));
    long user_group = account ? account->group : group;
    std::vector<long> groups = account ? account->groups : std::vector<long>{group};
    // On failure the problem is returned and enter_database stops before it enters the directory.
    if (int code = host_take_user(owner, user_group, groups))
        return "the owner of " + shown_host_name(directory) + ", " + account_name(owner) +
               ", cannot be taken on (" + host_failure(code) + ")";
    return {};
}

// Held while the program changes the database, so that two sysops' changes
// to one directory go one after the other.
NameLock database_lock;
// The message in enter_database says "30 seconds" in words and must change with this value.
constexpr std::int64_t lock_wait_ms = 30 * 1000;

// Makes the database directory the current one, as its owner when the
// program was started as root, and, for a change, waits for any other
// kelvane-db changing it to finish; the problem, or empty.
std::string enter_database(const std::string& directory, bool change = true) {
    HostKind kind = HostKind::missing;
    // A path that cannot be looked at is reported like one that is missing.
    if (host_file_kind(directory, kind) != 0 || kind == HostKind::missing)
        return shown_host_name(directory) + ": no such directory";
    if (kind != HostKind::directory)
        return shown_host_name(directory) + " is not a directory";
    // Comes before the change of directory, so that entering it, taking the lock and the file work
    // after that happen with the owner's rights. It also looks at `directory` by path, which, if
    // relative, holds only until the change.
    if (std::string problem = take_on_owner(directory); !problem.empty())
        return problem;
    if (int code = host_change_directory(directory))
        return shown_host_name(directory) + " cannot be entered (" + host_failure(code) + ")";
    // What was remembered of an earlier current directory does not describe this one.
    reset_directory_cache();
    if (change) {
        // The lock is asked for by the current directory and not by the argument, which may be
        // relative or spelled in several ways.
        int code = database_lock.take(host_current_directory(), "kelvane-db", lock_wait_ms);
        // Only a lock held by another run stops the change. With other failures the program goes
        // on unlocked, for the reason given below.
        if (code == EWOULDBLOCK)
            return "another kelvane-db has been changing " + shown_host_name(directory) +
                   " for 30 seconds; try again when it is done";
        // A directory where no lock file can be made takes no change either,
        // and says so when the change is written.
        if (code == 0)
            database_lock.remove_at_stop();
    }
    return {};
}

std::string part_what(std::size_t number, std::size_t parts, std::size_t bytes) {
    return "part " + std::to_string(number) + " of " + std::to_string(parts) + ", " +
           count_text(bytes) + " bytes";
}

// Why an index file's name will not do, or empty.
std::string index_name_fault(const std::string& upper) {
    // Expects the name in upper case already, as add_text gives it; ".idx" would be refused.
    std::string fault = dos_name_fault(upper);
    if (!fault.empty())
        return "not a DOS name (" + fault + ")";
    if (!upper.ends_with(".IDX"))
        return "not an index file: kelvane searches only files named *.IDX";
    return {};
}

// The first word of an index line, when it names a file.
std::string first_name_of(const std::string& line) {
    // Leading blanks are skipped, so an indented name counts. One word holds at most one name, so
    // the first of the set is the only one. "See RIG.TXT" gives nothing, since its first word is
    // no name.
    std::size_t begin = line.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return {};
    std::size_t end = line.find_first_of(" \t", begin);
    std::set<std::string> names =
        names_in_line(line.substr(begin, end == std::string::npos ? end : end - begin));
    return names.empty() ? std::string() : *names.begin();
}

// Where the titles of the index's lines begin, so that a new line lines up
// with them: the column of the first line that begins with a name, or two
// blanks after `name`.
std::size_t title_column(const IndexFile& index, const std::string& name) {
    // With a first line "RIG100.TXT  Rigs" the column is 12, and ANT.TXT gets its title there too;
    // a name of 12 characters needs 14. The result is at least name.size() + 2, which add_text
    // relies on when it subtracts the name's length.
    for (const IndexRecord& record : index.records) {
        // The test for a name comes first, since it also turns away an empty line, whose front()
        // may not be asked for.
        if (first_name_of(record.text).empty() || record.text.front() == ' ')
            continue;
        std::size_t word_end = record.text.find_first_of(" \t");
        std::size_t title = word_end == std::string::npos
                                ? std::string::npos
                                : record.text.find_first_not_of(' ', word_end);
        // With a tab at or before the title, counting characters does not give the column seen on
        // the screen, so the line is not used as a model. Without a tab, find gives npos, which is
        // greater than any column.
        if (title != std::string::npos && record.text.find('\t') > title)
            return std::max(title, name.size() + 2);
        // Only the first line that begins with a name is a model; when it has no usable column,
        // the later ones are not tried.
        break;
    }
    return name.size() + 2;
}

// The lines that the change printed, then the check of what it touched.
int finish_change(const std::vector<FileChange>& changes, bool dry_run) {
    // The lines are gathered first, because where they go depends on the outcome: to the screen
    // after a failure, to the output otherwise.
    std::string lines;
    bool done = apply_changes(changes, dry_run, lines);
    if (!done) {
        host_write_screen(lines);
        return 1;
    }
    say(lines);
    // After a dry run the check would describe the old files, not the planned ones, so it is left
    // out.
    if (!dry_run) {
        std::vector<std::string> touched;
        for (const FileChange& change : changes)
            touched.push_back(change.name);
        say(check_lines(touched));
    }
    return 0;
}

// The changes to the index files for a text's parts `names`. `rename` maps
// old names to new ones, and every line naming one is rewritten; empty, the
// lines that begin with one of the names are taken out, and each other line
// that still mentions one is noted in `notes`, since it may be another text's.
std::vector<FileChange> index_changes(const std::set<std::string>& names,
                                      const std::map<std::string, std::string>& rename,
                                      std::string& notes) {
    std::vector<FileChange> changes;
    // Goes through the whole directory's index files, not just one named by the user, because any
    // of them may hold lines for the text.
    for (const std::string& index_name : index_names()) {
        IndexFile index = read_index(index_name);
        std::size_t touched = 0;
        std::vector<IndexRecord> kept;
        for (IndexRecord& record : index.records) {
            std::set<std::string> named = names_in_line(record.text);
            bool names_one = std::any_of(named.begin(), named.end(),
                                         [&](const std::string& n) { return names.count(n) != 0; });
            if (!names_one) {
                kept.push_back(std::move(record));
                continue;
            }
            // Only when removing: a line that merely mentions a name further on is kept and noted.
            // With "RIG.TXT  Rigs, see ANT.TXT", removing ANT leaves the line, while renaming ANT
            // rewrites it.
            if (rename.empty() && !names.count(first_name_of(record.text))) {
                // The note must be made before the record is moved away in the next statement.
                notes += "note: " + index_name + " still mentions it: " + record.text + "\n";
                kept.push_back(std::move(record));
                continue;
            }
            ++touched;
            if (rename.empty())
                continue;
            // The pairs are applied one after the other, which is sound because rename_text has
            // refused a new name that is already there: no new name is also an old one, so no word
            // is changed twice.
            for (const auto& [from, to] : rename)
                record.text = line_renamed(record.text, from, to);
            kept.push_back(std::move(record));
        }
        // An index without such lines gets no change, so its file is not rewritten.
        if (touched == 0)
            continue;
        // Only the records are replaced; the name and the tail from the Ctrl-Z on stay, and the
        // kept lines keep their own line ends.
        index.records = std::move(kept);
        FileChange change;
        change.name = index_name;
        change.content = index_bytes(index);
        change.what = std::to_string(touched) + (touched == 1 ? " index line " : " index lines ") +
                      (rename.empty() ? "taken out" : "renamed");
        changes.push_back(std::move(change));
    }
    return changes;
}

int add_text(const Command& command) {
    // Works in three stages: it checks the arguments and makes the parts from FILE, then enters
    // the database and looks for conflicts, then lists the changes and hands them to
    // finish_change. No database file is touched before that last call, so a refusal on the way
    // needs no undoing.
    if (command.words.size() != 3)
        return usage_error("add wants DBDIR NAME FILE");
    const std::string& source = command.words[2];
    if (std::string fault = text_name_fault(command.words[1]); !fault.empty())
        return refuse("the name " + command.words[1] + ": " + fault);
    const std::string name = text_name(command.words[1]);
    std::string index_name;
    if (command.index) {
        index_name = upper_case(*command.index);
        if (std::string fault = index_name_fault(index_name); !fault.empty())
            return refuse("the index " + *command.index + ": " + fault);
    }

    std::string bytes;
    // Must come before enter_database: a relative FILE is meant from the directory the program was
    // started in, and it is read with the rights of the user who started it, not those of the
    // database's owner.
    if (int code = read_host_file(source, bytes))
        return refuse(shown_host_name(source) + " cannot be read (" + host_failure(code) + ")");
    ImportedText text = import_text(bytes, command.width);
    if (!text.refusals.empty())
        return refuse_all(text.refusals, shown_host_name(source));
    std::string first_line;
    // The first line that is not blank serves as the default title. Finding none means that the
    // text has nothing to show, which is refused below.
    for (const ImportedLine& line : text.lines) {
        if (!trim_left(line.text).empty()) {
            first_line = trim_left(line.text);
            break;
        }
    }
    if (first_line.empty())
        return refuse_all({"the text is empty"}, shown_host_name(source));
    std::vector<std::string> parts = split_into_parts(text.lines, name, command.part_size);
    // Refused here, before the database is entered. More bytes per part make fewer parts, hence
    // the advice.
    if (parts.size() > max_parts)
        return refuse_all({"it makes " + std::to_string(parts.size()) + " parts, more than " +
                           std::to_string(max_parts) + ": give a larger --part-size"},
                          shown_host_name(source));

    if (std::string problem = enter_database(command.words[0]); !problem.empty())
        return refuse(problem);
    const std::string first = part_name(name, 1);
    // Empty when the first part is not there; the text is then new, and --replace makes no
    // difference.
    TextChain old = read_chain(first);
    if (!old.parts.empty() && !command.replace) {
        return refuse(first + " is there already (" + std::to_string(old.parts.size()) +
                      (old.parts.size() == 1 ? " part" : " parts") +
                      "): --replace replaces it, rename or remove moves it away");
    }
    std::set<std::string> old_names;
    for (const ChainPart& part : old.parts)
        old_names.insert(part.name);
    // Replacing covers the old chain's own parts only. If the old text is RIG.TXT and RIG.2 and
    // the new one has three parts, a RIG.3 that the chain does not reach belongs to something else
    // and must not be overwritten. Without an old text, a stray RIG.2 is in the way just the same.
    std::vector<std::string> in_the_way;
    for (std::size_t k = 1; k <= parts.size(); ++k) {
        std::string part = part_name(name, k);
        if (!old_names.count(part) && database_has(part))
            in_the_way.push_back(part + " is there already and is no part of " + first +
                                 ": remove or rename it first");
    }
    if (!in_the_way.empty())
        return refuse_all(in_the_way, "the database " + shown_host_name(command.words[0]));

    for (const std::string& replaced : text.replaced)
        say("made \"?\" (no plain form in ASCII): " + replaced + "\n");

    // The last part first, so that a reader going from part to part never
    // meets a part that names one not there yet.
    std::vector<FileChange> changes;
    // Counting down to 1 ends the loop at 0 without the unsigned number wrapping; part k is at
    // parts[k - 1].
    for (std::size_t k = parts.size(); k >= 1; --k) {
        FileChange change;
        change.name = part_name(name, k);
        change.content = parts[k - 1];
        change.what = part_what(k, parts.size(), parts[k - 1].size());
        changes.push_back(std::move(change));
    }
    // This change follows the parts in the list, so the index names the text only once its files
    // are in place.
    if (command.index) {
        std::string title = command.title ? *command.title : first_line;
        IndexFile index;
        index.name = index_name;
        // An index that does not exist yet stays empty here and is made with the one new line.
        if (database_has(index_name))
            index = read_index(index_name);
        // For RIG.TXT and an index without a usable model line, the column is 9 and two blanks are
        // put in.
        std::string line = first + std::string(title_column(index, first) - first.size(), ' ') +
                           trim_left(trim_right(title));
        auto named =
            std::find_if(index.records.begin(), index.records.end(),
                         [&](const IndexRecord& r) { return first_name_of(r.text) == first; });
        FileChange change;
        change.name = index_name;
        if (named != index.records.end()) {
            // Only the text is replaced, so the line keeps its place and its line end. Later lines
            // for the same name stay as they are.
            named->text = line;
            change.what = "the line naming " + first + " is now: " + line;
        } else {
            // Without this, the new line would run on from a last line that has no line end.
            if (!index.records.empty() && index.records.back().end.empty())
                index.records.back().end = "\r\n";
            // Added after the last record but before the tail, which index_bytes puts at the end:
            // a line after the Ctrl-Z would not be read.
            index.records.push_back({line, "\r\n"});
            change.what = "line added: " + line;
        }
        change.content = index_bytes(index);
        changes.push_back(std::move(change));
    }
    // Parts of the old text that the new one no longer has go last, first
    // to last, once nothing names them.
    for (const ChainPart& part : old.parts) {
        bool kept = false;
        // Compared by name and not by number, since the old chain may have gone through names that
        // do not follow the NAME.2 pattern. With old parts RIG.TXT, RIG.2 and RIG.3 and two new
        // ones, only RIG.3 is removed.
        for (std::size_t k = 1; k <= parts.size(); ++k)
            kept = kept || part.name == part_name(name, k);
        if (!kept) {
            FileChange change;
            change.name = part.name;
            change.remove = true;
            change.what = "a part of the old text that the new one does not have";
            changes.push_back(std::move(change));
        }
    }
    return finish_change(changes, command.dry_run);
}

int remove_text(const Command& command) {
    if (command.words.size() != 2)
        return usage_error("remove wants DBDIR NAME");
    if (std::string fault = text_name_fault(command.words[1]); !fault.empty())
        return refuse("the name " + command.words[1] + ": " + fault);
    const std::string first = part_name(text_name(command.words[1]), 1);
    if (std::string problem = enter_database(command.words[0]); !problem.empty())
        return refuse(problem);
    TextChain chain = read_chain(first);
    if (chain.parts.empty())
        return refuse(first + " is not there: nothing was changed");
    // A broken or looping chain does not prevent removal: the parts up to the break are taken
    // away. Each part is in the chain once, even in a loop, so none is removed twice.
    if (!chain.stop.empty())
        say("note: " + chain.stop + "\n");
    std::set<std::string> names;
    for (const ChainPart& part : chain.parts)
        names.insert(part.name);
    // The index lines first, so that nobody is shown a text that has gone;
    // then the parts, first to last.
    std::string notes;
    // The empty map selects taking lines out instead of rewriting them.
    std::vector<FileChange> changes = index_changes(names, {}, notes);
    say(notes);
    for (std::size_t k = 0; k < chain.parts.size(); ++k) {
        FileChange change;
        change.name = chain.parts[k].name;
        change.remove = true;
        change.what = part_what(k + 1, chain.parts.size(), chain.parts[k].bytes.size());
        changes.push_back(std::move(change));
    }
    return finish_change(changes, command.dry_run);
}

// The line with the word that its continuation scan takes for the next
// part's name changed to `to`.
std::string continuation_renamed(const std::string& line, const std::string& to) {
    // Hands the words one by one to the scan and replaces the first that it takes for a name,
    // whole, with any characters around it. A copy is scanned, since the scan may change its
    // argument. When no word is taken, the line comes back unchanged, which rename_text finds out
    // by following its lines again.
    std::size_t at = 0;
    while (at < line.size()) {
        std::size_t end = std::min(line.find(' ', at), line.size());
        std::string word = line.substr(at, end - at);
        std::string scanned = word;
        if (scan_continuation_line(scanned).size() > 0)
            return line.substr(0, at) + to + line.substr(end);
        at = end + 1;
    }
    return line;
}

int rename_text(const Command& command) {
    if (command.words.size() != 3)
        return usage_error("rename wants DBDIR OLD NEW");
    // Words 1 and 2 are the old and new names; word 0 is the directory.
    for (std::size_t k = 1; k <= 2; ++k) {
        if (std::string fault = text_name_fault(command.words[k]); !fault.empty())
            return refuse("the name " + command.words[k] + ": " + fault);
    }
    const std::string old_name = text_name(command.words[1]);
    const std::string new_name = text_name(command.words[2]);
    // Compared after text_name, so spellings that it makes equal count as one name.
    if (old_name == new_name)
        return refuse("the names are the same: nothing to do");
    if (std::string problem = enter_database(command.words[0]); !problem.empty())
        return refuse(problem);
    TextChain chain = read_chain(part_name(old_name, 1));
    if (chain.parts.empty())
        return refuse(part_name(old_name, 1) + " is not there: nothing was changed");
    std::vector<std::string> refusals;
    // Stricter than remove: the last part of a broken chain still names a follower, for which
    // there is no new name, and the loop below does not rewrite the last part.
    if (!chain.stop.empty())
        refusals.push_back(chain.stop + "; mend the chain first (kelvane-check)");
    std::map<std::string, std::string> renamed;
    std::vector<FileChange> changes;
    for (std::size_t k = 0; k < chain.parts.size(); ++k) {
        // New names go by place in the chain, whatever the old ones were: the second part becomes
        // the new name's second part even if it was called otherwise.
        std::string to = part_name(new_name, k + 1);
        renamed[chain.parts[k].name] = to;
        // Keeps the rename from overwriting a file, and keeps the old and the new names apart,
        // which index_changes needs.
        if (database_has(to))
            refusals.push_back(to + " is there already: remove it or choose another name");
    }
    if (!refusals.empty())
        return refuse_all(refusals, "rename " + old_name + " " + new_name);
    // New files are written before old ones are removed, so until the removals begin the old text
    // is still whole under its old names. The last part goes first, so that a new part does not
    // name one still to be written.
    for (std::size_t k = chain.parts.size(); k >= 1; --k) {
        const ChainPart& part = chain.parts[k - 1];
        std::vector<std::string> lines = part.lines;
        if (k < chain.parts.size()) {
            // The last continuation line that names a part is the one that
            // counts; it names the part's new follower.
            const std::string& next = renamed[chain.parts[k].name];
            for (std::size_t at = lines.size(); at-- > 0;) {
                std::string scanned = lines[at];
                if (is_continuation_line(lines[at]) && !scan_continuation_line(scanned).empty()) {
                    lines[at] = continuation_renamed(lines[at], next);
                    break;
                }
            }
            // A line that the longer name makes too long for the scan that
            // follows it fails there, in kelvane as here.
            std::string named;
            std::string why;
            try {
                // Follows the rewritten lines with the same function that read_chain uses, so a
                // rename is accepted only if the chain leads to the new part. `why` stays empty
                // when the scan goes through but gives another name.
                named = next_part_of(lines);
            } catch (const Failure&) {
                why = ": it would be longer than the " + count_text(max_text - 1) +
                      " bytes of a continuation line that kelvane follows";
            }
            // Returning here is still free of effects, since the changes are only listed so far.
            if (named != next)
                return refuse_all(
                    {part.name + ": its continuation line cannot be rewritten to name " + next +
                     why},
                    "rename " + old_name + " " + new_name);
        }
        FileChange change;
        change.name = renamed[part.name];
        // Built from the lines and not from part.bytes, so each line end becomes CR LF and the
        // size reported is that of the new file.
        for (const std::string& line : lines)
            change.content += line + "\r\n";
        change.what =
            part_what(k, chain.parts.size(), change.content.size()) + ", was " + part.name;
        changes.push_back(std::move(change));
    }
    std::set<std::string> names;
    for (const auto& [from, to] : renamed)
        names.insert(from);
    // Stays empty, as index_changes writes notes only when there is nothing to rename.
    std::string notes;
    // Placed between the new parts and the removals, so that the index names files that are there
    // both before and after its change.
    for (FileChange& change : index_changes(names, renamed, notes))
        changes.push_back(std::move(change));
    for (std::size_t k = 0; k < chain.parts.size(); ++k) {
        FileChange change;
        change.name = chain.parts[k].name;
        change.remove = true;
        // operator[] finds an entry here, since the loop over the chain has put in one for every
        // part.
        change.what = "now " + renamed[chain.parts[k].name];
        changes.push_back(std::move(change));
    }
    return finish_change(changes, command.dry_run);
}

bool is_index(const std::string& name) {
    return name.ends_with(".IDX");
}

// A name such as NAME.2: a part that follows another.
bool is_later_part(const std::string& name) {
    // "RIG.2" is one; "RIG.TXT", "RIG." and "RIG" are not, as at least one character must follow
    // the point and all of them must be digits.
    std::size_t point = name.find('.');
    return point != std::string::npos && point + 1 < name.size() &&
           name.find_first_not_of("0123456789", point + 1) == std::string::npos;
}

int list_texts(const Command& command) {
    // The parser accepts --dry-run for every subcommand, so list, which changes nothing, has to
    // turn it away itself.
    if (command.words.size() != 1 || command.dry_run)
        return usage_error("list wants DBDIR");
    // With `change` false no lock is taken: listing does not wait for another run, and may see
    // that run's change half done.
    if (std::string problem = enter_database(command.words[0], false); !problem.empty())
        return refuse(problem);
    std::vector<std::string> names = database_names();
    std::set<std::string> present(names.begin(), names.end());
    std::set<std::string> reached;
    std::map<std::string, std::vector<std::string>> index_lines;  // by the name they begin with
    std::vector<std::string> dangling;
    std::set<std::string> indexed;
    // First pass: gathers what the index lines name and which files are the next part of another.
    // The second pass needs the complete sets to tell a text's first part from the rest, whatever
    // order the directory gives.
    for (const std::string& name : names) {
        if (is_index(name)) {
            IndexFile index = read_index(name);
            for (std::size_t k = 0; k < index.records.size(); ++k) {
                const std::string& text = index.records[k].text;
                // A mention anywhere in a line counts as indexed, but only the name that begins a
                // line ties that line to a text or makes it dangling.
                for (const std::string& named : names_in_line(text))
                    indexed.insert(named);
                std::string first = first_name_of(text);
                if (first.empty())
                    continue;
                index_lines[first].push_back(name + ": " + text);
                if (!present.count(first))
                    dangling.push_back(name + " line " + std::to_string(k + 1) + ": " + text);
            }
            continue;
        }
        std::string next;
        try {
            // A file that cannot be read leaves `next` empty and does not end the listing; the
            // second pass reports the failure when it reads the text's chain.
            next = next_part_of(file_lines(name));
        } catch (const Failure&) {
        }
        // A file naming itself does not count as reached, or it would vanish from the list; it is
        // shown with its loop instead.
        if (!next.empty() && next != name && present.count(next))
            reached.insert(next);
    }
    std::string out;
    std::vector<std::string> orphans;
    std::vector<std::string> unindexed;
    std::size_t texts = 0;
    for (const std::string& name : names) {
        if (is_index(name) || reached.count(name))
            continue;
        // A numbered file that no other one leads to is not a text of its own. It goes to a
        // separate section and is not counted.
        if (is_later_part(name)) {
            orphans.push_back(name);
            continue;
        }
        // Counted before it is read, so a text that cannot be read is in the total too.
        ++texts;
        TextChain chain;
        try {
            chain = read_chain(name);
        } catch (const Failure& failure) {
            out += name + ": cannot be read (" + std::string(error_message(failure.number)) + ")\n";
            // Goes on with the next text. The failure may lie in a later part, but the whole text
            // is then shown by this one line.
            continue;
        }
        std::size_t total = 0;
        std::string parts;
        for (const ChainPart& part : chain.parts) {
            total += part.bytes.size();
            parts += "  " + part.name + " " + count_text(part.bytes.size()) + "\n";
        }
        out += name + ": " + std::to_string(chain.parts.size()) +
               (chain.parts.size() == 1 ? " part, " : " parts, ") + count_text(total) + " bytes\n" +
               parts;
        if (!chain.stop.empty())
            out += "  the chain breaks: " + chain.stop + "\n";
        // For a text without index lines, operator[] makes an empty list and nothing is printed.
        for (const std::string& line : index_lines[name])
            out += "  index " + line + "\n";
        if (!indexed.count(name))
            unindexed.push_back(name);
    }
    out += std::to_string(texts) + (texts == 1 ? " text\n" : " texts\n");
    auto section = [&](const std::string& heading, const std::vector<std::string>& items) {
        if (items.empty())
            return;
        out += heading + ":\n";
        for (const std::string& item : items)
            out += "  " + item + "\n";
    };
    section("parts no chain reaches", orphans);
    section("index lines that name no file", dangling);
    section("texts no index names", unindexed);
    // Printed before the check runs, so that the listing is there even when the check fails.
    say(out);
    try {
        std::string report = database_report_text(check_database());
        std::string lines;
        // Puts "check: " before each line of the report; the + 1 takes the line feed along. The
        // loop counts on the last line ending in one too.
        for (std::size_t at = 0; at < report.size();) {
            std::size_t end = report.find('\n', at);
            lines += "check: " + report.substr(at, end - at + 1);
            at = end + 1;
        }
        say(lines);
    } catch (const Failure& failure) {
        say("check: the directory cannot be read (" + std::string(error_message(failure.number)) +
            ")\n");
    }
    // Problems that the check reports do not change the status: the listing itself was done.
    return 0;
}

}  // namespace

int run_kelvane_db(const std::vector<std::string>& args, const char* version) {
    // Help and version are recognised only as the sole argument and touch no database.
    if (args.size() == 1 && args[0] == "--help") {
        host_write_output(usage_text);
        return 0;
    }
    if (args.size() == 1 && args[0] == "--version") {
        host_write_output(std::string("kelvane-db ") + version + "\n");
        return 0;
    }
    if (args.empty())
        return usage_error("a subcommand is wanted: add, remove, rename or list");
    const std::string& subcommand = args[0];
    bool is_add = subcommand == "add";
    if (!is_add && subcommand != "remove" && subcommand != "rename" && subcommand != "list")
        return usage_error("unknown subcommand " + subcommand);
    Command command;
    // `is_add` decides whether add's own options are known, so "remove --replace" ends as an
    // unknown option.
    if (std::string problem = parse_command(args, is_add, command); !problem.empty())
        return usage_error(problem);
    try {
        if (is_add)
            return add_text(command);
        if (subcommand == "remove")
            return remove_text(command);
        if (subcommand == "rename")
            return rename_text(command);
        return list_texts(command);
    } catch (const Failure& failure) {
        // Comes here from reading and planning; apply_changes catches the failures of its own
        // writes and removals and puts the files back itself. The file named last tells the sysop
        // where it happened, when there is one.
        const std::string& name = file_named_last();
        return refuse("failed" + (name.empty() ? std::string() : " at " + name) + " (" +
                      std::string(error_message(failure.number)) + "): nothing was changed");
    }
}

}  // namespace kelvane
