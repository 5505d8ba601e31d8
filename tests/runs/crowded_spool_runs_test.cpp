// Whole runs in a spool directory crowded with other callers' more files, where
// the run finds its reply file, its more file and the temporaries of the more
// file without reading the directory: whatever the spool holds under those
// names (other letter cases, links, directories, temporaries fresh and
// stale), the run must leave what it leaves in a spool of a few files, where
// the directory is read.
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "runs/run_fixture.h"

namespace runs {
namespace {

namespace fs = std::filesystem;

// Enough entries that every spelling of N0CALL.OUT and N0CALL.MOR (256 each)
// costs less to ask for than the directory to read, on the usual file
// systems; a spool of a few files is read instead. The reply base name is a
// call sign, as the adapter gives it.
constexpr int crowd = 3000;

struct Entry {
    std::string name;
    enum { file, link, directory } kind = file;
    std::string content;  // a file's bytes, a link's target
    int minutes_old = 0;
};

struct Case {
    const char* what;
    std::vector<Entry> entries;
    const char* command;
};

const std::vector<std::string> n0call_pending = {"N0CALL", "RIG100.2"};

std::vector<Case> cases() {
    const std::string pending = crlf(n0call_pending);
    const std::string other = crlf({"N1CALL", "RIG100.2"});
    return {
        {"nothing there", {}, "I"},
        {"nothing there, READ", {}, "READ RIG100.TXT"},
        {"old reply in small letters", {{"n0call.out", Entry::file, "old\r\n"}}, "I"},
        {"old reply in two spellings",
         {{"N0CALL.out", Entry::file, "one\r\n"}, {"n0call.out", Entry::file, "two\r\n"}},
         "I"},
        {"a dangling link before the old reply",
         {{"N0CALL.OUT", Entry::link, "NOWHERE.TXT"}, {"n0call.out", Entry::file, "old\r\n"}},
         "READ RIG100.TXT"},
        {"a dangling link in small letters", {{"n0call.out", Entry::link, "NOWHERE.TXT"}}, "I"},
        {"a directory under the reply's name", {{"N0CALL.out", Entry::directory, ""}}, "I"},
        {"a link to a directory under the reply's name", {{"N0CALL.out", Entry::link, "SUP"}}, "I"},
        {"own more file in small letters", {{"n0call.mor", Entry::file, pending}}, "NEXT"},
        {"own more file in mixed letters", {{"N0CALL.Mor", Entry::file, pending}}, "I"},
        {"another caller's more file in small letters", {{"n0call.mor", Entry::file, other}}, "I"},
        {"two more files, the least the own",
         {{"n0CALL.MOR", Entry::file, other}, {"N0call.mor", Entry::file, pending}},
         "NEXT"},
        {"two more files, the least another caller's",
         {{"N0call.mor", Entry::file, other}, {"n0CALL.MOR", Entry::file, pending}},
         "NEXT"},
        {"a directory before the more file",
         {{"N0CALL.MOR", Entry::directory, ""}, {"n0call.mor", Entry::file, pending}},
         "NEXT"},
        {"a link to the more file",
         {{"N0CALL.MOR", Entry::link, "OWN.TXT"}, {"OWN.TXT", Entry::file, pending}},
         "NEXT"},
        {"a killed run's temporaries, stale and fresh",
         {{".N0CALL.MOR", Entry::file, "", 30},
          {".N0CALL.MOR.abcdefghijkl", Entry::file, pending, 11},
          {".n0call.mor.zzzzzzzzzzzz", Entry::file, pending, 60},
          {".N0CALL.MOR.000000000000", Entry::file, pending, 1},
          {".N0CALL.MOR.not-ours", Entry::file, pending, 60},
          {".N1CALL.MOR.abcdefghijkl", Entry::file, pending, 60}},
         "I"},
        {"a killed run's temporary, stale",
         {{".N0CALL.MOR", Entry::file, "", 30},
          {".N0CALL.MOR.abcdefghijkl", Entry::file, pending, 11}},
         "READ RIG100.TXT"},
        {"a killed run's temporary beside a more file in small letters",
         {{"n0call.mor", Entry::file, pending},
          {".N0CALL.MOR", Entry::file, "", 30},
          {".n0call.mor.abcdefghijkl", Entry::file, pending, 11}},
         "NEXT"},
        {"the mark a dangling link", {{".N0CALL.MOR", Entry::link, "NOWHERE.TXT"}}, "I"},
        {"a fresh temporary without the mark",
         {{".N0CALL.MOR.abcdefghijkl", Entry::file, pending, 1}},
         "READ RIG100.TXT"},
    };
}

class CrowdedSpool : public RunTest {
  protected:
    void SetUp() override {
        RunTest::SetUp();
        lay_rig_database();
    }

