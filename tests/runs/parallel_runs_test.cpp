// Many runs at once in one spool directory on one database: every run must
// leave what it leaves when it runs alone, and the error records of the runs
// that fail must all reach ERROR.LOG whole.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "runs/run_fixture.h"

namespace runs {
namespace {

namespace fs = std::filesystem;

constexpr int runs_at_once = 200;
const std::string hyphens(66, '-');

struct Request {
    const char* command;
    bool pending;  // a more file of the caller is laid for it
    bool fails;    // it ends in the error trap
};

// A mix of listings, index searches, retrievals and failures; run i makes
// the request i modulo the size of this table under the base name P<i>.
const std::vector<Request> requests = {
    {"W RIG*.*", false, false},
    {"W RIG*.* TUNING KIT", false, false},
    {"INDEX RIG", false, false},
    {"READ RIG100.TXT", false, false},
    {"NEXT", true, false},
    {"NEXT", false, false},
    {"D A:B", false, true},
    {"A TOBE.TXT", false, true},
    {"ALL RIG100.TXT", false, false},
    {"W *.TXT", false, false},
    {"READ RIG+100.TXT", false, true},
    {"D RIG100.TXT.OLD", false, true},
};

class ParallelRuns : public RunTest {
  protected:
    // The same database, trail and configuration in every spool directory,
    // with the more files that the NEXT requests made there find pending.
    void lay_spool(const fs::path& spool, int first, int step) {
        fs::create_directories(spool / "DB");
        fs::create_directories(spool / "SUP");
        auto put = [&](const std::string& path, const std::vector<std::string>& lines) {
            lay((spool / path).string(), lines);  // an absolute path stands as it is
        };
        put("KELVANE.CFG", {"Test Site", "DB\\", "SUP\\", "40", "", "73 de N0CALL"});
        put("SUP/KELVANE.TRL", {"Good luck with the mod"});
        put("DB/RIG100.TXT", {"RIG 100 tuning kit, part 1", "Continued in RIG100.2"});
        put("DB/RIG100.2", {"Cut R12.", "continued in rig100.3"});
        put("DB/RIG100.3", {"Done, 73."});
        put("DB/RIG300.TXT", {"RIG 300 in one part"});
        put("DB/TOBE.TXT", {"To be continued..."});
        put("DB/RIGS.IDX",
            {"RIG100.TXT  RIG 100 tuning kit", "RIG300.TXT  RIG 300", "HT50 handheld"});
        put("DB/HANDHELD.IDX", {"HT50.TXT  rig for the pocket"});
        for (int i = first; i < runs_at_once; i += step) {
            if (request_of(i).pending) {
                put(base_of(i) + ".MOR", {"N0CALL", "RIG100.2"});
            }
        }
    }

    static const Request& request_of(int i) {
        return requests[static_cast<std::size_t>(i) % requests.size()];
    }
    static std::string base_of(int i) { return "P" + std::to_string(i); }
    static std::string tail_of(int i) {
        return "@" + base_of(i) + " <N0CALL> *" + request_of(i).command;
    }

    // Every file below the spool directory, dates and times of the search
    // replies masked, and ERROR.LOG taken out and split into its records.
    static std::map<std::string, std::string> masked(std::map<std::string, std::string> files,
                                                     std::vector<std::string>& records) {
        records.clear();
        std::string log = files["ERROR.LOG"];
        files.erase("ERROR.LOG");
        const std::string end = hyphens + "\r\n";
        for (std::size_t at = 0; at < log.size();) {
            std::size_t stop = log.find(end, at);
            std::size_t next = stop == std::string::npos ? log.size() : stop + end.size();
            records.push_back(log.substr(at, next - at));
            at = next;
        }
        std::sort(records.begin(), records.end());
        for (auto& [path, bytes] : files) {
            RunResult one;
            one.files[path] = bytes;
            bytes = with_moments_masked(one, path).files[path];
        }
        return files;
    }
};

TEST_F(ParallelRuns, EveryRunLeavesWhatItLeavesAloneAndEveryRecordIsWhole) {
    // Leak checking at the end of each run of a sanitizer build would double
    // the time; the other tests check for leaks.
    const std::vector<std::string> env = {"ASAN_OPTIONS=detect_leaks=0"};

    // Each run alone first: run i in spool directory i % 4 of its own, one
    // run at a time in each.
    constexpr int alone_spools = 4;
    std::vector<fs::path> alone;
    for (int k = 0; k < alone_spools; ++k) {
        alone.push_back(parent / ("ALONE" + std::to_string(k)));
        lay_spool(alone.back(), k, alone_spools);
    }
    lay_spool(dir, 0, 1);
    std::vector<RunResult> alone_results(runs_at_once);
    for (int first = 0; first < runs_at_once; first += alone_spools) {
        std::vector<Started> batch;
        for (int i = first; i < first + alone_spools && i < runs_at_once; ++i) {
            batch.push_back(start(tail_of(i), env, alone[i % alone_spools]));
        }
        for (int i = first; i < first + alone_spools && i < runs_at_once; ++i) {
            alone_results[i] = wait_for(batch[i - first]);
        }
    }

    // Then all of them at once in one spool directory.
    std::vector<Started> at_once;
    for (int i = 0; i < runs_at_once; ++i) {
        at_once.push_back(start(tail_of(i), env, dir));
    }
    std::vector<RunResult> results;
    for (Started& started : at_once) {
        results.push_back(wait_for(started));
    }

    for (int i = 0; i < runs_at_once; ++i) {
        EXPECT_EQ(results[i].status, alone_results[i].status) << tail_of(i);
        EXPECT_EQ(results[i].screen, alone_results[i].screen) << tail_of(i);
    }
    // The files of the runs alone, together: those of run i (named P<i>.*)
    // from its own spool directory, the database and the rest from any.
    std::vector<std::string> alone_records;
    std::map<std::string, std::string> alone_files;
    for (const fs::path& spool : alone) {
        std::vector<std::string> spool_records;
        for (const auto& [path, bytes] : masked(collect(spool), spool_records)) {
            alone_files[path] = bytes;
        }
        alone_records.insert(alone_records.end(), spool_records.begin(), spool_records.end());
    }
    std::sort(alone_records.begin(), alone_records.end());
    std::vector<std::string> records;
    std::map<std::string, std::string> files = masked(collect(dir), records);
    EXPECT_EQ(files.size(), alone_files.size());
    for (const auto& [path, bytes] : alone_files) {
        auto it = files.find(path);
        ASSERT_NE(it, files.end()) << path << " is missing";
        EXPECT_EQ(it->second, bytes) << path;
    }

    int failing = 0;
    for (int i = 0; i < runs_at_once; ++i) {
        failing += request_of(i).fails ? 1 : 0;
    }
    ASSERT_GT(failing, 0);
    EXPECT_EQ(alone_records.size(), static_cast<std::size_t>(failing));
    EXPECT_EQ(records, alone_records);
    for (const std::string& record : records) {
        EXPECT_EQ(record.rfind(
                      "*** Kelvane *** Execution error # 64\r\n\r\n\r\nLast file opened DB\\", 0),
                  0u)
            << record;
    }
}

}  // namespace
}  // namespace runs
