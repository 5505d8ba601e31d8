// A differential of whole runs: random databases and random sessions of
// requests, each played in four spool directories laid out alike but for
// the way the program reaches its files. The searches work with workers on
// many processors or in the program's thread alone on one; the database's
// names are on the host in upper case, so that a name given in full is
// found at once, or in small letters, so that its directory must be read.
// After every request the four must have left the same files byte for
// byte: the reply, the more files, ERROR.LOG, the trail file, the screen
// and the exit status.
//
// The databases hold texts of several parts whose continuation lines name
// the next part, a part that is missing, one the lookup refuses, or an
// earlier part; index files; and, as often as not, a database directory
// written without its trailing separator, with files beside it whose names
// that directory's name begins.
//
// A fixed set of seeds runs in every make test; KELVANE_DIFFERENTIAL_SEEDS
// asks for more.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "runs/run_fixture.h"
#include "scratch.h"

namespace runs {
namespace {

namespace fs = std::filesystem;

using Random = std::mt19937;

int below(Random& random, int bound) {
    return std::uniform_int_distribution<int>(0, bound - 1)(random);
}

template <typename T>
const T& pick(Random& random, const std::vector<T>& from) {
    return from[static_cast<std::size_t>(below(random, static_cast<int>(from.size())))];
}

// A file of the database: its DOS name and its bytes.
struct File {
    std::string name;
    std::string bytes;
};

// What one random database is: the files of the database directory, the
// files beside it in the spool directory, the KELVANE.CFG lines.
struct Database {
    std::string database_dir;        // as KELVANE.CFG names it
    std::string host_directory;      // where its files lie, relative to the spool
    bool on_drive = false;           // named through drive D:
    std::vector<File> files;         // in the database directory
    std::vector<File> beside;        // in the spool directory
    std::vector<std::string> names;  // names worth asking for
    std::string max_files;
};

const std::vector<std::string> words = {"RIG", "tuning", "kit", "Kit", "squelch",
                                        "mod", "filter", "R12", "73",  "TUNING KIT"};

std::string text_line(Random& random) {
    std::string line;
    int count = 1 + below(random, 5);
    for (int i = 0; i < count; ++i)
        line += (i ? " " : "") + pick(random, words);
    return line;
}

// The last line of a part: the way it names what follows.
std::string continuation_line(Random& random, const std::string& next, const std::string& first) {
    switch (below(random, 9)) {
        case 0:
        case 1:
        case 2:
            return "Continued in " + next;
        case 3:
            return "continued in file " + next.substr(0, 2) + "-" + next.substr(2);
        case 4:
            return "To be continued...";  // names CONTINUED..., which the lookup refuses
        case 5:
            return "Continued in ..SECRET.TXT";  // refused too
        case 6:
            return "Continued in GONE.9";  // missing
        case 7:
            return "Continued in " + first;  // back to the first part
        default:
            return "(continued)";  // names nothing
    }
}

Database random_database(Random& random) {
    Database db;
    switch (below(random, 3)) {
        case 0:
            db.database_dir = "DB";
            db.host_directory = "";
            break;
        case 1:
            db.database_dir = below(random, 2) ? "D:\\DB\\" : "D:DB\\";
            db.host_directory = "DRIVE/DB";
            db.on_drive = true;
            break;
        default:
            db.database_dir = "DB\\";
            db.host_directory = "DB";
    }
    db.max_files = pick(random, std::vector<std::string>{"12", "13.5", "40", "1000"});
    // With "DB" the names are joined to it: DB + RIG1.TXT is DBRIG1.TXT in
    // the spool directory.
    const std::string prefix = db.database_dir == "DB" ? "DB" : "";
    int texts = 2 + below(random, 4);
    for (int t = 1; t <= texts; ++t) {
        std::string base =
            pick(random, std::vector<std::string>{"RIG", "HT", "X"}) + std::to_string(t);
        int parts = 1 + below(random, 3);
        std::vector<std::string> names = {base + ".TXT"};
        for (int p = 2; p <= parts; ++p)
            names.push_back(base + "." + std::to_string(p));
        for (int p = 0; p < parts; ++p) {
            std::string bytes;
            int lines = below(random, 5);
            for (int l = 0; l < lines; ++l)
                bytes += text_line(random) + "\r\n";
            if (p + 1 < parts || below(random, 3) == 0)
                bytes +=
                    continuation_line(random, p + 1 < parts ? names[p + 1] : "GONE.9", names[0]) +
                    (below(random, 4) == 0 ? "" : "\r\n");
            db.files.push_back({prefix + names[p], bytes});
            db.names.push_back(names[p]);
        }
    }
    int indexes = below(random, 4);
    for (int i = 1; i <= indexes; ++i) {
        std::string bytes;
        int lines = below(random, 30);
        for (int l = 0; l < lines; ++l)
            bytes += below(random, 6) == 0 ? "\r\n" : text_line(random) + "\r\n";
        db.files.push_back({prefix + "I" + std::to_string(i) + ".IDX", bytes});
    }
    if (below(random, 3) == 0)
        db.files.push_back({prefix + "EMPTY.TXT", ""});
    if (prefix.empty()) {
        // Files beside the database directory whose names begin with its
        // name: only a directory without its separator reaches them.
        db.beside.push_back({"DBRIG1.TXT", "beside\r\nContinued in RIG1.2\r\n"});
        db.beside.push_back({"DBI9.IDX", "RIG beside\r\n"});
    } else {
        // The database lies in the spool directory itself, its names with DB
        // in front; a few that DB joined to a found name misses.
        db.files.push_back({"DBX.IDX", "RIG tuning\r\n"});
        db.files.push_back({"DBX1.TXT", "x\r\n"});
    }
    db.names.insert(db.names.end(), {"NOPE.TXT", "GONE.9", "A:B", "RIG*.TXT", "X.Y.Z",
                                     "ABCDEFGHIJ.TXT", "..SECRET.TXT"});
    return db;
}

std::string random_request(Random& random, const Database& db) {
    auto name = [&] { return pick(random, db.names); };
    switch (below(random, 14)) {
        case 0:
        case 1:
        case 2:
            return "READ " + name();
        case 3:
            return "D " + name() + " " + name();
        case 4:
        case 5:
        case 6:
            return pick(random,
                        std::vector<std::string>{"NEXT", "N", "NEXT " + name(), "NEXT X A:B"});
        case 7:
            return "A " + name() + (below(random, 2) ? " " + name() : "");
        case 8:
            return "READ ALL " + name() + " " + name();
        case 9:
            return "INDEX " +
                   pick(random, std::vector<std::string>{"RIG", "kit", "", "*", "TUNING", "ZZZ"});
        case 10:
        case 11:
            return "W " +
                   pick(random, std::vector<std::string>{"RIG*.*", "*.TXT", ".", "?*.*", "X*.*",
                                                         "..\\*.*", "*.IDX", "RIG1.TXT", "HT*.?"}) +
                   (below(random, 2) ? " " + pick(random, words) : "");
        case 12:
            return pick(random, std::vector<std::string>{"?", "I", "HELP ME", "BOGUS"});
        default:
            return "READ " + name() + " " + name() + " " + name();
    }
}

std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The ways of reaching files, one spool directory each.
struct Way {
    const char* what;
    bool one_processor;
    bool small_letters;
};
const Way ways[] = {
    {"workers, names as written", false, false},
    {"one thread, names as written", true, false},
    {"workers, names in small letters", false, true},
    {"one thread, names in small letters", true, true},
};

class Differential : public RunTest {
  protected:
    void lay_way(const fs::path& spool, const Database& db, const Way& way) {
        fs::create_directories(spool / "SUP");
        auto put = [&](const fs::path& path, const std::string& bytes) {
            scratch::put(spool / path, bytes);
        };
        put("KELVANE.CFG", crlf({"Test Site", db.database_dir, "SUP\\", db.max_files, "", "73"}));
        put("SUP/KELVANE.TRL", "Good luck\r\n");
        put("SUP/KELVANE.REP", "Help text\r\n");
        std::string directory = db.host_directory;
        if (way.small_letters && !directory.empty())
            directory = directory.substr(0, directory.rfind('/') + 1) +
                        lower(directory.substr(directory.rfind('/') + 1));
        fs::create_directories(spool / (directory.empty() ? "." : directory));
        for (const File& file : db.files) {
            std::string name = way.small_letters ? lower(file.name) : file.name;
            put(directory.empty() ? fs::path(name) : fs::path(directory) / name, file.bytes);
        }
        for (const File& file : db.beside)
            put(way.small_letters ? lower(file.name) : file.name, file.bytes);
    }

