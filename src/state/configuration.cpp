// The configuration. See configuration.h.
#include "state/configuration.h"

#include "services/channels.h"
#include "services/directory.h"
#include "services/numbers.h"
#include "services/process.h"
#include "services/screen.h"
#include "services/text.h"

namespace kelvane {

Configuration config;

namespace {

constexpr int config_channel = 1;

std::string next_setting_line() {
    std::string line;
    do {
        line = read_line(config_channel);
    } while (line.empty());
    return line;
}

std::string treated(const std::string& line) {
    return trim_left(trim_right(upper_case(line)));
}

}  // namespace

void read_configuration() {
    if (!file_present("", "KELVANE.CFG")) {
        beep();
        screen_write_line(
            "*** Kelvane ERROR *** Can't find setup file, have you edited Kelvane.cfg ? ");
        end_run(0);
    }
    open_file("KELVANE.CFG", config_channel, OpenMode::input);
    config.site_name = treated(next_setting_line());
    config.database_dir = treated(next_setting_line());
    config.support_dir = treated(next_setting_line());
    config.max_files = to_number(treated(next_setting_line()));
    if (config.max_files < 12)
        config.max_files = 12;
    config.next_command = treated(read_line(config_channel));
    config.footer_line = trim_left(trim_right(read_line(config_channel)));
    close_file(config_channel);
    close_all_files();
}

}  // namespace kelvane
