// The help reply and the trail text. See help.h.
#include "delivery/help.h"

#include <string>

#include "services/channels.h"
#include "services/directory.h"
#include "services/text.h"
#include "state/banner.h"
#include "state/configuration.h"
#include "state/request_state.h"

namespace kelvane {

namespace {

constexpr int reply_file_channel = 2;
constexpr int text_file_channel = 3;

const std::string help_file_name = "KELVANE.REP";
const std::string trail_file_name = "KELVANE.TRL";

std::string trail_path() {
    return join_text(config.support_dir, trail_file_name);
}

// Opening for appending creates the trail file when the sysop has none, so
// that reading it afterwards always finds one; nothing is written into it.
// A trail file the search sees is left alone: it may be a link of the
// sysop's, which a file opened for writing never goes through, or one the
// run may read but not write.
void make_sure_trail_exists(int channel) {
    if (file_present(config.support_dir, trail_file_name))
        return;
    open_file(trail_path(), channel, OpenMode::append);
    close_file(channel);
}

void copy_lines(int from, int to) {
    while (!at_end(from)) {
        write_line(to, read_line(from));
    }
}

void reopen_reply() {
    close_file(reply_file_channel);
    open_file(request.reply_file_name, reply_file_channel, OpenMode::append);
}

}  // namespace

void append_trail(int reply_channel, int trail_channel) {
    make_sure_trail_exists(trail_channel);
    open_file(trail_path(), trail_channel, OpenMode::input);
    copy_lines(trail_channel, reply_channel);
    close_file(trail_channel);
}

void send_help() {
    open_file(request.reply_file_name, reply_file_channel, OpenMode::append);
    make_sure_trail_exists(text_file_channel);

    if (!file_present(config.support_dir, help_file_name)) {
        reopen_reply();
        write_line(reply_file_channel,
                   "The information file has not been provided by the sysop at this time");
        write_line(reply_file_channel, "");
        write_closing_block(reply_file_channel);
        close_file(reply_file_channel);
        return;
    }

    open_file(join_text(config.support_dir, help_file_name), text_file_channel, OpenMode::input);
    copy_lines(text_file_channel, reply_file_channel);
    close_file(text_file_channel);
    reopen_reply();
    append_trail(reply_file_channel, text_file_channel);
    write_line(reply_file_channel, "");
    write_closing_block(reply_file_channel);
    close_file(reply_file_channel);
}

}  // namespace kelvane
