// The threads that a search puts to work beside the program's own: the index
// search reads and scans several index files at once, the listing looks at
// several database files at once. Each search writes what it found in the
// order that one thread working alone would, so the threads change how soon
// a reply is ready, never what it says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace kelvane {

// How many worker threads a search may start: one per processor that the
// program may run on, at most 8; none with a single processor, where a
// search works in the program's thread alone.
int search_threads();

// Sets that number (0 to 8) for the rest of the run, or back to what the
// processors give for a negative number. For tests, which compare the ways.
void set_search_threads(int threads);

// The size from which a file is worth handing to a worker: a smaller one is
// searched in less time than the handing over takes, so the program's thread
// searches it itself (512 KB).
std::int64_t smallest_handed_over();

// Sets that size for the rest of the run, or back to 512 KB for a negative
// one. For tests, which hand over every file with 0.
void set_smallest_handed_over(std::int64_t bytes);

// Threads that each run a body until it returns, all joined when the object
// goes (the bodies must end by then: the owner tells them to first).
class WorkerThreads {
  public:
    WorkerThreads() = default;
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;
    ~WorkerThreads() { join(); }

    // Starts one more thread; false when the host gives none, and the work
    // then waits for the threads there are.
    bool start(std::function<void()> body);

    // Waits for every thread started.
    void join();

  private:
    std::vector<std::thread> threads_;
};

}  // namespace kelvane
