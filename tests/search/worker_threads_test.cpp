// On a host with more than one processor the searches put workers to work:
// the threads of the process are counted while an index search and a listing
// run with as many workers as the processors give.
#include "search/worker_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "search/search_fixture.h"
#include "services/host.h"

namespace kelvane {
namespace {

// The number of threads of this process, as the host tells it.
int thread_count() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

// The most threads the process had while `body` ran, the watching one
// included.
template <typename Body>
int most_threads_while(Body&& body) {
    std::atomic<bool> done{false};
    std::atomic<int> most{0};
    std::thread watch([&] {
        while (!done.load()) {
            int now = thread_count();
            if (now > most.load())
                most.store(now);
            std::this_thread::yield();
        }
    });
    body();
    done.store(true);
    watch.join();
    return most.load();
}

class SearchWorkers : public SearchTest {};

TEST_F(SearchWorkers, MoreThanOneProcessorPutsWorkersToWork) {
    if (host_processor_count() < 2)
        GTEST_SKIP() << "one processor: the searches work in the program's thread alone";
    set_search_threads(-1);
    EXPECT_EQ(search_threads(), std::min(host_processor_count(), 8));
    // Large index files, each handed to a worker, and many database files
    // for the listing's filter.
    std::vector<std::pair<std::string, std::string>> files;
    std::string lines;
    for (int i = 0; i < 20000; ++i)
        lines += "RIG line " + std::to_string(i) + " of an index\r\n";
    for (int i = 0; i < 16; ++i) {
        files.push_back({"I" + std::to_string(i) + ".IDX", lines});
    }
    for (int i = 0; i < 2000; ++i)
        files.push_back({"F" + std::to_string(i) + ".TXT", std::string(2000, 'x') + "\r\n"});
    lay_database(files);
    config.max_files = 1e9;
    const int alone = thread_count();
    int indexing = most_threads_while([&] { search_with(-1, "RIG", "INDEX"); });
    EXPECT_GT(indexing, alone + 1) << "the index search started no worker";
    request.request_words[2] = "RIG";
    int listing = most_threads_while([&] { search_with(-1, "F*.TXT", "TEXT"); });
    EXPECT_GT(listing, alone + 1) << "the listing started no worker";
}

}  // namespace
}  // namespace kelvane
