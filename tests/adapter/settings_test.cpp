// The adapter's settings file and what it takes from fbb.conf.
#include "adapter/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "adapter/fbb_conf.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;

TEST(ParseSettings, TakesEverySetting) {
    // The lines differ on purpose: a comment, an empty line, a CR before the LF, and blanks around
    // the name, the "=" and the value or none at all. None of this may end up in a value.
    SettingsResult result = parse_settings(
        "# kelvane-fbb\n"
        "\n"
        "spool = /var/lib/kelvane\r\n"
        "  kelvane=/usr/local/bin/kelvane  \n"
        "time_limit = 5\n"
        "request_log =\n"
        "fbb_conf = /srv/fbb/fbb.conf\n"
        "import = /srv/fbb/mail/mail.in\n"
        "bbs_call = n0bbs\n"
        "sysop = N1CALL\n"
        "user = kelvane\n");
    // The values are compared only once the text has parsed without a problem; otherwise the test
    // stops here.
    ASSERT_EQ(result.problem, "");
    const AdapterSettings& s = result.settings;
    EXPECT_EQ(s.spool, "/var/lib/kelvane");
    EXPECT_EQ(s.kelvane, "/usr/local/bin/kelvane");
    EXPECT_EQ(s.time_limit, 5);
    // An empty value is accepted and kept. It is not the same as leaving the setting out, which
    // gives REQUEST.LOG.
    EXPECT_EQ(s.request_log, "");
    EXPECT_EQ(s.fbb_conf, "/srv/fbb/fbb.conf");
    EXPECT_EQ(s.import_file, "/srv/fbb/mail/mail.in");
    // The call was written in lower case and comes back in capitals.
    EXPECT_EQ(s.bbs_call, "N0BBS");
    EXPECT_EQ(s.sysop, "N1CALL");
    EXPECT_EQ(s.user, "kelvane");
}

TEST(ParseSettings, DefaultsForWhatIsLeftOut) {
    SettingsResult result = parse_settings("spool = /var/lib/kelvane\n");
    ASSERT_EQ(result.problem, "");
    EXPECT_EQ(result.settings.kelvane, "");
    EXPECT_EQ(result.settings.time_limit, 30);
    EXPECT_EQ(result.settings.request_log, "REQUEST.LOG");
    EXPECT_EQ(result.settings.user, "");  // the owner of the spool directory
}

TEST(ParseSettings, NamesTheFirstFault) {
    struct Case {
        const char* text;
        const char* problem;
    };
    for (const Case& c : {
             Case{"", "no spool directory (a line \"spool = /path\")"},
             Case{"# only a comment\n", "no spool directory (a line \"spool = /path\")"},
             Case{"spool /var/lib/kelvane\n", "line 1: no \"=\" in \"spool /var/lib/kelvane\""},
             Case{"\nspol = /x\n", "line 2: unknown setting \"spol\" (did you mean \"spool\"?)"},
             Case{"timelimit = 5\n",
                  "line 1: unknown setting \"timelimit\" (did you mean \"time_limit\"?)"},
             Case{"Request-Log = x\n",
                  "line 1: unknown setting \"Request-Log\" (did you mean \"request_log\"?)"},
             Case{"fbbconf = /x\n",
                  "line 1: unknown setting \"fbbconf\" (did you mean \"fbb_conf\"?)"},
             Case{"sysopp = N1CALL\n",
                  "line 1: unknown setting \"sysopp\" (did you mean \"sysop\"?)"},
             Case{"users = kelvane\n",
                  "line 1: unknown setting \"users\" (did you mean \"user\"?)"},
             Case{"colour = red\n", "line 1: unknown setting \"colour\""},
             Case{"log = x\n", "line 1: unknown setting \"log\""},
             Case{"spool = /a\nspool = /b\n", "line 2: \"spool\" is set twice"},
             Case{"spool = var/lib\n",
                  "line 1: \"spool\" must be an absolute path, not \"var/lib\""},
             Case{"spool = /a\nkelvane = kelvane\n",
                  "line 2: \"kelvane\" must be an absolute path, not \"kelvane\""},
             Case{"spool = /a\nimport = mail/mail.in\n",
                  "line 2: \"import\" must be an absolute path, not \"mail/mail.in\""},
             Case{"spool = /a\ntime_limit = 0\n",
                  "line 2: \"time_limit\" must be whole seconds from 1 to 3600, not \"0\""},
             Case{"spool = /a\ntime_limit = 3601\n",
                  "line 2: \"time_limit\" must be whole seconds from 1 to 3600, not \"3601\""},
             Case{"spool = /a\ntime_limit = 10s\n",
                  "line 2: \"time_limit\" must be whole seconds from 1 to 3600, not \"10s\""},
             Case{"spool = /a\nbbs_call = N0BBS-1\n",
                  "line 2: \"bbs_call\" must be a call sign without SSID, not \"N0BBS-1\""},
             Case{"spool = /a\nuser = kel vane\n",
                  "line 2: \"user\" must be a user name or number, not \"kel vane\""},
             Case{"spool = /a\nuser = -r\n",
                  "line 2: \"user\" must be a user name or number, not \"-r\""},
         }) {
        EXPECT_EQ(parse_settings(c.text).problem, c.problem) << c.text;
    }
}

TEST(ParseSettings, TimeLimitFromOneToAnHour) {
    // Both ends of the range are allowed; 0 and 3601 are refused in the cases above.
    for (int seconds : {1, 3600}) {
        SettingsResult result =
            parse_settings("spool = /a\ntime_limit = " + std::to_string(seconds) + "\n");
        EXPECT_EQ(result.problem, "") << seconds;
        EXPECT_EQ(result.settings.time_limit, seconds);
    }
}

