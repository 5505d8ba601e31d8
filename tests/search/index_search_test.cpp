// The index search with worker threads against the search in the program's
// thread alone: on every database of the table, the same reply byte for byte,
// the same failure and the same last file named.
#include "search/index_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scratch.h"
#include "search/search_fixture.h"

namespace kelvane {
namespace {

using Files = std::vector<std::pair<std::string, std::string>>;
using namespace std::string_literals;

// An index file of `count` lines, every `every`-th of them holding RIG.
std::string index_lines(const std::string& tag, int count, int every) {
    std::string bytes;
    for (int i = 1; i <= count; ++i) {
        bytes += tag + " line " + std::to_string(i) + (i % every == 0 ? " RIG kit" : " other") +
                 " see MOD" + std::to_string(i % 997) + ".TXT\r\n";
    }
    return bytes;
}

const std::string longest(32767, 'x');

struct Case {
    const char* what;
    Files files;
    std::string word;
    float max_files;
    int error;  // what the search ends with, so that no case passes by finding nothing
};

std::vector<Case> cases() {
    std::vector<Case> table;
    Files many;
    for (int i = 0; i < 30; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "I%02d.IDX", 29 - i);
        many.push_back({name, i % 4 == 3 ? "" : index_lines(name, 40 + i, 3 + i % 5)});
    }
    table.push_back({"many index files, more than threads", many, "RIG", 100000, 0});
    table.push_back({"many index files, no word", many, "", 100000, 0});
    table.push_back({"many index files, max files in the fourth", many, "RIG", 40, 0});
    table.push_back({"no word, max files at the eleventh index", many, "", 12, 0});
    table.push_back({"a too-long line in the middle file",
                     {{"A.IDX", scratch::crlf({"RIG a1", "other", "RIG a2"})},
                      {"B.IDX", scratch::crlf({"RIG b1"})},
                      {"C.IDX", scratch::crlf({"RIG c1", "RIG " + longest, "RIG c2"})},
                      {"D.IDX", scratch::crlf({"RIG d1"})},
                      {"E.IDX", scratch::crlf({"RIG e1"})}},
                     "RIG",
                     40,
                     5});
    table.push_back({"a line of exactly 32,767 bytes and one over",
                     {{"A.IDX", scratch::crlf({"RIG " + longest.substr(4), "RIG after"})},
                      {"B.IDX", scratch::crlf({"RIG " + longest.substr(3), "RIG after"})},
                      {"C.IDX", scratch::crlf({"RIG c"})}},
                     "RIG",
                     40,
                     5});
    table.push_back({"max files reached in the second file",
                     {{"A.IDX", index_lines("A", 30, 2)},
                      {"B.IDX", index_lines("B", 60, 1)},
                      {"C.IDX", index_lines("C", 60, 1)}},
                     "RIG",
                     20,
                     0});
    table.push_back({"byte 0 inside words, Ctrl-Z, LF before CR",
                     {{"A.IDX", "R\0IG zero\r\nRI\0\0G two\r\nno\r\n"s},
                      {"B.IDX", "RIG before\r\nRIG last\r\x1aRIG hidden\r\n"s},
                      {"C.IDX", "RIG lone\nLF\r\nRIG\n\rafter\r\nRIG\nthen\rnext\r\n"s},
                      {"D.IDX", "\x1aRIG never\r\n"s},
                      {"E.IDX", "RIG"}},
                     "RIG",
                     40,
                     0});
    table.push_back({"twins in case, a directory and a long name beside the index files",
                     {{"A.IDX", scratch::crlf({"RIG upper A"})},
                      {"a.idx", scratch::crlf({"RIG lower a"})},
                      {"b.idx", scratch::crlf({"RIG lower b"})},
                      {"LONGNAME.IDX", scratch::crlf({"RIG long"})},
                      {"C.IDX/X", "RIG in a directory\r\n"}},
                     "RIG",
                     40,
                     0});
    // Files whose found lines are more than a worker holds for a file ahead
    // of the one being written.
    Files large;
    for (const char* name : {"A.IDX", "B.IDX", "C.IDX", "D.IDX", "E.IDX"})
        large.push_back({name, index_lines(name, 9000, 1)});
    table.push_back({"large outputs, all written", large, "RIG", 1e9, 0});
    table.push_back({"large outputs, max files in the third", large, "RIG", 22000, 0});
    table.push_back({"large outputs, a long line in the fourth",
                     {large[0],
                      large[1],
                      large[2],
                      {"D.IDX", large[3].second + "RIG " + longest + "\r\n"},
                      large[4]},
                     "RIG",
                     1e9,
                     5});
    table.push_back({"no index file at all", {{"A.TXT", scratch::crlf({"RIG"})}}, "RIG", 40, 0});
    return table;
}

class IndexSearchWays : public SearchTest {};

TEST_F(IndexSearchWays, WorkersGiveWhatOneThreadGives) {
    for (const Case& c : cases()) {
        lay_database(c.files);
        config.max_files = c.max_files;
        SearchOutcome alone = search_with(0, c.word, "INDEX");
        EXPECT_EQ(alone.error, c.error) << c.what;
        EXPECT_NE(alone.reply.find(c.word.empty() ? "Index " : c.word), std::string::npos)
            << c.what;
        // Every file handed to a worker, and small files left to the
        // program's thread.
        for (std::int64_t smallest : {0, 512 * 1024}) {
            set_smallest_handed_over(smallest);
            for (int threads : {1, 2, 8}) {
                EXPECT_EQ(search_with(threads, c.word, "INDEX"), alone)
                    << c.what << ", " << threads << " threads, handing over from " << smallest;
            }
        }
    }
}

// Index files that fail on the host in the middle of the directory: the
// reply stops where the failing file's lines stop.
TEST_F(IndexSearchWays, FaultFailingFilesStopTheReplyWhereOneThreadStops) {
    Files files = {{"A.IDX", index_lines("A", 50, 2)},
                   {"B.IDX", index_lines("B", 8000, 2)},  // more than one block
                   {"C.IDX", index_lines("C", 50, 2)}};
    lay_database(files);
    config.max_files = 1e9;
    struct {
        const char* faults;
        int error;
    } failures[] = {
        {"open:1:EACCES:B.IDX", 75}, {"open:1:ENOENT:B.IDX", 53}, {"read:1:EIO:B.IDX", 57},
        {"read:2:EIO:B.IDX", 57},  // after the lines of its first block
        {"read:*:EIO:C.IDX", 57},    {"open:1:EMFILE:A.IDX", 67},
    };
    for (const auto& f : failures) {
        inject_faults(f.faults);
        SearchOutcome alone = search_with(0, "RIG", "INDEX");
        EXPECT_EQ(alone.error, f.error) << f.faults;
        for (std::int64_t smallest : {0, 512 * 1024}) {
            set_smallest_handed_over(smallest);
            for (int threads : {1, 2, 8}) {
                inject_faults(f.faults);
                EXPECT_EQ(search_with(threads, "RIG", "INDEX"), alone)
                    << f.faults << ", " << threads << " threads, handing over from " << smallest;
            }
        }
    }
}

// The memory file where workers keep the lines of files ahead failing at
// each step: when it cannot be made, when a stretch cannot be written (the
// worker then holds its lines and waits) and when one cannot be read back
// (the file is then searched again in the program's thread). The reply, the
// failure and the file named last stay what one thread gives.
TEST_F(IndexSearchWays, FaultFailingMemoryFileGivesWhatOneThreadGives) {
    Files files;
    for (const char* name : {"A.IDX", "B.IDX", "C.IDX", "D.IDX", "E.IDX"})
        files.push_back({name, index_lines(name, 9000, 1)});
    lay_database(files);
    struct {
        const char* faults;
        float max_files;
        int error;
    } failures[] = {
        {"spill:1:EIO:create", 1e9, 0},
        {"spill:1:ENOSPC:write", 1e9, 0},
        {"spill:3:ENOSPC:write", 1e9, 0},
        {"spill:1:EIO:read", 1e9, 0},
        {"spill:3:EIO:read", 1e9, 0},  // the second stretch of a file
        {"spill:6:EIO:read", 1e9, 0},
        {"spill:*:EIO:read", 1e9, 0},
        {"spill:3:EIO:read", 30000, 0},
        {"read:2:EIO:D.IDX", 1e9, 57},
        {"spill:*:EIO:read,read:*:EIO:D.IDX", 1e9, 57},
    };
    for (const auto& f : failures) {
        config.max_files = f.max_files;
        inject_faults(f.faults);
        SearchOutcome alone = search_with(0, "RIG", "INDEX");
        EXPECT_EQ(alone.error, f.error) << f.faults;
        for (std::int64_t smallest : {0, 512 * 1024}) {
            set_smallest_handed_over(smallest);
            for (int threads : {2, 8}) {
                inject_faults(f.faults);
                EXPECT_EQ(search_with(threads, "RIG", "INDEX"), alone)
                    << f.faults << ", " << threads << " threads, handing over from " << smallest;
            }
        }
    }
}

}  // namespace
}  // namespace kelvane
