// Dispatch of the command word. See dispatch.h.
#include "front/dispatch.h"

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "delivery/about.h"
#include "delivery/help.h"
#include "delivery/retrieval.h"
#include "search/search.h"
#include "services/channels.h"
#include "services/process.h"
#include "state/request_state.h"

namespace kelvane {

namespace {

// Turns the command word into one reply and ends the run. Help and the about text are answered
// first; then the longer spellings are folded into D, N and A before search or retrieval takes
// over. A branch that handles a command ends the run, so control never falls from one into the
// next.
constexpr int reply_channel = 2;
constexpr int short_reply_channel = 1;

// Leaves the channel open; write_short_reply relies on finish_run to close it.
void write_reply_anew(int channel, std::initializer_list<std::string_view> lines) {
    open_file(request.reply_file_name, channel, OpenMode::output);
    for (std::string_view line : lines)
        write_line(channel, line);
}

[[noreturn]] void write_short_reply(std::initializer_list<std::string_view> lines) {
    close_all_files();
    write_reply_anew(short_reply_channel, lines);
    finish_run();
}

// The about text, in a reply file created anew; the sysop's lines are read
// before the reply is opened, so a failure to read them leaves no reply.
void write_about_text() {
    std::vector<std::string> lines = about_text_lines();
    open_file(request.reply_file_name, reply_channel, OpenMode::output);
    for (const std::string& line : lines)
        write_line(reply_channel, line);
}

}  // namespace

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

void dispatch_request() {
    std::string& command = request.command_word;
    auto& words = request.request_words;

    if (command.empty())
        write_what_reply();
    // HELP followed by a word such as FOO does not match here and ends at the What reply.
    if (command == "?" || command == "H" || (command == "HELP" && words[1].empty())) {
        send_help();
        finish_run();
    }
    if (command == "I" || command == "INFO") {
        write_about_text();
        close_all_files();
        end_run(0);  // the about text leaves the cursor where it is
    }

    if (command == "READ")
        command = "D";
    if (command == "NEXT")
        command = "N";
    if (command == "ALL")
        command = "A";
    // Shifts the shared request words, which retrieve_files reads for itself: READ ALL X Y becomes
    // A with X in word 1 and Y in word 2. Word 7 is cleared because the shift would otherwise
    // leave its text in both word 6 and word 7.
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
        std::string search_mode = words[2].empty() ? "" : "TEXT";
        search_database(words[1], search_mode);
        finish_run();
    }
    if (command == "D" || command == "A" || command == "N") {
        // A copy, because retrieve_files changes its argument to report NG; the command word in
        // the request stays N.
        std::string retrieval_word = command;
        retrieve_files(retrieval_word);
        if (retrieval_word == "NG")
            write_no_more_reply();
        finish_run();
    }
    write_what_reply();
}

}  // namespace kelvane