    // What a run left that the program writes, as it compares across ways.
    static std::map<std::string, std::string> written(
        const std::map<std::string, std::string>& files) {
        std::map<std::string, std::string> out;
        for (const auto& [path, bytes] : files) {
            bool ours = path.ends_with(".OUT") || path.ends_with(".MOR") || path == "ERROR.LOG" ||
                        path.starts_with("SUP/") || path.front() == '.';
            if (ours)
                out[path] = scratch::mask_moments(bytes, moment);
        }
        return out;
    }

    void play(unsigned seed) {
        Random random(seed);
        Database db = random_database(random);
        std::vector<fs::path> spools;
        for (const Way& way : ways) {
            spools.push_back(parent / ("WAY" + std::to_string(spools.size())));
            lay_way(spools.back(), db, way);
        }
        const struct {
            const char* base;
            const char* caller;
        } callers[] = {{"U1", "N0CALL"},
                       {"U1", "N0CALL"},
                       {"U1", "N0CALL"},
                       {"U1", "N1CALL"},
                       {"U2", "N2CALL"}};
        // Every session begins with both searches over what a directory
        // without its separator reaches, then goes on at random.
        const std::vector<std::string> first = {"INDEX RIG", "W X*.*", "W X*.* RIG", "W DB*.*"};
        int requests = static_cast<int>(first.size()) + 12 + below(random, 8);
        for (int r = 0; r < requests; ++r) {
            const auto& who = callers[below(random, 5)];
            std::string tail =
                std::string("@") + who.base + " <" + who.caller + "> *" +
                (r < static_cast<int>(first.size()) ? first[static_cast<std::size_t>(r)]
                                                    : random_request(random, db));
            std::vector<Started> started;
            for (std::size_t w = 0; w < spools.size(); ++w) {
                ChildSetup setup;
                setup.one_processor = ways[w].one_processor;
                setup.deadline_seconds = 30;
                std::vector<std::string> env;
                if (db.on_drive)
                    env.push_back("KELVANE_DRIVE_D=" + (spools[w] / "DRIVE").string());
                started.push_back(start_args({tail}, env, spools[w], KELVANE_BINARY, false, setup));
            }
            std::vector<RunResult> results;
            for (std::size_t w = 0; w < spools.size(); ++w) {
                results.push_back(wait_for(started[w]));
                results.back().files = written(collect(spools[w]));
            }
            for (std::size_t w = 1; w < spools.size(); ++w) {
                const std::string where = "seed " + std::to_string(seed) + ", request " +
                                          std::to_string(r + 1) + " \"" + tail + "\", database " +
                                          db.database_dir + ": " + ways[w].what + " against " +
                                          ways[0].what;
                EXPECT_EQ(results[w].status, results[0].status) << where;
                EXPECT_EQ(results[w].screen, results[0].screen) << where;
                EXPECT_EQ(results[w].files, results[0].files) << where;
                if (results[w].files != results[0].files)
                    return;  // the rest of the session would differ on from here
            }
        }
    }
};

TEST_F(Differential, EveryWayOfReachingTheFilesLeavesTheSameFiles) {
    int seeds = 6;
    if (const char* more = std::getenv("KELVANE_DIFFERENTIAL_SEEDS"))
        seeds = std::max(seeds, std::atoi(more));
    for (int seed = 1; seed <= seeds; ++seed)
        play(static_cast<unsigned>(seed));
}

}  // namespace
}  // namespace runs
