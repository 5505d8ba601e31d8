// Dispatch of the command word. See dispatch.h.
#include "front/dispatch.h"

#include <initializer_list>
#include <string>
#include <string_view>

#include "delivery/help.h"
#include "delivery/retrieval.h"
#include "search/search.h"
#include "services/channels.h"
#include "services/process.h"
#include "state/request_state.h"

namespace kelvane {

namespace {

constexpr int reply_channel = 2;
constexpr int short_reply_channel = 1;

// Output mode starts the file empty, where help and retrieval append to it. The channel stays open
// on return, so the caller has to close it.
void write_reply_anew(int channel, std::initializer_list<std::string_view> lines) {
    open_file(request.reply_file_name, channel, OpenMode::output);
    for (std::string_view line : lines)
        write_line(channel, line);
}

// Closing everything first frees the channel and the reply file, whatever was open before.
[[noreturn]] void write_short_reply(std::initializer_list<std::string_view> lines) {
    close_all_files();
    write_reply_anew(short_reply_channel, lines);
    finish_run();
}

// The 13 lines of the about text, in a reply file created anew.
void write_about_text() {
    write_reply_anew(reply_channel,
                     {
                         "Your sysop  has provided this Real Time MODS server for your",
                         "enjoyment and use, please direct any suggestions to him or her",
                         "Or contact:",
                         "  Messages: KELVANE @ N0CALL (January to June), phone 555-0100",
                         "  Messages: KELVANE @ N1CALL (July to December), phone 555-0199",
                         "Kelvane, 2026, by the Kelvane developers",
                         "Provided at no cost to the Amateur Radio Community",
                         "Developed for the packet network served by the host BBS of this site",
                         "Works with the host BBS program of this site (1990-2026, its authors)",
                         "",
                         "For operating instructions use the command MOD ?",
                         "Modifications database: texts gathered and kept by your sysop",
                         "",
                     });
}

}  // namespace

// Files are closed before the rest because writing the reply out can fail there, and that failure
// has to surface before the run ends with status 0.
void finish_run() {
    close_all_files();
    restore_cursor();
    end_run(0);
}

void write_what_reply() {
    write_short_reply({"*** What?", "MOD ? for help"});
}

void write_no_more_reply() {
    write_short_reply({"No more found"});
}

// The command is a reference, so the short forms set below also change the request state. Each
// branch that answers ends the run, which is why none of them needs a return.
void dispatch_request() {
    std::string& command = request.command_word;
    auto& words = request.request_words;

    if (command.empty())
        write_what_reply();
    // HELP counts only when it stands alone: "HELP FOO" falls through to the "What?" reply.
    if (command == "?" || command == "H" || (command == "HELP" && words[1].empty())) {
        send_help();
        finish_run();
    }
    if (command == "I" || command == "INFO") {
        write_about_text();
        close_all_files();
        end_run(0);  // the about text leaves the cursor where it is
    }

    // retrieve_files knows only the one-letter words, so the long forms are reduced before it is
    // called.
    if (command == "READ")
        command = "D";
    if (command == "NEXT")
        command = "N";
    if (command == "ALL")
        command = "A";
    // ALL as the first word overrides the command: "READ ALL X.TXT Y.TXT" becomes A with X.TXT and
    // Y.TXT as words 1 and 2. Word 7 is cleared after the shift, or its name would be served
    // twice.
    if (words[1] == "ALL") {
        for (int k = 1; k <= 6; ++k)
            words[k] = words[k + 1];
        words[7].clear();
        command = "A";
    }

    if (command == "INDEX") {
        std::string search_mode = "INDEX";
        search_database(words[1], search_mode);
        finish_run();
    }
    if (command == "W" || command == "WHAT") {
        // A second word selects the mode by merely being there.
        std::string search_mode = words[2].empty() ? "" : "TEXT";
        search_database(words[1], search_mode);
        finish_run();
    }
    if (command == "D" || command == "A" || command == "N") {
        // A copy, because retrieve_files overwrites the word it is given.
        std::string retrieval_word = command;
        retrieve_files(retrieval_word);
        if (retrieval_word == "NG")
            write_no_more_reply();
        finish_run();
    }
    write_what_reply();
}

}  // namespace kelvane
