// Retrieval of database files and the more file. See retrieval.h.
#include "delivery/retrieval.h"

#include <algorithm>
#include <string>
#include <vector>

#include "delivery/continuation.h"
#include "delivery/help.h"
#include "services/channels.h"
#include "services/directory.h"
#include "services/failure.h"
#include "services/text.h"
#include "state/banner.h"
#include "state/configuration.h"
#include "state/request_state.h"

namespace kelvane {

namespace {

constexpr int more_file_channel = 1;
constexpr int reply_file_channel = 2;
constexpr int part_file_channel = 3;

// What one call carries from pass to pass and from part to part.
struct Retrieval {
    // D and N send one part per pass and leave the next one in the more file;
    // A follows the chain to its end in the same reply.
    bool single_part = false;
    // Set when the last continuation line scanned named a part. It outlives
    // the pass, so a missing name after a continued text gets an empty line
    // rather than the advice to read the help.
    bool found = false;
    std::string current_name;
    std::string previous_part;
    std::vector<std::string> sent_in_pass;
    // Set while the more file that the first pass of an N call took its part
    // from is still in place: it goes on naming that part until the reply
    // that carries it has been written whole.
    bool more_file_taken = false;
    // The more file that names the part after the one just sent, written
    // whole under its temporary name as the part ends and renamed into place
    // once the reply has closed whole; removed when the reply fails.
    FileReplacement next_more_file;
};

void open_reply() {
    open_file(request.reply_file_name, reply_file_channel, OpenMode::append);
}

// The NEXT step: the pending part of the caller's more file becomes the
// current name. The more file stays until the reply that carries the part
// has been written whole (see move_more_file_on), so that a reply cut short
// by a full disk loses nothing: the next N asks for the same part again.
// A pending name that the database can never serve (one the lookup refuses,
// such as CONTINUED... from "To be continued...", or one it does not find)
// would fail every later N the same way: that more file goes at once, and
// the next N finds nothing pending. Returns false when the more file belongs to another caller,
// which gets nothing at all. The word becomes "NG" whenever nothing usable was pending.
bool take_pending_part(std::string& command_word, Retrieval& r) {
    command_word.clear();
    if (!file_present("", request.more_file_name)) {
        command_word = "NG";
        return true;
    }
    open_file(request.more_file_name, more_file_channel, OpenMode::input);
    if (read_line(more_file_channel) != request.caller) {
        close_file(more_file_channel);
        command_word = "NG";
        return false;
    }
    std::string pending = at_end(more_file_channel) ? std::string() : read_line(more_file_channel);
    close_file(more_file_channel);
    if (pending.empty()) {
        // A more file that names no part is of no use to anyone; the request
        // goes on as a READ of its first word.
        delete_files(request.more_file_name);
        command_word = "NG";
        return true;
    }
    r.current_name = pending;
    bool servable = false;
    try {
        servable = file_present(config.database_dir, pending);
    } catch (const Failure&) {
        // The part's own lookup raises the same failure when the pass
        // serves it.
    }
    if (servable) {
        r.more_file_taken = true;
    } else if (file_present("", request.more_file_name)) {
        delete_files(request.more_file_name);
    }
    return true;
}

// Opens the part the search found: false when it has gone since (the sysop
// removed or renamed it meanwhile), which is answered as a part the search
// did not find, as it would have been a moment later.
bool open_part(const std::string& path) {
    try {
        open_file(path, part_file_channel, OpenMode::input);
        return true;
    } catch (const Failure& failure) {
        if (!failure.is(ErrorNumber::file_not_found))
            throw;
        return false;
    }
}

// Sends the lines of the part open on its channel. A continuation line that names a part replaces
// a name that an earlier line of the part gave, so the last such line
// decides; one that names none leaves the earlier name but clears the flag.
void send_part(Retrieval& r) {
    r.previous_part = r.current_name;
    r.sent_in_pass.push_back(r.current_name);
    r.current_name.clear();
    while (!at_end(part_file_channel)) {
        std::string line = read_line(part_file_channel);
        if (is_continuation_line(line)) {
            std::string next_part = scan_continuation_line(line);
            r.found = !next_part.empty();
            if (r.found) {
                r.current_name = next_part;
            }
        }
        write_line(reply_file_channel, line);
    }
    close_file(part_file_channel);
}

void write_not_available(Retrieval& r) {
    write_line(reply_file_channel, join_text(r.current_name, " is not available"));
    r.current_name.clear();
    write_line(reply_file_channel,
               r.found ? "" : "Did you request it properly ? Enter MOD ? for help");
}

// As a part that continues ends, in one part per pass: the more file that
// names the next part is written whole under its temporary name, and it is
// checked that it can replace the more file, so that a more file that
// cannot be written fails here, before the hint promises the part.
void prepare_more_file(Retrieval& r) {
    r.next_more_file.prepare(request.more_file_name,
                             request.caller + "\r\n" + r.current_name + "\r\n");
}

// After a pass whose reply has been written whole: the more file names the
// part that follows the one just sent, or, when the pass sent the part the
// more file named and nothing follows, it goes. A reply that failed never
// gets here, and the more file stays as it was before the run.
void move_more_file_on(Retrieval& r) {
    if (r.next_more_file.prepared()) {
        r.next_more_file.complete();
    } else if (r.more_file_taken && file_present("", request.more_file_name)) {
        delete_files(request.more_file_name);
    }
    r.more_file_taken = false;
}

void write_hint(const std::string& next_part) {
    std::string command = config.next_command.empty() ? "MOD N" : config.next_command;
    write_line(reply_file_channel, "");
    write_line(reply_file_channel,
               join_text({next_part, " may be obtained by entering ", command, " at this time "}));
}

// The end of a pass: trail lines, closing block and, when a part is pending,
// the hint that tells the user how to fetch it; once the reply is written
// out whole, the more file moves on.
void end_pass(Retrieval& r) {
    append_trail(reply_file_channel, free_channel());
    write_closing_block(reply_file_channel);
    if (r.single_part && !r.current_name.empty()) {
        write_hint(r.current_name);
    }
    close_file(reply_file_channel);
    move_more_file_on(r);
}

// One pass over the part named by the current name and, with A, the parts
// that follow it.
void serve_pass(Retrieval& r, std::size_t word_index) {
    for (;;) {
        open_reply();
        // The search gives only a bare name in the database directory, so a
        // name with a directory part or a wildcard never passes this test.
        const bool sent_already = std::find(r.sent_in_pass.begin(), r.sent_in_pass.end(),
                                            r.current_name) != r.sent_in_pass.end();
        if (!file_present(config.database_dir, r.current_name) ||
            (!sent_already && !open_part(join_text(config.database_dir, r.current_name)))) {
            write_not_available(r);
            if (!request.request_words[word_index + 1].empty()) {
                write_closing_block(reply_file_channel);
                close_file(reply_file_channel);
                move_more_file_on(r);
                return;
            }
            break;
        }
        if (sent_already) {
            // A chain that leads back to a part already in this reply would
            // never end.
            write_line(reply_file_channel,
                       join_text(r.current_name, " has been sent already in this reply"));
            r.current_name.clear();
            break;
        }
        if (!r.previous_part.empty()) {
            write_line(reply_file_channel,
                       join_text("This file is continued from ", r.previous_part));
        }
        send_part(r);
        if (r.current_name.empty()) {
            break;
        }
        if (r.single_part) {
            prepare_more_file(r);
            break;
        }
        close_file(reply_file_channel);
    }
    end_pass(r);
}

}  // namespace

void retrieve_files(std::string& command_word) {
    Retrieval r;
    r.single_part = command_word == "D" || command_word == "N";
    // Word 8 is always empty, so the last pass serves word 7 at most.
    for (std::size_t word_index = 1; word_index + 1 < request.request_words.size(); ++word_index) {
        r.previous_part.clear();
        r.sent_in_pass.clear();
        r.current_name = request.request_words[word_index];
        // Only the first pass of an N call sees "N": the step clears the word.
        if (command_word == "N" && !take_pending_part(command_word, r)) {
            return;
        }
        if (r.current_name.empty()) {
            return;
        }
        serve_pass(r, word_index);
    }
}

}  // namespace kelvane
