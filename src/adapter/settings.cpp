// The adapter's settings file. See settings.h.
#include "adapter/settings.h"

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

}  // namespace

SettingsResult parse_settings(std::string_view text) {
    SettingsResult result;
    AdapterSettings& settings = result.settings;
    std::vector<std::string> seen;
    int number = 0;
    auto fail = [&](const std::string& why) {
        result.problem = "line " + std::to_string(number) + ": " + why;
        return result;
    };
    while (!text.empty()) {
        ++number;
        std::size_t end = text.find('\n');
        std::string_view line = trim_white(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == '#')
            continue;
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
            return fail("unknown setting " + quoted(name));
        }
    }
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
    HostKind kind = HostKind::missing;
    host_file_kind(settings.spool, kind);
    if (kind != HostKind::directory) {
        result.problem = path + ": the spool directory " + settings.spool + " is not a directory";
        return result;
    }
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
