// In-process searches over a database laid out in a scratch directory, run
// with a given number of worker threads, so that the ways of searching can be
// compared byte for byte: the reply, the failure that ends it and the last
// file named.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "search/search.h"
#include "search/worker_threads.h"
#include "services/channels.h"
#include "services/failure.h"
#include "services/scratch_directory.h"
#include "state/configuration.h"
#include "state/request_state.h"

namespace kelvane {

// What a search left.
struct SearchOutcome {
    std::string reply;  // the reply file, dates and times masked
    int error = 0;      // the failure that reached the error trap, or 0
    std::string last_opened;
    bool operator==(const SearchOutcome&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const SearchOutcome& outcome) {
    std::string shown = outcome.reply.size() > 600
                            ? outcome.reply.substr(0, 300) + " ... " +
                                  outcome.reply.substr(outcome.reply.size() - 300)
                            : outcome.reply;
    return out << "error " << outcome.error << ", last opened " << outcome.last_opened << ", "
               << outcome.reply.size() << " bytes: " << shown;
}

class SearchTest : public ScratchDirectory {
  protected:
    void SetUp() override {
        ScratchDirectory::SetUp();
        config = Configuration{};
        config.site_name = "TEST SITE";
        config.database_dir = "DB\\";
        config.support_dir = "SUP\\";
        config.max_files = 40;
        request = RequestState{};
        request.reply_file_name = "U1.OUT";
        std::filesystem::create_directory("DB");
    }

    void TearDown() override {
        set_search_threads(-1);
        set_smallest_handed_over(-1);
        ScratchDirectory::TearDown();
    }

    // Lays out the database directory afresh with these files.
    void lay_database(const std::vector<std::pair<std::string, std::string>>& files) {
        std::filesystem::remove_all("DB");
        std::filesystem::create_directory("DB");
        for (const auto& [name, bytes] : files)
            put("DB/" + name, bytes);
    }

    // Runs search_database for request word 1 in `mode` with `threads`
    // worker threads (0: the program's thread alone) into a fresh reply file,
    // the directories read afresh unless `kept` (then as the run read them
    // before).
    SearchOutcome search_with(int threads, const std::string& word, const std::string& mode,
                              bool kept = false) {
        set_search_threads(threads);
        if (!kept)
            reset_directory_cache();
        std::filesystem::remove("U1.OUT");
        forget_file_named_last();
        SearchOutcome outcome;
        try {
            std::string search_mode = mode;
            search_database(word, search_mode);
        } catch (const Failure& failure) {
            outcome.error = failure.number;
        } catch (const std::bad_alloc&) {
            outcome.error = 7;
        }
        close_all_files();
        outcome.reply = scratch::mask_moments(contents("U1.OUT"), "MOMENT");
        outcome.last_opened = file_named_last();
        return outcome;
    }
};

}  // namespace kelvane
