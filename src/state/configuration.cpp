// The configuration. See configuration.h.
#include "state/configuration.h"

#include "services/channels.h"
#include "services/directory.h"
#include "services/numbers.h"
#include "services/process.h"
#include "services/screen.h"
#include "services/text.h"

namespace kelvane {

// Fills the run's one `config` from KELVANE.CFG. read_configuration opens the file and passes
// settings_from_lines a callback that reads it; settings_from_lines opens nothing itself, so lines
// from another source can be fed through the same rules. The file names no setting, so the order
// of the line_for calls is the file format, and swapping two calls swaps two settings.
Configuration config;

namespace {

constexpr int config_channel = 1;

std::string treated(const std::string& line) {
    return trim_left(trim_right(upper_case(line)));
}

}  // namespace

Configuration settings_from_lines(const std::function<std::string()>& next_line,
                                  SettingLines* lines) {
    SettingLines taken{};
    int line_number = 0;
    auto line_for = [&](std::size_t setting, bool skip_empty) {
        std::string line;
        do {
            line = next_line();
            ++line_number;
        } while (skip_empty && line.empty());
        taken[setting] = line_number;
        return line;
    };
    Configuration settings;
    settings.site_name = treated(line_for(0, true));
    settings.database_dir = treated(line_for(1, true));
    settings.support_dir = treated(line_for(2, true));
    settings.max_files = to_number(treated(line_for(3, true)));
    if (settings.max_files < 12)
        settings.max_files = 12;
    settings.next_command = treated(line_for(4, false));
    settings.footer_line = trim_left(trim_right(line_for(5, false)));
    if (lines != nullptr)
        *lines = taken;
    return settings;
}

void read_configuration() {
    if (!file_present("", "KELVANE.CFG")) {
        beep();
        screen_write_line(
            "*** Kelvane ERROR *** Can't find setup file, have you edited Kelvane.cfg ? ");
        end_run(0);
    }
    open_file("KELVANE.CFG", config_channel, OpenMode::input);
    config = settings_from_lines([] { return read_line(config_channel); });
    close_file(config_channel);
    close_all_files();
}

}  // namespace kelvane
