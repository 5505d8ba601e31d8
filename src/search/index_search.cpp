// The index search. See index_search.h.
//
// Each index file is read in large blocks that the line scan searches whole;
// the lines it reports are those that reading the file line by line would
// have matched, and a line too long for line reading fails the search at the
// same place.
//
// With worker threads, each index file is searched by a worker, started as
// soon as the reading of the database directory meets it, while the
// program's thread writes the reply one index file after the other in
// directory order. A file's lines, its failure and the point where the
// output reaches max_files come out as one thread alone would meet them: a
// failure stops the reply where that file's lines stop, and files after it
// add nothing. What the workers hold is bounded: the lines found and not yet
// written for each file being searched, and a few files searched ahead.
#include "search/index_search.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "search/line_scan.h"
#include "search/search.h"
#include "search/worker_threads.h"
#include "services/channels.h"
#include "services/clock.h"
#include "services/directory.h"
#include "services/failure.h"
#include "services/file_reader.h"
#include "services/text.h"
#include "state/configuration.h"

namespace kelvane {

namespace {

void write_reply_line(std::string_view line) {
    write_line(search_reply_channel, line);
}

std::string searched_at() {
    return "A search of the database indexes at " + config.site_name + " on " + date_text() +
           " at " + time_text();
}

// The reply as the matching lines come in: the search heading before the
// first, an index heading before the first of each index file, and the
// output count against max_files.
class IndexReply {
  public:
    explicit IndexReply(const std::string& pattern) : pattern_(pattern) {}

    void start_index(const std::string& name) {
        name_ = name;
        index_headed_ = false;
    }

    // Writes what a matching line of the current index file brings; false,
    // after the maximum lines, when the search ends.
    bool take(std::string_view line) {
        if (output_count_ == 0) {
            write_reply_line(searched_at());
            write_reply_line(pattern_.empty()
                                 ? std::string("Found the folowing indexes available")
                                 : "Found the following ones contained { " + pattern_ + " } ");
            ++output_count_;
        }
        if (!index_headed_) {
            index_headed_ = true;
            write_reply_line("");
            write_reply_line("Index " + name_);
            ++output_count_;
        }
        if (static_cast<double>(output_count_) >= static_cast<double>(config.max_files)) {
            write_reply_line("");
            write_reply_line(
                "The maximum filesize set by the sysop  has been reached,  more files are");
            write_reply_line(
                "probably available if you narrow the search criteria in the next request");
            write_reply_line("");
            return false;
        }
        if (!pattern_.empty()) {
            write_reply_line(line);
            ++output_count_;
        }
        return true;
    }

    // The lines of a search that found nothing.
    void finish() {
        if (output_count_ == 0) {
            write_reply_line(searched_at());
            write_reply_line("found nothing matching your search criteria of " + pattern_);
        }
    }

  private:
    const std::string& pattern_;
    std::string name_;
    bool index_headed_ = false;
    // The heading counts once, each index heading once, each line once.
    long output_count_ = 0;
};

std::string index_pattern() {
    return config.database_dir + "*.IDX";
}

// The search in the program's thread alone, each index file on its channel.
// For an empty pattern only the first line that is not empty counts: the
// later ones would find the headings written and the count as it was.
void search_one_by_one(IndexReply& reply, const std::string& pattern) {
    LineScan scan(pattern, pattern.empty());
    for (std::string name = find_first_file(index_pattern()); !name.empty();
         name = find_next_file()) {
        reply.start_index(name);
        open_file(config.database_dir + name, index_channel, OpenMode::input);
        auto read = [](char* space, std::size_t room) {
            return read_block(index_channel, space, room);
        };
        ScanEnd end = scan.scan(read, [&reply](std::string_view line) { return reply.take(line); });
        if (end == ScanEnd::stopped)
            return;  // at max_files, the index file left open
        if (end == ScanEnd::long_line)
            raise_error(ErrorNumber::illegal_function_call, "read_line");
        close_file(index_channel);
    }
}

// The found lines of one file not yet written that a worker may hold (it
// waits once they reach these), and how many it gathers before it hands them
// on. A buffer of lines never holds more than `most_text`, the held lines
// with the staged ones and a line of the greatest length after them, so it
// is reserved at that size once and never grows.
constexpr std::size_t held_bytes = 96 * 1024;
constexpr std::size_t held_lines = 4096;
constexpr std::size_t staged_bytes = 32 * 1024;
constexpr std::size_t staged_lines = 1024;
constexpr std::size_t most_text = held_bytes + staged_bytes + max_text + 2;

// Index files searched by worker threads, each file's lines handed to the
// program's thread in file order.
class IndexWorkers {
  public:
    IndexWorkers(const std::string& pattern, int threads) : pattern_(pattern), most_(threads) {}
    IndexWorkers(const IndexWorkers&) = delete;
    IndexWorkers& operator=(const IndexWorkers&) = delete;
    ~IndexWorkers() { stop(); }

