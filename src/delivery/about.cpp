// The about text. See about.h.
#include "delivery/about.h"

#include <array>
#include <string>
#include <vector>

#include "services/channels.h"
#include "services/directory.h"
#include "services/failure.h"
#include "services/text.h"
#include "state/configuration.h"

namespace kelvane {

namespace {

// Builds the about text from neutral default lines, then overwrites up to six of them with the
// sysop's own when the support directory holds the file. The order of the lines in that file alone
// decides where each one lands.
constexpr int about_file_channel = 3;

// Where in the about text (counted from 0) each line of KELVANE.INF goes.
constexpr std::array<std::size_t, about_site_lines> site_line_places = {3, 4, 5, 7, 8, 11};

// Only the lookup is guarded: a Failure here counts as no file, while one from opening or reading
// the file later passes through to the caller.
bool about_file_present() {
    try {
        return file_present(config.support_dir, about_file_name);
    } catch (const Failure&) {
        return false;  // a support directory that help and retrieval report
    }
}

}  // namespace

std::vector<std::string> about_text_lines() {
    std::vector<std::string> lines = {
        "Your sysop  has provided this Real Time MODS server for your",
        "enjoyment and use, please direct any suggestions to him or her",
        "Or contact:",
        "  the sysop of this site, by a private message on this BBS",
        "  (addressed to the sysop's call)",
        "Kelvane, 2026, by the Kelvane developers",
        "Provided at no cost to the Amateur Radio Community",
        "Developed for the packet network served by the host BBS of this site",
        "Works with the host BBS program of this site",
        "",
        "For operating instructions use the command MOD ?",
        "Modifications database: texts gathered and kept by your sysop",
        "",
    };
    if (!about_file_present())
        return lines;
    open_file(join_text(config.support_dir, about_file_name), about_file_channel, OpenMode::input);
    for (std::size_t place : site_line_places) {
        // A short file ends the loop early: with two lines, only places 3 and 4 are overwritten
        // and the other four keep their defaults.
        if (at_end(about_file_channel))
            break;
        lines[place] = read_line(about_file_channel);
    }
    close_file(about_file_channel);
    return lines;
}

}  // namespace kelvane
