// The index search. See index_search.h.
//
// Each index file is read in large blocks that the line scan searches whole;
// the lines it reports are those that reading the file line by line would
// have matched, and a line too long for line reading fails the search at the
// same place.
//
// With worker threads, index files are searched by workers, started as soon
// as the reading of the database directory meets them and then a few ahead in
// directory order, while the program's thread writes the reply one index file
// after the other in directory order; a small file, and one that no worker
// has started when its turn comes, the program's thread searches itself. A
// file's lines, its failure and the point where the output reaches max_files
// come out as one thread alone would meet them: a failure stops the reply
// where that file's lines stop, and files after it add nothing. What the
// workers hold is bounded: the lines found and not yet written for each file
// being searched, and a few files searched ahead. The lines of a file ahead
// of the one being written (no more than the reply may yet take) go to a
// memory file of its worker, a stretch at a time, so that the worker searches
// on instead of waiting for the reply to come to it; free workers read them
// back a few stretches ahead of the reply. Where that file fails them, the
// worker holds and waits as it would without it, and lines it cannot give
// back are found again by searching the file in the program's thread.
// Workers hand lines on with their CR LF, so that the program's thread writes
// many at a time.
#include "search/index_search.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>
#include <vector>

#include "search/line_scan.h"
#include "search/search.h"
#include "search/worker_threads.h"
#include "services/channels.h"
#include "services/clock.h"
#include "services/directory.h"
#include "services/failure.h"
#include "services/file_probe.h"
#include "services/file_reader.h"
#include "services/memory_file.h"
#include "services/page_buffer.h"
#include "services/text.h"
#include "state/configuration.h"

