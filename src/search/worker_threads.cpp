// The worker threads of the searches. See worker_threads.h.
#include "search/worker_threads.h"

#include <algorithm>
#include <system_error>

#include "services/host.h"

namespace kelvane {

namespace {

constexpr int most_threads = 8;
int chosen_threads = -1;
constexpr std::int64_t usual_smallest = 512 * 1024;
std::int64_t chosen_smallest = usual_smallest;
constexpr std::size_t worker_stack = 1024 * 1024;

}  // namespace

int search_threads() {
    if (chosen_threads < 0) {
        int processors = std::min(host_processor_count(), most_threads);
        // One processor gives 0, not 1; 4 give 4, and 12 are cut to 8.
        chosen_threads = processors <= 1 ? 0 : processors;
    }
    return chosen_threads;
}

void set_search_threads(int threads) {
    // 20 is stored as 8; -5 becomes -1, so the next search_threads() asks the host again.
    chosen_threads = threads < 0 ? -1 : std::min(threads, most_threads);
}

std::int64_t smallest_handed_over() {
    return chosen_smallest;
}

void set_smallest_handed_over(std::int64_t bytes) {
    chosen_smallest = bytes < 0 ? usual_smallest : bytes;
}

bool WorkerThreads::start(std::function<void()> body) {
    // A worker needs little stack: a small one is mapped and given back at
    // less cost than the host's usual one, and all of them fit in what the
    // host keeps for threads to come.
    static const bool small_stacks = host_set_thread_stack_size(worker_stack) == 0;
    static_cast<void>(small_stacks);
    try {
        // Each worker opens and closes files of its own, with descriptors of
        // its own.
        threads_.emplace_back([body = std::move(body)] {
            host_own_descriptors();
            body();
        });
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void WorkerThreads::join() {
    for (std::thread& thread : threads_) {
        if (thread.joinable())
            thread.join();
    }
    // Emptying the list lets the destructor call join() again after an explicit call, with nothing
    // left to wait for.
    threads_.clear();
}

}  // namespace kelvane