    // Makes sure the file at a host path is searched; false when the host
    // gave no thread at all, so that nothing will search it.
    bool have_worker_for(const std::string& path) {
        std::lock_guard<std::mutex> hold(mutex_);
        job_for(path);
        return started_ > 0;
    }

    // Has the file at a host path searched as soon as a worker is free.
    void submit(const std::string& path) {
        std::lock_guard<std::mutex> hold(mutex_);
        job_for(path);
        work_.notify_one();
    }

    // Hands the matching lines of the file at a host path to `take` in file
    // order as they are found, searching it now if it was not submitted, and
    // then raises what its search raised. False when `take` asked for no
    // more.
    template <typename Take>
    bool deliver(const std::string& path, Take&& take) {
        std::unique_lock<std::mutex> lock(mutex_);
        Job& job = job_for(path);
        head_ = &job;
        work_.notify_all();
        std::string text;
        std::vector<std::uint32_t> ends;
        text.reserve(most_text);
        for (;;) {
            output_.wait(lock, [&job] { return !job.text.empty() || job.finished; });
            text.swap(job.text);
            ends.swap(job.ends);
            bool done = job.finished;
            std::exception_ptr failure = job.failure;
            job.room.notify_one();
            lock.unlock();
            std::uint32_t begin = 0;
            for (std::uint32_t end : ends) {
                if (!take(std::string_view(text.data() + begin, end - begin)))
                    return false;
                begin = end;
            }
            text.clear();
            ends.clear();
            lock.lock();
            if (done) {
                delivered(job);
                if (failure) {
                    lock.unlock();
                    std::rethrow_exception(failure);
                }
                return true;
            }
        }
    }

  private:
    enum class State { waiting, running, finished };

    struct Job {
        std::string path;
        State state = State::waiting;
        // Guarded by the mutex: the lines found and not yet taken, back to
        // back, and where each ends; set once the file is done with.
        std::string text;
        std::vector<std::uint32_t> ends;
        bool finished = false;
        std::exception_ptr failure;
        std::condition_variable room;  // lines taken from it, or the stop
    };

    // What a worker gathers before it hands it on.
    struct Staged {
        std::string text;
        std::vector<std::uint32_t> ends;
    };

    Job& job_for(const std::string& path) {
        auto [at, added] = jobs_.try_emplace(path);
        if (added) {
            at->second = std::make_unique<Job>();
            at->second->path = path;
            waiting_.push_back(at->second.get());
            // A thread for each file, up to the most; one that the host does
            // not give is done without.
            if (started_ < most_ && threads_.start([this] { work(); }))
                ++started_;
        }
        return *at->second;
    }

    // The job a free worker takes next, or none. The file being written is
    // taken first; another only while a thread stays for that one and the
    // files searched ahead are few.
    Job* next_job() {
        if (stopping_)
            return nullptr;
        Job* job = nullptr;
        if (head_ != nullptr && head_->state == State::waiting) {
            job = head_;
        } else if (!waiting_.empty()) {
            std::size_t running_others = 0;
            std::size_t ahead = 0;
            for (const Job* started : started_jobs_) {
                if (started == head_)
                    continue;
                ++ahead;
                if (started->state == State::running)
                    ++running_others;
            }
            if (running_others + 1 >= static_cast<std::size_t>(started_) ||
                ahead >= static_cast<std::size_t>(most_) + 2) {
                return nullptr;
            }
            job = waiting_.front();
        }
        if (job != nullptr) {
            std::erase(waiting_, job);
            job->state = State::running;
            started_jobs_.push_back(job);
        }
        return job;
    }

    void delivered(Job& job) {
        std::erase(started_jobs_, &job);
        head_ = nullptr;
        job.text = std::string();
        job.ends = std::vector<std::uint32_t>();
        work_.notify_all();
    }

