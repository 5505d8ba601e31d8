// The error report and the error log. See error_log.h.
#include "front/error_log.h"

#include <string>

#include "services/channels.h"
#include "services/failure.h"
#include "services/numbers.h"
#include "services/process.h"
#include "services/screen.h"
#include "services/text.h"
#include "state/request_state.h"

namespace kelvane {

namespace {

constexpr int log_channel = 6;
int saved_error_number = 0;
bool log_attempted = false;

std::string error_record() {
    std::string record = "*** Kelvane *** Execution error #" + number_text(saved_error_number);
    record += "\r\n\r\n\r\n";
    if (!file_named_last().empty())
        record += join_text("Last file opened ", file_named_last()) + "\r\n";
    record += std::string(66, '-') + "\r\n";
    return record;
}

}  // namespace

void handle_error() {
    std::string_view message = error_message(error_number());
    clear_screen();
    move_cursor(12, 12);
    screen_write_text("Execution Error #");
    screen_write_number(error_number());
    screen_write_text(" ");
    screen_write_line(message);
    saved_error_number = error_number();
    resume_at(write_error_log);
}

void write_error_log() {
    if (!log_attempted) {
        // A failure while the reply file is written out comes back here with
        // its own number, and that number goes into the record.
        close_all_files();
        beep();
        log_attempted = true;
        // Made before ERROR.LOG is opened, which makes it the file named last,
        // and so that a record that cannot be made (a line too long) leaves
        // no empty log behind.
        const std::string record = error_record();
        open_file("ERROR.LOG", log_channel, OpenMode::log);
        // The whole record goes out in one write when the channel closes, so
        // the records of runs that fail at the same moment never interleave;
        // on a full disk it goes out not at all, so that no part of it is
        // left for the next record to run on from.
        write_text(log_channel, record);
        close_all_files();
    } else {
        // The record could not be written: the screen has shown why, and the
        // run ends without another try.
        try {
            close_all_files();
        } catch (const Failure&) {
        }
    }
    restore_cursor();
    end_run(0);
}

void reset_error_log() {
    saved_error_number = 0;
    log_attempted = false;
}

}  // namespace kelvane
