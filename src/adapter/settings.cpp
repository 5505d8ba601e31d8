// The adapter's settings file. See settings.h.
#include "adapter/settings.h"

#include <algorithm>
#include <vector>

#include "adapter/fbb_conf.h"
#include "adapter/files.h"
#include "adapter/request.h"
#include "services/host.h"
#include "services/text.h"

namespace kelvane {

namespace {

std::string quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// The names parse_settings knows.
constexpr std::string_view setting_names[] = {"spool",       "kelvane",  "time_limit",
                                              "request_log", "fbb_conf", "import",
                                              "bbs_call",    "sysop",    "user"};

// The number of single-character edits (insert, delete, replace, or swap
// of two neighbours) that make one word of the other, letter case aside.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::string x = upper_case(a), y = upper_case(b);
    // Cell d[i][j] is the distance between the first i characters of x and the first j of y. The
    // extra row and column stand for the empty beginning, which costs one insert or delete per
    // character.
    std::vector<std::vector<std::size_t>> d(x.size() + 1, std::vector<std::size_t>(y.size() + 1));
    for (std::size_t i = 0; i <= x.size(); ++i)
        d[i][0] = i;
    for (std::size_t j = 0; j <= y.size(); ++j)
        d[0][j] = j;
    for (std::size_t i = 1; i <= x.size(); ++i) {
        for (std::size_t j = 1; j <= y.size(); ++j) {
            std::size_t cost = x[i - 1] == y[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // Two neighbours swapped count as one edit, not two: for "psool" against "spool" the
            // cell at i = 2, j = 2 becomes d[0][0] + 1 = 1.
            if (i > 1 && j > 1 && x[i - 1] == y[j - 2] && x[i - 2] == y[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[x.size()][y.size()];
}

// The known name a mistyped one most likely meant, or empty when none is
// close: at most two edits, and fewer than a third of the longer name, so
// that a short word is not taken for any other short word.
std::string nearest_setting(std::string_view name) {
    std::string best;
    // One more than the two edits allowed. The strict comparison below also means that of two
    // equally close names the one earlier in the table is kept.
    std::size_t best_distance = 3;
    for (std::string_view known : setting_names) {
        std::size_t distance = edit_distance(name, known);
        std::size_t longer = std::max(name.size(), known.size());
        // One edit needs a longer name of at least 3 characters, two edits at least 6. "spol"
        // against "spool" passes (3 < 6), while two edits against "user" from a word of four
        // letters fail (6 < 5). A name wrong only in letter case has distance 0 and is offered
        // too.
        if (distance < best_distance && distance * 3 < longer + 1) {
            best = known;
            best_distance = distance;
        }
    }
    return best;
}

}  // namespace

SettingsResult parse_settings(std::string_view text) {
    SettingsResult result;
    AdapterSettings& settings = result.settings;
    std::vector<std::string> seen;
    int number = 0;
    // Captures by reference, so the message carries the number of the line being read when it is
    // called. The result returned still holds the settings taken from the lines before it.
    auto fail = [&](const std::string& why) {
        result.problem = "line " + std::to_string(number) + ": " + why;
        return result;
    };
    while (!text.empty()) {
        ++number;
        std::size_t end = text.find('\n');
        std::string_view line = trim_white(text.substr(0, end));
        // The last line may lack its line feed: substr with npos has then taken all that was left,
        // and the empty view ends the loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == '#')
            continue;
        // Only the first "=" divides the line, so a value may contain more of them. A # after the
        // value is part of the value, as comments are recognised only at the start of a line.
        std::size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            return fail("no \"=\" in " + quoted(line));
        std::string name(trim_white(line.substr(0, equals)));
        std::string value(trim_white(line.substr(equals + 1)));
        for (const std::string& earlier : seen) {
            if (earlier == name)
                return fail(quoted(name) + " is set twice");
        }
        seen.push_back(name);
        bool path = name == "spool" || name == "kelvane" || name == "fbb_conf" || name == "import";
        // An empty value passes for all four paths, since empty stands for the default; only the
        // spool has none, which is tested after the loop.
        if (path && !value.empty() && value.front() != '/')
            return fail(quoted(name) + " must be an absolute path, not " + quoted(value));
        if (name == "spool") {
            settings.spool = value;
        } else if (name == "kelvane") {
            settings.kelvane = value;
        } else if (name == "fbb_conf") {
            settings.fbb_conf = value;
        } else if (name == "import") {
            settings.import_file = value;
        } else if (name == "request_log") {
            settings.request_log = value;
        } else if (name == "time_limit") {
            // The digits and the length are tested first, so std::stoi can neither throw nor
            // overflow. Anything else becomes 0 and fails the range test: "0030" gives 30, while
            // "-5", "30s" and an empty value are refused.
            bool digits = !value.empty() && value.size() <= 4 &&
                          value.find_first_not_of("0123456789") == std::string::npos;
            int seconds = digits ? std::stoi(value) : 0;
            if (seconds < 1 || seconds > 3600)
                return fail("\"time_limit\" must be whole seconds from 1 to 3600, not " +
                            quoted(value));
            settings.time_limit = seconds;
        } else if (name == "user") {
            // A name as useradd takes it, or a user number.
            bool plain = value.size() <= 32 &&
                         value.find_first_not_of(
                             "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTU"
                             "VWXYZ0123456789._-") == std::string::npos &&
                         (value.empty() || value.front() != '-');
            if (!plain)
                return fail("\"user\" must be a user name or number, not " + quoted(value));
            settings.user = value;
        } else if (name == "bbs_call" || name == "sysop") {
            if (!value.empty() && !is_call_sign(value))
                return fail(quoted(name) + " must be a call sign without SSID, not " +
                            quoted(value));
            (name == "bbs_call" ? settings.bbs_call : settings.sysop) = upper_case(value);
        } else {
            std::string meant = nearest_setting(name);
            return fail("unknown setting " + quoted(name) +
                        (meant.empty() ? std::string() : " (did you mean " + quoted(meant) + "?)"));
        }
    }
    // Tested after the loop because a missing line has no number to report, and a fault in a line
    // that is there has already returned.
    if (settings.spool.empty()) {
        result.problem = "no spool directory (a line \"spool = /path\")";
    }
    return result;
}

std::string settings_path(const std::optional<std::string>& variable) {
    if (variable && !variable->empty())
        return *variable;
    return default_settings_path;
}

// Only empty fields are filled, so the settings file wins over the BBS's configuration. A line
// such as "import =" with nothing after it counts as left open.
void take_from_bbs(AdapterSettings& settings, const BbsConfiguration& bbs) {
    if (settings.import_file.empty())
        settings.import_file = bbs.import_file;
    if (settings.bbs_call.empty())
        settings.bbs_call = bbs.bbs_call;
    if (settings.sysop.empty())
        settings.sysop = bbs.sysop;
}

SettingsResult load_settings(const std::string& path) {
    std::string bytes;
    bool cut = false;
    if (int code = read_whole_file(path, 1 << 16, bytes, cut)) {
        SettingsResult result;
        result.problem = "the settings file " + path + " cannot be read (" + error_text(code) + ")";
        return result;
    }
    SettingsResult result = parse_settings(bytes);
    if (!result.problem.empty()) {
        result.problem = path + ", " + result.problem;
        return result;
    }
    AdapterSettings& settings = result.settings;
    // Starts as missing, so a lookup that fails without setting the kind is reported as no
    // directory; its return code is not needed.
    HostKind kind = HostKind::missing;
    host_file_kind(settings.spool, kind);
    if (kind != HostKind::directory) {
        result.problem = path + ": the spool directory " + settings.spool + " is not a directory";
        return result;
    }
    // Must be noted before the next line, which puts the path finally chosen into the same field.
    // Afterwards a default path could not be told from a configured one, and a BBS configuration
    // missing at the default place would become a problem.
    const bool named = !settings.fbb_conf.empty();
    settings.fbb_conf = fbb_conf_path(settings.fbb_conf, host_environment("FBBCONF"));
    std::optional<BbsConfiguration> bbs = load_fbb_conf(settings.fbb_conf);
    if (!bbs && named) {
        result.problem = path + ": the BBS configuration " + settings.fbb_conf + " cannot be read";
        return result;
    }
    if (bbs)
        take_from_bbs(settings, *bbs);
    return result;
}

}  // namespace kelvane