TEST(SettingsPath, TheVariableWhenSet) {
    EXPECT_EQ(settings_path(std::nullopt), "/etc/kelvane-fbb.conf");
    // A variable that is set but empty counts as unset.
    EXPECT_EQ(settings_path(std::string()), "/etc/kelvane-fbb.conf");
    EXPECT_EQ(settings_path(std::string("/srv/k.conf")), "/srv/k.conf");
}

TEST(FbbConf, GivesImportBbsCallAndSysop) {
    // Unlike in the adapter's own settings, names that are not needed, such as "version" and
    // "ssid", are passed over, and "Import" is found despite its capital. The call is cut at the
    // first dot, so "n0bbs.#test.xx.eu" gives N0BBS.
    BbsConfiguration bbs = parse_fbb_conf(
        "# FBB\nversion = FBB7.0.11\ncallsign = n0bbs.#test.xx.eu\nssid = 1\n"
        "  Import=/var/ax25/fbb/mail/mail.in  \nsysop = n1call\n#import = /nowhere\n");
    EXPECT_EQ(bbs.import_file, "/var/ax25/fbb/mail/mail.in");
    EXPECT_EQ(bbs.bbs_call, "N0BBS");
    EXPECT_EQ(bbs.sysop, "N1CALL");
    // An SSID is cut off here, whereas parse_settings refuses a bbs_call that has one.
    EXPECT_EQ(parse_fbb_conf("callsign = N0BBS-2\n").bbs_call, "N0BBS");
    EXPECT_EQ(fbb_conf_path("", std::nullopt), "/etc/ax25/fbb/fbb.conf");
    EXPECT_EQ(fbb_conf_path("", std::string("/srv/fbb.conf")), "/srv/fbb.conf");
    // The path from the settings comes before the variable, and the variable before the default.
    EXPECT_EQ(fbb_conf_path("/a/fbb.conf", std::string("/srv/fbb.conf")), "/a/fbb.conf");
}

// load_settings on files laid out in a fresh directory.
class LoadSettings : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the name it chose over the X's, so it needs a writable string, and the
        // path is taken from that string afterwards.
        std::string pattern = (fs::temp_directory_path() / "kelvane-settings-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        // load_settings wants the spool directory to exist, so the tests that should get past that
        // check name this one.
        fs::create_directory(dir / "spool");
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string lay(const std::string& name, const std::string& text) {
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the path is handed out. Binary mode keeps the line ends as given.
        std::ofstream(dir / name, std::ios::binary) << text;
        return (dir / name).string();
    }
    fs::path dir;
};

TEST_F(LoadSettings, FillsTheRestFromFbbConf) {
    // Both files name a sysop, N1CALL here and N2CALL in the settings, to show which one counts;
    // the import file and the BBS call stand only here.
    std::string conf =
        lay("fbb.conf", "callsign = N0BBS.#TEST\nimport = /x/mail.in\nsysop = N1CALL\n");
    std::string path = lay("k.conf", "spool = " + (dir / "spool").string() +
                                         "\nfbb_conf = " + conf + "\nsysop = N2CALL\n");
    SettingsResult result = load_settings(path);
    ASSERT_EQ(result.problem, "");
    EXPECT_EQ(result.settings.import_file, "/x/mail.in");
    EXPECT_EQ(result.settings.bbs_call, "N0BBS");
    EXPECT_EQ(result.settings.sysop, "N2CALL");  // the settings file wins
}

TEST_F(LoadSettings, SaysWhatIsWrong) {
    std::string missing = (dir / "none.conf").string();
    EXPECT_EQ(load_settings(missing).problem,
              "the settings file " + missing + " cannot be read (No such file or directory)");
    // This text parses without a problem; the fault shows only when the directory is looked up.
    std::string no_spool = lay("a.conf", "spool = " + (dir / "nothing").string() + "\n");
    EXPECT_EQ(
        load_settings(no_spool).problem,
        no_spool + ": the spool directory " + (dir / "nothing").string() + " is not a directory");
    // A fault from parsing is reported with the path, a comma and the line, and comes before any
    // word about the spool directory /x. Other problems follow the path and a colon.
    std::string bad = lay("b.conf", "spool = /x\nfoo = 1\n");
    EXPECT_EQ(load_settings(bad).problem, bad + ", line 2: unknown setting \"foo\"");
    // Once the settings name a BBS configuration it must be readable, unlike one that only FBBCONF
    // names.
    std::string unread = lay("c.conf", "spool = " + (dir / "spool").string() +
                                           "\nfbb_conf = " + (dir / "no-fbb.conf").string() + "\n");
    EXPECT_EQ(
        load_settings(unread).problem,
        unread + ": the BBS configuration " + (dir / "no-fbb.conf").string() + " cannot be read");
}

// FBBCONF is only where the BBS's configuration is looked for when the
// settings name none: that it names a file that is not there is no problem,
// and nothing is taken from it.
TEST_F(LoadSettings, MissingFileNamedByFbbConfIsNoProblemWithoutFbbConfSetting) {
    std::string path = lay("k.conf", "spool = " + (dir / "spool").string() + "\n");
    ::setenv("FBBCONF", (dir / "no-fbb.conf").c_str(), 1);
    // FBBCONF is set around this call alone: the environment belongs to the whole process, and
    // later tests would see it too.
    SettingsResult result = load_settings(path);
    ::unsetenv("FBBCONF");
    EXPECT_EQ(result.problem, "");
    EXPECT_EQ(result.settings.import_file, "");
}

}  // namespace
}  // namespace kelvane