namespace kelvane {

namespace {

void write_reply_line(std::string_view line) {
    write_line(search_reply_channel, line);
}

std::string searched_at() {
    return join_text({"A search of the database indexes at ", config.site_name, " on ", date_text(),
                      " at ", time_text()});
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
            write_reply_line(pattern_.empty() ? std::string("Found the folowing indexes available")
                                              : join_text({"Found the following ones contained { ",
                                                           pattern_, " } "}));
            ++output_count_;
        }
        if (!index_headed_) {
            index_headed_ = true;
            write_reply_line("");
            write_reply_line(join_text("Index ", name_));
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

    // What matching lines of the current index file bring, each line ending
    // in CR LF in `text` where `ends` says: what `take` of each without its
    // CR LF writes, the reply file getting the same writes. Those below
    // max_files, past the headings, go to the reply file in one piece.
    // `taken` counts the lines taken; false, after the maximum lines, when
    // the search ends.
    bool take_lines(std::string_view text, const std::vector<std::uint32_t>& ends,
                    std::size_t& taken) {
        std::size_t at = 0;
        std::uint32_t begin = 0;
        while (at < ends.size()) {
            std::size_t lines = 0;
            if (!pattern_.empty() && index_headed_) {
                const double most = static_cast<double>(config.max_files);
                while (at + lines < ends.size() &&
                       static_cast<double>(output_count_ + static_cast<long>(lines)) < most)
                    ++lines;
            }
            if (lines == 0) {
                if (!take(text.substr(begin, ends[at] - 2 - begin)))
                    return false;
                begin = ends[at++];
                ++taken;
                continue;
            }
            write_lines(search_reply_channel, text.substr(begin, ends[at + lines - 1] - begin),
                        std::span<const std::uint32_t>(ends.data() + at, lines), begin);
            output_count_ += static_cast<long>(lines);
            taken += lines;
            begin = ends[at + lines - 1];
            at += lines;
        }
        return true;
    }

    // The lines of a search that found nothing.
    void finish() {
        if (output_count_ == 0) {
            write_reply_line(searched_at());
            write_reply_line(
                join_text("found nothing matching your search criteria of ", pattern_));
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
    return join_text(config.database_dir, "*.IDX");
}

// The search in the program's thread alone, each index file on its channel.
// For an empty pattern only the first line that is not empty counts: the
// later ones would find the headings written and the count as it was.
void search_one_by_one(IndexReply& reply, const std::string& pattern) {
    LineScan scan(pattern, pattern.empty());
    for (std::string name = find_first_file(index_pattern()); !name.empty();
         name = find_next_file()) {
        reply.start_index(name);
        open_file(join_text(config.database_dir, name), index_channel, OpenMode::input);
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
// on. The lines taken at once never come to more than `most_text`, the held
// lines with the staged ones and a line of the greatest length after them,
// so the buffers that gather and take them are reserved at that size once.
constexpr std::size_t held_bytes = 96 * 1024;
constexpr std::size_t held_lines = 4096;
constexpr std::size_t staged_bytes = 32 * 1024;
constexpr std::size_t staged_lines = 1024;
constexpr std::size_t most_text = held_bytes + staged_bytes + max_text + 2;
// How many files the workers search ahead of the one whose lines are
// written, and how many found lines all of them may hold together.
constexpr std::size_t most_ahead = 64;
constexpr std::size_t held_budget = 512 * 1024;
// How many bytes of found lines the memory file may keep at once; beyond
// them the workers hold and wait.
constexpr std::int64_t kept_budget = 128 * 1024 * 1024;
// How many stretches free workers read back ahead of the program's thread.
constexpr std::size_t most_ready = 4;

// Index files searched by worker threads, each file's lines handed to the
// program's thread in file order.
class IndexWorkers {
  public:
    // The memory files, one for each worker so that their writes never wait
    // for each other, are made before any worker starts, so that each
    // worker's own descriptor table has them all.
    IndexWorkers(const std::string& pattern, int threads)
        : pattern_(pattern),
          most_(threads),
          kept_(std::make_unique<MemoryFile[]>(static_cast<std::size_t>(threads))),
          kept_ends_(static_cast<std::size_t>(threads), 0) {
        bool made = true;
        for (int file = 0; file < threads && made; ++file)
            made = kept_[file].create();
        keeping_ = made;
    }
    IndexWorkers(const IndexWorkers&) = delete;
    IndexWorkers& operator=(const IndexWorkers&) = delete;
    ~IndexWorkers() { stop(); }

    // Has the file at a host path searched as soon as a worker is free. A
    // hint, a file that the directory reading met and that may yet come
    // later or not at all, is taken only while few files wait, so that a
    // directory of many index files makes no more jobs than that.
    void submit(const std::string& path, bool hint) {
        // A small file costs less to search than to hand over: it is left
        // to the program's thread. Its size is asked for the files the
        // reading meets first, and for later ones only when some of those
        // were large: where they all are small, the rest are taken for small
        // without asking.
        bool small = true;
        if (hint || large_met_) {
            std::int64_t size = file_length_hint(path);
            small = size >= 0 && size < smallest_handed_over();
            large_met_ = large_met_ || !small;
        }
        std::lock_guard<std::mutex> hold(mutex_);
        if (hint && waiting_.size() >= most_ahead)
            return;
        job_for(path, small);
    }

    // Hands the matching lines of the file at a host path to the reply in
    // file order as they are found, and then raises what its search raised;
    // a file that no worker has started the program's thread searches
    // itself, the lines going straight to the reply. False when the reply
    // asked for no more.
    bool deliver(const std::string& path, IndexReply& reply) {
        auto take = [&reply](std::string_view line) { return reply.take(line); };
        std::unique_lock<std::mutex> lock(mutex_);
        Job& job = job_for(path, true);
        head_ = &job;
        if (job.state == State::waiting) {
            std::erase(waiting_, &job);
            job.state = State::running;
            lock.unlock();
            bool more = search_here(job.path, take);
            lock.lock();
            delivered(job);
            return more;
        }
        job.taking.store(true, std::memory_order_relaxed);
        std::string text;
        std::vector<std::uint32_t> ends;
        text.reserve(most_text);
        std::size_t taken = 0;  // the file's lines given to `take`
        for (;;) {
            // Free workers read the kept stretches back ahead of the
            // program's thread, which reads one itself only when none is
            // on its way.
            offer_work();
            output_.wait(lock, [&job] {
                return job.ready.empty() ? !job.kept.empty() || !job.text.empty() || job.finished
                                         : job.ready.front().filled;
            });
            if (!job.ready.empty()) {
                Ready& ready = job.ready.front();
                bool lost = ready.lost;
                text.swap(ready.text);
                ends.swap(ready.ends);
                spare_.push_back(std::move(ready));  // the buffers this thread had
                job.ready.pop_front();
                lock.unlock();
                if (lost)
                    return search_again(job, take, taken, lock);
                std::size_t before = taken;
                if (!take_lines(text, ends, reply, taken))
                    return false;
                lock.lock();
                written_ += taken - before;
                continue;
            }
            if (!job.kept.empty()) {
                Kept kept = job.kept.front();
                job.kept.pop_front();
                kept_total_ -= kept.length();
                kept_lines_ -= kept.lines;
                lock.unlock();
                if (!read_kept(kept, text, ends))
                    return search_again(job, take, taken, lock);
                std::size_t before = taken;
                if (!take_lines(text, ends, reply, taken))
                    return false;
                lock.lock();
                written_ += taken - before;
                continue;
            }
            text.swap(job.text);
            ends.swap(job.ends);
            held_total_ -= text.size();
            bool done = job.finished;
            std::exception_ptr failure = job.failure;
            job.room.notify_one();
            offer_work();
            lock.unlock();
            std::size_t before = taken;
            if (!take_lines(text, ends, reply, taken))
                return false;
            lock.lock();
            written_ += taken - before;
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

    // A stretch of a file's found lines in the memory file, from `offset`
    // (at the start of a page): the lines back to back, then where each ends.
    struct Kept {
        int file;  // the worker's memory file
        std::int64_t offset;
        std::uint32_t bytes;
        std::uint32_t lines;
        std::int64_t length() const {
            return static_cast<std::int64_t>(bytes) +
                   static_cast<std::int64_t>(lines * sizeof(std::uint32_t));
        }
    };

    // A kept stretch read back, or being read, by a free worker.
    struct Ready {
        std::string text;
        std::vector<std::uint32_t> ends;
        bool filled = false;  // read, or found lost
        bool lost = false;    // the memory file failed it
    };

    // Gives the lines, each ending in CR LF, to the reply, counting them,
    // and empties the buffers; false when the reply asked for no more.
    static bool take_lines(std::string& text, std::vector<std::uint32_t>& ends, IndexReply& reply,
                           std::size_t& taken) {
        if (!reply.take_lines(text, ends, taken))
            return false;
        text.clear();
        ends.clear();
        return true;
    }

    // Reads a stretch back from the memory file, whose memory is then given
    // back; false when the file fails it.
    bool read_kept(const Kept& kept, std::string& text, std::vector<std::uint32_t>& ends) {
        text.resize(kept.bytes);
        ends.resize(kept.lines);
        MemoryFile& file = kept_[kept.file];
        bool read = file.read(text.data(), kept.bytes, kept.offset) &&
                    file.read(reinterpret_cast<char*>(ends.data()),
                              kept.lines * sizeof(std::uint32_t), kept.offset + kept.bytes);
        file.forget(kept.offset, kept.length());
        if (!read) {
            text.clear();
            ends.clear();
        }
        return read;
    }

    // The search of a file in the program's thread, as a worker searches it.
    template <typename Take>
    bool search_here(const std::string& path, Take& take) {
        if (!own_scan_)
            own_scan_ = std::make_unique<LineScan>(pattern_, pattern_.empty());
        FileReader file;
        file.open_listed(path);
        auto read = [&file](char* space, std::size_t room) { return file.read(space, room); };
        ScanEnd end = own_scan_->scan(read, take);
        if (end == ScanEnd::long_line)
            raise_error(ErrorNumber::illegal_function_call, "read_line");
        return end != ScanEnd::stopped;
    }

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
        // Guarded by the mutex: its first lines not yet taken, in the memory
        // file, before those in `text`; its lines are not wanted any more.
        std::deque<Kept> kept;
        bool abandoned = false;
        // Stretches read back by free workers, in order before `kept`, and
        // how many of them are being read.
        std::deque<Ready> ready;
        int reading = 0;
        // Its lines are being taken: its worker hands them on, it does not
        // keep them aside.
        std::atomic<bool> taking{false};
    };

    // What a worker gathers before it hands it on.
    struct Staged {
        std::string text;
        std::vector<std::uint32_t> ends;
    };

    // The file's lines from the `taken`th on, when a stretch of them could
    // not be read back: its worker is stopped and waited for, and the file
    // is searched in the program's thread, the lines taken before passed
    // over. Called without the lock.
    template <typename Take>
    bool search_again(Job& job, Take& take, std::size_t taken, std::unique_lock<std::mutex>& lock) {
        lock.lock();
        job.abandoned = true;
        job.room.notify_one();
        output_.wait(lock, [&job] { return job.finished && job.reading == 0; });
        job.ready.clear();
        for (const Kept& kept : job.kept) {
            kept_total_ -= kept.length();
            kept_lines_ -= kept.lines;
            kept_[kept.file].forget(kept.offset, kept.length());
        }
        held_total_ -= job.text.size();
        const std::string path = job.path;
        delivered(job);  // which forgets the job
        lock.unlock();
        auto rest = [&take, &taken](std::string_view line) {
            if (taken == 0)
                return take(line);
            --taken;
            return true;
        };
        return search_here(path, rest);
    }

    // The job of a file, made when there is none yet; a small one waits for
    // the program's thread alone.
    Job& job_for(const std::string& path, bool small) {
        auto [at, added] = jobs_.try_emplace(path);
        if (added) {
            at->second = std::make_unique<Job>();
            at->second->path = path;
            if (small)
                return *at->second;
            waiting_.push_back(at->second.get());
            // A thread for each file, up to the most; one that the host does
            // not give is done without, and the program's thread searches
            // what no worker takes.
            if (started_ < most_ && threads_.start([this, file = started_] { work(file); })) {
                ++started_;
            } else {
                offer_work();
            }
        }
        return *at->second;
    }

    // The job a free worker takes next, or none: the first waiting, while
    // the files searched ahead of the one being written are few.
    Job* next_job() {
        if (stopping_ || waiting_.empty())
            return nullptr;
        std::size_t ahead = 0;
        for (const Job* started : started_jobs_)
            ahead += started != head_;
        if (ahead >= most_ahead || held_total_ >= held_budget)
            return nullptr;
        Job* job = waiting_.front();
        waiting_.pop_front();
        job->state = State::running;
        started_jobs_.push_back(job);
        return job;
    }

    // Wakes a worker when one waits and a job may be taken or a stretch
    // read back.
    void offer_work() {
        if (idle_ > 0 && (!waiting_.empty() || stretch_to_read() != nullptr))
            work_.notify_one();
    }

    // The job of which a free worker reads a kept stretch back next, or
    // none: only the one being written, a few stretches ahead.
    Job* stretch_to_read() {
        Job* job = head_;
        if (stopping_ || job == nullptr || job->kept.empty() || job->abandoned ||
            job->ready.size() >= most_ready)
            return nullptr;
        return job;
    }

    // Reads the job's first kept stretch back into a place of its own at the
    // end of its ready ones. Under the mutex, which is let go meanwhile.
    void read_back(Job& job, std::unique_lock<std::mutex>& lock) {
        Kept kept = job.kept.front();
        job.kept.pop_front();
        kept_total_ -= kept.length();
        kept_lines_ -= kept.lines;
        // The place stays where it is while others are added; its buffers are
        // those of one taken before, so that no more are made than are read
        // ahead.
        Ready& ready = job.ready.emplace_back();
        if (!spare_.empty()) {
            ready.text.swap(spare_.back().text);
            ready.ends.swap(spare_.back().ends);
            spare_.pop_back();
        }
        ++job.reading;
        lock.unlock();
        bool read = read_kept(kept, ready.text, ready.ends);
        lock.lock();
        ready.filled = true;
        ready.lost = !read;
        --job.reading;
        if (&job == head_)
            output_.notify_one();
    }

    // Forgets a job whose lines were all taken; its worker is done with it.
    void delivered(Job& job) {
        std::erase(started_jobs_, &job);
        head_ = nullptr;
        jobs_.erase(job.path);
        offer_work();
    }

    // A worker's body: it searches the files it is given, each with the one
    // block buffer of its line scan.
    void work(int file) {
        LineScan scan(pattern_, pattern_.empty());
        Staged staged;
        staged.text.reserve(most_text);
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (Job* reading = stretch_to_read()) {
                read_back(*reading, lock);
                continue;
            }
            Job* job = next_job();
            if (job == nullptr) {
                if (stopping_)
                    return;
                ++idle_;
                work_.wait(lock);
                --idle_;
                continue;
            }
            lock.unlock();
            search(*job, scan, staged, file, lock);
        }
    }

    // Searches the job's file; returns with the lock held again, the job
    // ended.
    void search(Job& job, LineScan& scan, Staged& staged, int kept_file,
                std::unique_lock<std::mutex>& lock) {
        std::exception_ptr failure;
        try {
            FileReader file;
            file.open_listed(job.path);
            // A search that is stopped reads no further.
            auto read = [this, &file](char* space, std::size_t room) {
                return stop_reading_.load(std::memory_order_relaxed) ? 0 : file.read(space, room);
            };
            auto take = [&](std::string_view line) {
                staged.text += line;
                staged.text += "\r\n";  // as the reply file takes it
                staged.ends.push_back(static_cast<std::uint32_t>(staged.text.size()));
                // Lines to keep aside are gathered in larger stretches.
                bool aside = keeping_.load(std::memory_order_relaxed) &&
                             !job.taking.load(std::memory_order_relaxed);
                if (staged.text.size() < (aside ? held_bytes : staged_bytes) &&
                    staged.ends.size() < (aside ? held_lines : staged_lines))
                    return true;
                std::unique_lock<std::mutex> held(mutex_);
                if (!keep_aside(job, staged, kept_file, held)) {
                    hand_on(job, staged);
                    job.room.wait(held, [this, &job] {
                        return stopping_ || job.abandoned ||
                               (job.text.size() < held_bytes && job.ends.size() < held_lines);
                    });
                }
                return !stopping_ && !job.abandoned;
            };
            if (scan.scan(read, take) == ScanEnd::long_line)
                raise_error(ErrorNumber::illegal_function_call, "read_line");
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        if (!keep_aside(job, staged, kept_file, lock))
            hand_on(job, staged);
        job.finished = true;
        job.failure = std::move(failure);
        job.state = State::finished;
        if (&job == head_)
            output_.notify_one();
    }

    // Moves the staged lines to the job, telling the program's thread when
    // it waits for them: it waits only for the job it takes lines from.
    // Under the mutex.
    void hand_on(Job& job, Staged& staged) {
        if (staged.ends.empty())
            return;
        auto offset = static_cast<std::uint32_t>(job.text.size());
        job.text += staged.text;
        for (std::uint32_t end : staged.ends)
            job.ends.push_back(offset + end);
        held_total_ += staged.text.size();
        staged.text.clear();
        staged.ends.clear();
        if (&job == head_)
            output_.notify_one();
    }

    // Writes the staged lines to the memory file for a job whose lines are
    // not being taken and that holds none in memory (which would come
    // before them); false, the lines still staged, when it does not. Under
    // the mutex, which is let go while the lines are written.
    bool keep_aside(Job& job, Staged& staged, int file, std::unique_lock<std::mutex>& lock) {
        if (staged.ends.empty() || !keeping_.load(std::memory_order_relaxed) || stopping_ ||
            job.abandoned || &job == head_ || !job.text.empty())
            return false;
        std::int64_t& end = kept_ends_[static_cast<std::size_t>(file)];
        Kept kept{file, end, static_cast<std::uint32_t>(staged.text.size()),
                  static_cast<std::uint32_t>(staged.ends.size())};
        // Nor are more lines kept than the reply may yet take: lines beyond
        // max_files would never be read.
        if (kept_total_ + kept.length() > kept_budget ||
            static_cast<double>(written_ + kept_lines_ + kept.lines) >=
                static_cast<double>(config.max_files))
            return false;
        // Each stretch starts on a page of its own, so that giving one back
        // frees its pages whole.
        end += (kept.length() + page_size - 1) / page_size * page_size;
        kept_total_ += kept.length();
        kept_lines_ += kept.lines;
        lock.unlock();
        bool written =
            kept_[file].write(staged.text, kept.offset) &&
            kept_[file].write(std::string_view(reinterpret_cast<const char*>(staged.ends.data()),
                                               kept.lines * sizeof(std::uint32_t)),
                              kept.offset + kept.bytes);
        lock.lock();
        if (!written) {
            // The lines stay staged, and from now on all are held.
            keeping_.store(false, std::memory_order_relaxed);
            kept_total_ -= kept.length();
            kept_lines_ -= kept.lines;
            kept_[file].forget(kept.offset, kept.length());
            return false;
        }
        job.kept.push_back(kept);
        staged.text.clear();
        staged.ends.clear();
        if (&job == head_)
            output_.notify_one();
        return true;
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
    int idle_ = 0;                // workers waiting for a job
    std::size_t held_total_ = 0;  // the found lines all jobs hold
    bool stopping_ = false;
    std::unique_ptr<LineScan> own_scan_;  // the program's thread's, made when first needed
    bool large_met_ = false;              // the program's thread's: a file to hand over was seen
    std::atomic<bool> stop_reading_{false};
    std::unique_ptr<MemoryFile[]> kept_;   // found lines kept aside, a file for each worker
    std::vector<std::int64_t> kept_ends_;  // where the next stretch of each goes
    std::atomic<bool> keeping_{false};     // the memory files take lines
    std::int64_t kept_total_ = 0;          // the bytes of the stretches not yet read
    std::size_t kept_lines_ = 0;           // and their lines
    std::size_t written_ = 0;              // the lines the reply took from workers
    std::vector<Ready> spare_;             // buffers of stretches taken, for the next ones
    WorkerThreads threads_;
};

// The search with worker threads, the program's thread searching the files
// that none of them has started (all of them when the host gives none).
void search_in_parallel(IndexReply& reply, const std::string& pattern, int threads) {
    IndexWorkers workers(pattern, threads);
    // The first files the reading meets are started at once; the rest are
    // handed out in directory order.
    std::size_t hints = 0;
    auto met = [&workers, &hints](const std::string& path) {
        if (hints++ < most_ahead)
            workers.submit(path, true);
    };
    // The next index files in directory order are handed to the workers a
    // few ahead of the one whose lines are written.
    std::deque<std::pair<std::string, std::string>> ahead;  // bare names and host paths
    const std::size_t look_ahead = most_ahead;
    std::string next = find_first_file(index_pattern(), met);
    for (;;) {
        while (!next.empty() && ahead.size() < look_ahead) {
            ahead.emplace_back(next, found_file_path());
            workers.submit(ahead.back().second, false);
            next = find_next_file();
        }
        if (ahead.empty())
            return;
        const auto [name, path] = std::move(ahead.front());
        ahead.pop_front();
        reply.start_index(name);
        // Named as opening it names it.
        name_file(join_text(config.database_dir, name));
        // What open_file refuses before it reaches the host: a file open on
        // another channel for writing, which here can only be the reply.
        if (is_open_anywhere(path))
            raise_error(ErrorNumber::file_already_open, "open_file");
        if (!workers.deliver(path, reply))
            return;
    }
}

}  // namespace

void search_indexes(const std::string& pattern) {
    IndexReply reply(pattern);
    int threads = search_threads();
    // The workers reach each file by the path the directory search found; a
    // database directory without its trailing separator names other files,
    // which only the program's thread opens, each by its joined name.
    if (threads == 0 || !prefix_names_found_files(config.database_dir)) {
        search_one_by_one(reply, pattern);
    } else {
        search_in_parallel(reply, pattern, threads);
    }
    reply.finish();
}

}  // namespace kelvane
