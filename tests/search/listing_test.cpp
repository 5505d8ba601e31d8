// The directory listing with worker threads against the listing in the
// program's thread alone: on every database of the table, the same reply byte
// for byte and the same last file named, the listing's own trap included.
#include "search/listing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "search/search_fixture.h"

namespace kelvane {
namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

// `count` files F0000.TXT on, of growing sizes; every `every`-th holds the
// filter text near its end.
Files numbered_files(int count, int every) {
    Files files;
    for (int i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%04d.TXT", i);
        std::string text(static_cast<std::size_t>(10 + i % 300), 'x');
        if (i % every == 0)
            text += "a Tuning  Kit, then tuning kit.";
        files.push_back({name, text + "\r\n"});
    }
    return files;
}

struct Case {
    const char* what;
    Files files;
    std::string request;  // request words 1 to 3
    float max_files;
};

std::vector<Case> cases() {
    // More files than the workers look at ahead of the one taken.
    Files many = numbered_files(2500, 7);
    Files large = {
        {"BIG.TXT", std::string(262144 - 4, 'y') + "TUNING KIT tail"},  // across two blocks
        {"END.TXT", std::string(1000, 'y') + "TUNING KIT"},  // only in the last byte's line
        {"LAST.TXT", std::string(10, 'y') + "TUNING KIT."},  // all but the last byte: found
        {"EMPTY.TXT", ""},
        {"ONE.TXT", "T"},
    };
    return {
        {"many files, sizes", many, "F*.TXT", 100000},
        {"many files, the text filter", many, "F*.TXT TUNING KIT", 100000},
        {"many files, max files reached", many, "F*.TXT", 40},
        {"many files, max files reached by the filter", many, "F*.TXT TUNING KIT", 300},
        {"many files, max files at the last", many, "F*.TXT", 2500},
        {"many files, one short of max files", many, "F*.TXT", 2501},
        {"a name given in full", many, "F0042.TXT", 40},
        {"a name that is not there", many, "F9999.TXT", 40},
        {"large files and the ends of the text", large, "?*.TXT TUNING KIT", 40},
        {"twins in case, a directory, long names",
         {{"A.TXT", "upper TUNING KIT"},
          {"a.txt", "lower TUNING KIT"},
          {"b.txt", "only lower TUNING KIT"},
          {"LONGNAME.TEXT", "TUNING KIT"},
          {"D.TXT/X", "in a directory TUNING KIT"}},
         "?.TXT TUNING KIT",
         40},
    };
}

class ListingWays : public SearchTest {};

TEST_F(ListingWays, WorkersGiveWhatOneThreadGives) {
    for (const Case& c : cases()) {
        lay_database(c.files);
        config.max_files = c.max_files;
        std::size_t blank = c.request.find(' ');
        std::string word = c.request.substr(0, blank);
        request.request_words = {};
        std::string mode;
        if (blank != std::string::npos) {
            mode = "TEXT";
            std::size_t second = c.request.find(' ', blank + 1);
            request.request_words[2] = c.request.substr(blank + 1, second - blank - 1);
            if (second != std::string::npos)
                request.request_words[3] = c.request.substr(second + 1);
        }
        SearchOutcome alone = search_with(0, word, mode);
        EXPECT_EQ(alone.error, 0) << c.what;
        EXPECT_EQ(alone.reply.find("Sorry"), std::string::npos) << c.what << ": " << alone;
        for (int threads : {1, 2, 8}) {
            EXPECT_EQ(search_with(threads, word, mode), alone)
                << c.what << ", " << threads << " threads";
        }
    }
}

// Files that the reading of the directory does not hand to the workers as it
// meets them, which they then take a few ahead in directory order: all of a
// directory read before, whose entries the run kept, and those beyond the
// first few thousand of a large one, mixed with the files met.
TEST_F(ListingWays, FilesNotMetWhileTheDirectoryIsRead) {
    struct {
        const char* what;
        int files;
        bool kept;
    } ways[] = {
        {"a directory read before", 2500, true},
        {"more files than are met", 9000, false},
    };
    for (const auto& way : ways) {
        lay_database(numbered_files(way.files, 7));
        for (const char* words : {"F*.TXT", "F*.TXT TUNING KIT"}) {
            std::string word = words;
            std::string mode;
            request.request_words = {};
            if (std::size_t blank = word.find(' '); blank != std::string::npos) {
                word.resize(blank);
                mode = "TEXT";
                request.request_words[2] = "TUNING";
                request.request_words[3] = "KIT";
            }
            config.max_files = 100000;
            SearchOutcome alone = search_with(0, word, mode);
            EXPECT_EQ(alone.reply.find("Sorry"), std::string::npos) << way.what << ": " << alone;
            for (int threads : {1, 2, 8}) {
                if (way.kept)
                    search_with(threads, word, mode);
                EXPECT_EQ(search_with(threads, word, mode, way.kept), alone)
                    << way.what << ", " << words << ", " << threads << " threads";
            }
        }
    }
}

// The cells of a listing, four to a line, each the name padded to column 14,
// then the size, in 20 columns; a full line loses its last blank.
std::string cells_of(const Files& files) {
    std::string text;
    std::string line;
    for (const auto& [name, bytes] : files) {
        std::string cell = name;
        cell.resize(13, ' ');
        cell += std::to_string(bytes.size());
        cell.resize(20, ' ');
        line += cell;
        if (line.size() == 80) {
            text += line.substr(0, 79) + "\r\n";
            line.clear();
        }
    }
    if (!line.empty())
        text += line + "\r\n";
    return text;
}

// The cells as the listing writes them, for a few files and for more than it
// holds while it collects, whose names it then takes from the directory
// search again.
TEST_F(ListingWays, CellsFourToALine) {
    config.max_files = 100000;
    for (int count : {1, 7, 2500, 5000}) {
        Files files = numbered_files(count, 7);
        lay_database(files);
        std::string heading =
            "Selected files in the Kelvane Database at TEST SITE on MOMENT\r\n\r\n";
        for (int threads : {0, 8}) {
            std::string reply = search_with(threads, "F*.TXT", "").reply;
            std::size_t start = reply.find(heading);
            ASSERT_NE(start, std::string::npos) << count << " files: " << reply.substr(0, 200);
            std::string cells = cells_of(files);
            EXPECT_EQ(reply.substr(start + heading.size(), cells.size()), cells)
                << count << " files, " << threads << " threads";
        }
    }
}

// The reply file itself among the files listed: the listing's own trap.
TEST_F(ListingWays, TheReplyFileAmongTheFilesListed) {
    config.database_dir = "";
    put("U0.OUT", "before the reply");
    put("U2.OUT", "after it");
    for (const char* words : {"U*.OUT", "U1.OUT"}) {
        SearchOutcome alone = search_with(0, words, "");
        EXPECT_NE(alone.reply.find("Sorry, Bad search format"), std::string::npos) << words;
        for (int threads : {1, 2, 8})
            EXPECT_EQ(search_with(threads, words, ""), alone) << words << ", " << threads;
    }
}

// Files that fail on the host: the listing's own trap where one thread
// meets the failure, and no failure at all when max files comes first.
TEST_F(ListingWays, FaultFailingFilesGoWhereOneThreadTakesThem) {
    lay_database(numbered_files(2500, 7));
    struct {
        const char* faults;
        const char* words;
        float max_files;
        bool trapped;
    } failures[] = {
        {"open:1:EIO:F1500.TXT", "F*.TXT", 100000, true},
        {"open:1:ENOENT:F1500.TXT", "F*.TXT", 1000, false},
        {"open:1:ENOENT:F1500.TXT", "F*.TXT TUNING KIT", 100000, true},
        {"read:1:EIO:F1501.TXT", "F*.TXT TUNING KIT", 100000, true},
        {"read:1:EIO:F0700.TXT", "F*.TXT TUNING KIT", 100, false},
        {"open:*:EACCES:F0003.TXT", "F*.TXT", 100000, true},
    };
    for (const auto& f : failures) {
        config.max_files = f.max_files;
        std::string words = f.words;
        std::size_t blank = words.find(' ');
        request.request_words = {};
        std::string mode;
        if (blank != std::string::npos) {
            mode = "TEXT";
            request.request_words[2] = "TUNING";
            request.request_words[3] = "KIT";
        }
        inject_faults(f.faults);
        SearchOutcome alone = search_with(0, words.substr(0, blank), mode);
        EXPECT_EQ(alone.reply.find("Sorry, Bad search format") != std::string::npos, f.trapped)
            << f.faults;
        for (int threads : {1, 2, 8}) {
            inject_faults(f.faults);
            EXPECT_EQ(search_with(threads, words.substr(0, blank), mode), alone)
                << f.faults << ", " << threads << " threads";
        }
    }
}

}  // namespace
}  // namespace kelvane