    // A worker's body: it searches the files it is given, each with the one
    // block buffer of its line scan.
    void work() {
        LineScan scan(pattern_, pattern_.empty());
        Staged staged;
        staged.text.reserve(most_text);
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            Job* job = next_job();
            if (job == nullptr) {
                if (stopping_)
                    return;
                work_.wait(lock);
                continue;
            }
            lock.unlock();
            search(*job, scan, staged);
            lock.lock();
        }
    }

    void search(Job& job, LineScan& scan, Staged& staged) {
        std::exception_ptr failure;
        try {
            FileReader file;
            file.open(job.path);
            // A search that is stopped reads no further.
            auto read = [this, &file](char* space, std::size_t room) {
                return stop_reading_.load(std::memory_order_relaxed) ? 0 : file.read(space, room);
            };
            auto take = [&](std::string_view line) {
                staged.text += line;
                staged.ends.push_back(static_cast<std::uint32_t>(staged.text.size()));
                return (staged.text.size() < staged_bytes && staged.ends.size() < staged_lines) ||
                       hand_on(job, staged, false, nullptr);
            };
            if (scan.scan(read, take) == ScanEnd::long_line)
                raise_error(ErrorNumber::illegal_function_call, "read_line");
        } catch (...) {
            failure = std::current_exception();
        }
        hand_on(job, staged, true, failure);
    }

    // Moves the staged lines to the job, and on the last call ends it; then,
    // while it holds its fill, waits for them to be taken. False when the
    // search is stopped.
    bool hand_on(Job& job, Staged& staged, bool last, std::exception_ptr failure) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (job.text.empty()) {
            job.text.swap(staged.text);
            job.ends.swap(staged.ends);
        } else {
            auto offset = static_cast<std::uint32_t>(job.text.size());
            job.text.reserve(most_text);
            job.text += staged.text;
            for (std::uint32_t end : staged.ends)
                job.ends.push_back(offset + end);
        }
        staged.text.clear();
        staged.ends.clear();
        if (last) {
            job.finished = true;
            job.failure = std::move(failure);
            job.state = State::finished;
            work_.notify_all();
        }
        // Only the program's thread waits for lines, and only for the job
        // it takes lines from.
        if (&job == head_)
            output_.notify_one();
        if (last)
            return true;
        job.room.wait(lock, [this, &job] {
            return stopping_ || (job.text.size() < held_bytes && job.ends.size() < held_lines);
        });
        return !stopping_;
    }

    void stop() {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            stopping_ = true;
            stop_reading_.store(true, std::memory_order_relaxed);
        }
        work_.notify_all();
        {
            std::lock_guard<std::mutex> hold(mutex_);
            for (auto& [path, job] : jobs_)
                job->room.notify_all();
        }
        threads_.join();
    }

    const std::string& pattern_;
    const int most_;
    std::mutex mutex_;
    std::condition_variable work_;    // a job to take, or the stop
    std::condition_variable output_;  // lines or the end of the job being taken
    std::unordered_map<std::string, std::unique_ptr<Job>> jobs_;
    std::deque<Job*> waiting_;
    std::vector<Job*> started_jobs_;  // running, or finished and not yet taken
    Job* head_ = nullptr;             // the job whose lines are being taken
    int started_ = 0;
    bool stopping_ = false;
    std::atomic<bool> stop_reading_{false};
    WorkerThreads threads_;
};

// The search with worker threads; false when the host gave none.
bool search_in_parallel(IndexReply& reply, const std::string& pattern, int threads) {
    IndexWorkers workers(pattern, threads);
    auto met = [&workers](const std::string& path) { workers.submit(path); };
    for (std::string name = find_first_file(index_pattern(), met); !name.empty();
         name = find_next_file()) {
        reply.start_index(name);
        // Named as opening it names it.
        name_file(config.database_dir + name);
        std::string path = found_file_path();
        // What open_file refuses before it reaches the host: a file open on
        // another channel for writing, which here can only be the reply.
        if (is_open_anywhere(path))
            raise_error(ErrorNumber::file_already_open, "open_file");
        // Without a thread nothing is written yet: the search starts again
        // in the program's thread.
        if (!workers.have_worker_for(path))
            return false;
        if (!workers.deliver(path, [&reply](std::string_view line) { return reply.take(line); }))
            return true;
    }
    return true;
}

}  // namespace

void search_indexes(const std::string& pattern) {
    IndexReply reply(pattern);
    int threads = search_threads();
    if (threads == 0 || !search_in_parallel(reply, pattern, threads))
        search_one_by_one(reply, pattern);
    reply.finish();
}

}  // namespace kelvane