    void lay_entries(const std::vector<Entry>& entries) {
        for (const Entry& entry : entries) {
            fs::path path = dir / entry.name;
            if (entry.kind == Entry::file) {
                lay(entry.name, entry.content);
            } else if (entry.kind == Entry::link) {
                fs::create_symlink(entry.content, path);
            } else {
                fs::create_directory(path);
            }
            if (entry.minutes_old > 0) {
                timespec times[2];
                times[0].tv_sec = times[1].tv_sec = ::time(nullptr) - 60L * entry.minutes_old;
                times[0].tv_nsec = times[1].tv_nsec = 0;
                ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
            }
        }
    }

    // Every entry of the spool directory but the crowd and the database,
    // with what it is and holds; the moments of a reply masked.
    std::map<std::string, std::string> spool_state(const RunResult& result) const {
        std::map<std::string, std::string> state;
        for (const std::string& name : listing(dir)) {
            if (name.rfind("CROWD", 0) == 0 || name == "DB" || name == "SUP")
                continue;
            fs::path path = dir / name;
            if (fs::is_symlink(path)) {
                state[name] = "link to " + fs::read_symlink(path).string();
            } else if (fs::is_directory(path)) {
                state[name] = "directory";
            } else {
                state[name] = with_moments_masked(result, name).file(name);
            }
        }
        state["(status)"] = std::to_string(result.status);
        state["(screen)"] = result.screen;
        return state;
    }

    // The run of the case in the spool as it is now; the spool emptied of
    // the case's entries afterwards.
    std::map<std::string, std::string> run_case(const Case& c) {
        lay_entries(c.entries);
        RunResult result = run("@N0CALL <N0CALL> *" + std::string(c.command));
        std::map<std::string, std::string> state = spool_state(result);
        for (const std::string& name : listing(dir)) {
            if (name.rfind("CROWD", 0) != 0 && name != "DB" && name != "SUP" &&
                name != "KELVANE.CFG")
                fs::remove_all(dir / name);
        }
        return state;
    }
};

TEST_F(CrowdedSpool, RunsLeaveWhatTheyLeaveInASpoolOfAFewFiles) {
    std::vector<std::map<std::string, std::string>> few;
    for (const Case& c : cases())
        few.push_back(run_case(c));
    for (int i = 0; i < crowd; ++i)
        lay("CROWD" + std::to_string(i) + ".MOR", "N9CALL\r\nRIG100.2\r\n");
    std::vector<Case> all = cases();
    for (std::size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(run_case(all[i]), few[i]) << all[i].what;
    EXPECT_EQ(listing(dir).size(), crowd + 3u);  // the crowd, DB, SUP, KELVANE.CFG

    // What the runs of a few cases leave, spelt out.
    auto state_of = [&](const char* what) {
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (all[i].what == std::string(what))
                return few[i];
        }
        return std::map<std::string, std::string>{};
    };
    auto names = [](const std::map<std::string, std::string>& state) {
        std::vector<std::string> names;
        for (const auto& [name, held] : state) {
            if (name.front() != '(' && name != "N0CALL.OUT" && name != "KELVANE.CFG")
                names.push_back(name);
        }
        return names;
    };
    EXPECT_EQ(names(state_of("old reply in small letters")), std::vector<std::string>{});
    EXPECT_EQ(state_of("own more file in small letters")["N0CALL.OUT"].rfind("Cut R12.\r\n", 0),
              0u);
    EXPECT_EQ(names(state_of("another caller's more file in small letters")),
              std::vector<std::string>{});
    EXPECT_EQ(names(state_of("a killed run's temporaries, stale and fresh")),
              (std::vector<std::string>{".N0CALL.MOR", ".N0CALL.MOR.000000000000",
                                        ".N0CALL.MOR.not-ours", ".N1CALL.MOR.abcdefghijkl"}));
    EXPECT_EQ(names(state_of("a killed run's temporary, stale")),
              std::vector<std::string>{"N0CALL.MOR"});
    EXPECT_EQ(names(state_of("the mark a dangling link")), std::vector<std::string>{});
}

}  // namespace
}  // namespace runs
