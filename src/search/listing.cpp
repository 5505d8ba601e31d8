// The directory listing. See listing.h.
#include "search/listing.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "search/search.h"
#include "search/worker_threads.h"
#include "services/channels.h"
#include "services/clock.h"
#include "services/content_search.h"
#include "services/directory.h"
#include "services/failure.h"
#include "services/file_probe.h"
#include "services/file_reader.h"
#include "services/numbers.h"
#include "services/page_buffer.h"
#include "services/text.h"
#include "state/banner.h"
#include "state/configuration.h"
#include "state/request_state.h"

namespace kelvane {

namespace {

constexpr std::size_t name_column = 13;
constexpr std::size_t cell_width = 20;
constexpr std::size_t cells_per_line = 4;
constexpr std::size_t line_width = 79;
constexpr std::size_t filter_block = 256 * 1024;

const std::string bad_format = "Sorry, Bad search format, try again";

void write_reply_line(std::string_view line) {
    write_line(search_reply_channel, line);
}

// max_files rounded to the nearest whole number, a half to the even one.
std::size_t listing_limit() {
    double rounded = std::nearbyint(static_cast<double>(config.max_files));
    constexpr double most = static_cast<double>(std::numeric_limits<std::int64_t>::max() / 2);
    return rounded >= most ? static_cast<std::size_t>(most) : static_cast<std::size_t>(rounded);
}

std::string text_of_request_words() {
    std::string text = upper_case(request.request_words[2]);
    for (int word = 3; word <= 6; ++word) {
        if (!request.request_words[word].empty())
            text = join_text({text, " ", upper_case(request.request_words[word])});
    }
    return text;
}

// True when the content of a file of `size` bytes that `read(buffer, count)`
// gives, all of it but its last byte, holds the text. The file is read in
// blocks, each searched with the end of the one before it in front, so that
// a text across two blocks is found too. Each block is read to a page
// boundary, like the block's place in the file, with whole pages for the end
// of the block before in front of it.
template <typename Read>
bool file_holds(std::int64_t size, const FoldedNeedle& text, PageBuffer& buffer, Read&& read) {
    if (size <= 1)
        return false;
    auto left = static_cast<std::uint64_t>(size - 1);
    std::size_t overlap = text.upper.empty() ? 0 : text.upper.size() - 1;
    std::size_t lead = (overlap + page_size - 1) / page_size * page_size;
    char* block = buffer.reserve(lead + filter_block) + lead;
    std::size_t kept = 0;  // the end of the block before, in front of `block`
    while (left > 0) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, filter_block));
        std::size_t got = read(block, want);
        if (got == 0)
            break;
        left -= got;
        if (find_folded(std::string_view(block - kept, kept + got), text) != std::string::npos)
            return true;
        std::size_t keep = std::min(overlap, kept + got);
        std::memmove(block - keep, block + got - keep, keep);
        kept = keep;
    }
    return false;
}

// Adds the cell of a listed file to the cells of a line: its entry (the
// name padded to the size column, then the size) cut or padded to the
// cell's width.
void append_cell(std::string& cells, std::string_view name, std::int64_t size) {
    char entry[cell_width + 24];
    std::size_t length = std::min(name.size(), cell_width);
    std::memcpy(entry, name.data(), length);
    std::size_t column = std::max(name_column, name.size());
    if (length < column)
        std::memset(entry + length, ' ', std::min(column, cell_width) - length);
    if (column < cell_width) {
        char digits[24];
        char* end = std::to_chars(digits, digits + sizeof digits, size).ptr;
        std::size_t count = std::min(static_cast<std::size_t>(end - digits), cell_width - column);
        std::memcpy(entry + column, digits, count);
        length = column + count;
    } else {
        length = cell_width;
    }
    if (length < cell_width)
        std::memset(entry + length, ' ', cell_width - length);
    cells.append(entry, cell_width);
}

std::string dated() {
    return join_text({" on ", date_text(), " at ", time_text()});
}

// What collecting found, held small so that a listing of 200,000 files
// stays within a few megabytes: for each name visited in directory order
// whether it is listed, and the size of each listed file; and the cells of
// the listed files while they are few. Without those cells the names are
// taken from the directory search again when the cells are written.
struct Collected {
    std::vector<bool> listed;
    std::vector<std::int64_t> sizes;
    std::string cells;
    bool cells_kept = true;

    // Records a listed file.
    void list(std::string_view name, std::int64_t size) {
        sizes.push_back(size);
        if (!cells_kept)
            return;
        if (sizes.size() > most_kept_cells) {
            cells_kept = false;
            std::string().swap(cells);
            return;
        }
        append_cell(cells, name, size);
    }

    static constexpr std::size_t most_kept_cells = 4096;
};

// Collecting in the program's thread alone, each file of the filter opened
// on the listing's channel.
void collect_one_by_one(const std::string& full_pattern, const FoldedNeedle& text, bool filter,
                        std::size_t limit, Collected& found) {
    PageBuffer buffer;
    // The found file is the one the joined name opens only when the database
    // directory ends with its separator; otherwise the joined name is opened.
    const bool direct = prefix_names_found_files(config.database_dir);
    for (std::string name = find_first_file(full_pattern); !name.empty(); name = find_next_file()) {
        const std::string path = join_text(config.database_dir, name);
        std::int64_t size = 0;
        if (filter) {
            open_file(path, listed_file_channel, OpenMode::binary);
            size = file_size(listed_file_channel);
            bool holds = file_holds(size, text, buffer, [](char* block, std::size_t count) {
                return read_block(listed_file_channel, block, count);
            });
            close_file(listed_file_channel);
            found.listed.push_back(holds);
            if (!holds)
                continue;
        } else if (direct) {
            // Only the size is wanted: no need to open the file, as long as
            // a file that could not be opened still fails here.
            size = found_file_size(path);
            found.listed.push_back(true);
        } else {
            open_file(path, listed_file_channel, OpenMode::binary);
            size = file_size(listed_file_channel);
            close_file(listed_file_channel);
            found.listed.push_back(true);
        }
        found.list(name, size);
        if (found.sizes.size() >= limit)
            break;
    }
}

// The files of a listing looked at by worker threads (and by the program's
// thread while it waits). The first files that the reading of the database
// directory meets are looked at while it goes on, before the names are in
// order; after it, the files in directory order that were not met so are
// handed out a few ahead of the one whose result is taken. Results are taken
// in directory order. Files are known by their host names in the one
// directory searched.
class ListingWorkers {
  public:
    ListingWorkers(const FoldedNeedle& text, bool filter, int threads)
        : text_(text), filter_(filter), most_(threads) {}
    ListingWorkers(const ListingWorkers&) = delete;
    ListingWorkers& operator=(const ListingWorkers&) = delete;
    ~ListingWorkers() {
        stop();
        threads_.join();
    }

    // Tells the workers to end, without waiting for them: what they were
    // still looking at is not wanted.
    void stop() {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            stopping_ = true;
            stopping_reads_.store(true, std::memory_order_relaxed);
        }
        work_.notify_all();
    }

    // What looking at a file gave.
    struct Outcome {
        std::int64_t size = 0;
        bool holds = true;
        std::exception_ptr failure;
    };

    // How many files in directory order may be ahead of the one whose
    // result is taken.
    static constexpr std::size_t most_ahead = 1024;

    // Adds a file that the reading of the directory met, by its host path,
    // while there is room for more such files, in a directory that is not
    // large. The workers see added files a batch at a time.
    void meet(const std::string& host_path) {
        std::size_t at = met_.load(std::memory_order_relaxed);
        if (at == most_met || !meeting_)
            return;
        std::size_t slash = host_path.rfind('/') + 1;
        if (at == 0) {
            // A large directory takes long to read, and files looked at
            // meanwhile slow the reading down more than they save, being few
            // of its files: a guess from its size, which either way gives
            // the same listing.
            std::string directory = host_path.substr(0, slash);
            if (file_length_hint(directory) > largest_met_directory) {
                meeting_ = false;
                return;
            }
            reach_prefix_ = short_host_path(std::move(directory));
        }
        if (at % met_chunk == 0)
            met_chunks_[at / met_chunk] = std::make_unique<Job[]>(met_chunk);
        Job& job = met_chunks_[at / met_chunk][at % met_chunk];
        job.name.assign(host_path, slash);
        remember_met(at, job.name);
        met_.store(at + 1, std::memory_order_relaxed);
        ++filled_;
        if (filled_ - added_ >= hand_out_batch)
            hand_out();
    }

    // Ends the files met: the workers see them all. `first_path` is the host
    // path of the first file in directory order, empty when there is none.
    void reading_done(const std::string& first_path) {
        if (met_.load(std::memory_order_relaxed) == 0 && !first_path.empty())
            reach_prefix_ = short_host_path(first_path.substr(0, first_path.rfind('/') + 1));
        if (added_ < filled_)
            hand_out();
    }

    // The job for the file with this host name that the directory search
    // found: the one made when the reading met it, or a new one.
    std::size_t add(std::string&& name) {
        if (std::size_t met = met_job(name); met != none)
            return met;
        if (ring_.empty())
            ring_ = std::vector<Job>(ring);
        std::size_t at = filled_;
        Job& job = job_at(at);
        job.name = std::move(name);
        job.outcome = Outcome{};
        ++filled_;
        if (filled_ - added_ >= hand_out_batch)
            hand_out();
        return at;
    }

    // The host name of a job added.
    const std::string& name_of(std::size_t at) { return job_at(at).name; }

    // The outcome of a job added; the program's thread looks at files itself
    // when no worker has taken them. A job in directory order is taken once,
    // and its outcome holds until the next job is added.
    const Outcome& take(std::size_t at) {
        Job& job = job_at(at);
        if (!job.done.load(std::memory_order_acquire)) {
            if (added_ < filled_)
                hand_out();
            std::unique_lock<std::mutex> lock(mutex_);
            while (!job.done.load(std::memory_order_acquire)) {
                if (claimed_ <= at) {
                    std::size_t first = claimed_;
                    std::size_t end = claim(first);
                    lock.unlock();
                    for (std::size_t i = first; i < end; ++i)
                        look_at(job_at(i), own_buffer_);
                    lock.lock();
                    done_up_to(first, end);
                } else {
                    waiting_ = true;
                    done_.wait(lock);
                    waiting_ = false;
                }
            }
        }
        // A slot of the ring is used again once taken.
        if (at >= met_.load(std::memory_order_relaxed))
            job.done.store(false, std::memory_order_relaxed);
        return job.outcome;
    }

  private:
    // Files a worker takes at once, how many unclaimed sizes bring one more
    // worker, how many are added before the workers are told, how many files
    // in directory order may wait in the ring, how many files met while the
    // directory is read may be looked at then (in chunks, so that a small
    // listing holds little), and the size of the largest directory whose
    // files are looked at as the reading meets them.
    static constexpr std::size_t batch = 32;
    static constexpr std::size_t sizes_per_worker = 128;
    static constexpr std::size_t hand_out_batch = 128;
    static constexpr std::size_t ring = most_ahead;
    static constexpr std::size_t met_chunk = 512;
    static constexpr std::size_t most_met = 8192;
    static constexpr std::int64_t largest_met_directory = 512 * 1024;
    static constexpr std::size_t none = static_cast<std::size_t>(-1);
    static constexpr int turns_before_sleeping = 1000;

    struct Job {
        std::string name;  // the host name
        Outcome outcome;
        // Set by the thread that looked at the file, once `outcome` is
        // complete; cleared by the program's thread when it takes it from
        // the ring.
        std::atomic<bool> done{false};
    };

    // Jobs are numbered in the order they are added: the files met first,
    // then the ones in directory order, whose jobs use the ring in turn.
    Job& job_at(std::size_t at) {
        std::size_t met = met_.load(std::memory_order_relaxed);
        if (at < met)
            return met_chunks_[at / met_chunk][at % met_chunk];
        return ring_[(at - met) % ring];
    }

    static std::uint64_t hash_of(std::string_view name) {
        std::uint64_t hash = 0xcbf29ce484222325u;
        for (char c : name)
            hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
        return hash ^ (hash >> 29);
    }

    // An entry of the table of files met: the job number plus one in the low
    // half, and in the high half the name's hash, which rules out another
    // name without a look at its job.
    static std::uint64_t met_entry(std::uint64_t hash, std::size_t job) {
        return (hash & 0xffffffff00000000u) | (job + 1);
    }

    // The jobs of the files met, by host name: an open table (0: empty),
    // kept at most half full.
    void remember_met(std::size_t at, std::string_view name) {
        if ((at + 1) * 2 > met_table_.size()) {
            std::vector<std::uint64_t> old = std::move(met_table_);
            met_table_.assign(std::max<std::size_t>(1024, old.size() * 2), 0);
            for (std::uint64_t entry : old) {
                if (entry != 0) {
                    std::size_t job = (entry & 0xffffffffu) - 1;
                    place_met(entry, hash_of(met_chunks_[job / met_chunk][job % met_chunk].name));
                }
            }
        }
        std::uint64_t hash = hash_of(name);
        place_met(met_entry(hash, at), hash);
    }

    void place_met(std::uint64_t entry, std::uint64_t hash) {
        std::size_t mask = met_table_.size() - 1;
        std::size_t at = static_cast<std::size_t>(hash) & mask;
        while (met_table_[at] != 0)
            at = (at + 1) & mask;
        met_table_[at] = entry;
    }

    std::size_t met_job(std::string_view name) const {
        if (met_table_.empty())
            return none;
        std::uint64_t hash = hash_of(name);
        std::uint64_t tag = met_entry(hash, 0) & 0xffffffff00000000u;
        std::size_t mask = met_table_.size() - 1;
        for (std::size_t at = static_cast<std::size_t>(hash) & mask; met_table_[at] != 0;
             at = (at + 1) & mask) {
            if ((met_table_[at] & 0xffffffff00000000u) != tag)
                continue;
            std::size_t job = (met_table_[at] & 0xffffffffu) - 1;
            if (met_chunks_[job / met_chunk][job % met_chunk].name == name)
                return job;
        }
        return none;
    }

    void look_at(Job& job, PageBuffer& buffer) {
        Outcome& result = job.outcome;
        try {
            const std::string reach = join_text(reach_prefix_, job.name);
            if (filter_) {
                FileReader file;
                file.open_listed(reach);
                result.size = file.size();
                result.holds = file_holds(result.size, text_, buffer,
                                          [this, &file](char* block, std::size_t n) {
                                              return stopping_reads_.load(std::memory_order_relaxed)
                                                         ? 0
                                                         : file.read(block, n);
                                          });
            } else {
                result.size = file_size_at(reach);
            }
        } catch (...) {
            result.failure = std::current_exception();
        }
    }

    // Makes the files added so far visible to the workers, starting one more
    // while many wait unclaimed: for the sizes alone, which cost little each,
    // more of them per worker, as a worker costs more to start and end than
    // it saves on fewer. Only an idle worker needs waking: a busy one looks
    // for more when it is done.
    void hand_out() {
        std::lock_guard<std::mutex> hold(mutex_);
        added_ = filled_;
        handed_out_.store(added_, std::memory_order_release);
        std::size_t unclaimed = added_ - claimed_;
        std::size_t per_worker = filter_ ? batch : sizes_per_worker;
        if (started_ < most_ && unclaimed > per_worker * static_cast<std::size_t>(started_) &&
            threads_.start([this] { work(); })) {
            ++started_;
        }
        if (idle_ > 0)
            work_.notify_one();
    }

    // Claims the next files from `first` on; the end of them. Under the mutex.
    std::size_t claim(std::size_t first) {
        claimed_ = std::min(added_, first + batch);
        return claimed_;
    }

    // Marks files looked at; wakes the program's thread when it waits.
    // Under the mutex, so that the wait cannot miss it.
    void done_up_to(std::size_t first, std::size_t end) {
        for (std::size_t at = first; at < end; ++at)
            job_at(at).done.store(true, std::memory_order_release);
        if (waiting_)
            done_.notify_one();
    }

    void work() {
        PageBuffer buffer;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (!stopping_ && claimed_ == added_) {
                // More files come every few microseconds while the directory
                // is read: a worker that gives way a while before it sleeps
                // takes them without being woken, which an idle processor
                // makes slow.
                std::size_t known = added_;
                lock.unlock();
                for (int turn = 0; turn < turns_before_sleeping &&
                                   handed_out_.load(std::memory_order_acquire) == known &&
                                   !stopping_reads_.load(std::memory_order_relaxed);
                     ++turn) {
                    std::this_thread::yield();
                }
                lock.lock();
            }
            if (!stopping_ && claimed_ == added_) {
                ++idle_;
                work_.wait(lock, [this] { return stopping_ || claimed_ < added_; });
                --idle_;
            }
            if (stopping_)
                return;
            std::size_t first = claimed_;
            std::size_t end = claim(first);
            lock.unlock();
            for (std::size_t at = first; at < end; ++at)
                look_at(job_at(at), buffer);
            lock.lock();
            done_up_to(first, end);
        }
    }

    const FoldedNeedle& text_;
    const bool filter_;
    const int most_;
    // The searched directory by a short host path, with its separator; set
    // before any job is handed out.
    std::string reach_prefix_;
    std::vector<Job> ring_;  // made when the first file not met is added
    std::unique_ptr<Job[]> met_chunks_[most_met / met_chunk];
    std::vector<std::uint64_t> met_table_;
    bool meeting_ = true;  // files met are added
    PageBuffer own_buffer_;
    std::mutex mutex_;
    std::condition_variable work_;  // files to look at, or the stop
    std::condition_variable done_;  // results ready
    // Counts of jobs: met while reading (written by the program's thread
    // alone, and only before it adds jobs in directory order, so that a
    // worker that reads it for a job it claimed finds that job on the right
    // side of it); put in their slots (the program's thread's own), added for
    // the workers to see (under the mutex), claimed by a thread that looks at
    // them (under the mutex).
    std::atomic<std::size_t> met_{0};
    std::size_t filled_ = 0;
    std::size_t added_ = 0;
    std::size_t claimed_ = 0;
    int started_ = 0;
    int idle_ = 0;          // workers waiting for files
    bool waiting_ = false;  // the program's thread waits for a result
    bool stopping_ = false;
    std::atomic<bool> stopping_reads_{false};
    std::atomic<std::size_t> handed_out_{0};  // added_, for a worker that waits unlocked
    WorkerThreads threads_;
};

// Collecting with worker threads: the same names visited, the same files
// listed and the same failure raised at the same name as one thread alone.
void collect_in_parallel(const std::string& full_pattern, ListingWorkers& workers,
                         std::size_t limit, Collected& found) {
    std::string name = find_first_file(
        full_pattern, [&workers](const std::string& host_path) { workers.meet(host_path); });
    const std::string first_path = found_file_path();
    workers.reading_done(first_path);
    if (name.empty())
        return;
    // Opening refuses a file open on a channel for writing, here only the
    // reply, before it reaches the host; no channel opens meanwhile. Every
    // file found lies in the one directory: the open files there, by host
    // name.
    const std::string directory = first_path.substr(0, first_path.rfind('/') + 1);
    std::vector<std::string> open_here;
    for (const std::string& path : open_host_paths()) {
        if (path.starts_with(directory) && path.find('/', directory.size()) == std::string::npos)
            open_here.push_back(path.substr(directory.size()));
    }
    struct Ahead {
        std::size_t job;
        std::string name;
    };
    std::deque<Ahead> ahead;
    // The file taken last is named as opening or measuring it names it, once
    // before anything else may read the name.
    std::string taken;
    auto name_taken = [&taken] {
        if (!taken.empty())
            name_file(join_text(config.database_dir, taken));
    };
    try {
        for (;;) {
            while (!name.empty() && ahead.size() < ListingWorkers::most_ahead) {
                ahead.push_back({workers.add(found_host_name()), std::move(name)});
                name = find_next_file();
            }
            if (ahead.empty())
                break;
            taken = std::move(ahead.front().name);
            std::size_t job = ahead.front().job;
            ahead.pop_front();
            const ListingWorkers::Outcome& result = workers.take(job);
            if (!open_here.empty() && std::find(open_here.begin(), open_here.end(),
                                                workers.name_of(job)) != open_here.end()) {
                raise_error(ErrorNumber::file_already_open, "open_file");
            }
            if (result.failure)
                std::rethrow_exception(result.failure);
            found.listed.push_back(result.holds);
            if (!result.holds)
                continue;
            found.list(taken, result.size);
            if (found.sizes.size() >= limit)
                break;
        }
    } catch (...) {
        name_taken();
        throw;
    }
    name_taken();
}

// Collects the entries, then writes everything after the confinement test.
void collect_and_list(const std::string& pattern, const std::string& search_text, bool filter) {
    std::size_t limit = listing_limit();
    FoldedNeedle text = fold_needle(search_text);
    std::string full_pattern = join_text(config.database_dir, pattern);
    Collected found;
    int threads = search_threads();
    // The workers reach each file by the path the directory search found,
    // which is the joined name only when the database directory ends with
    // its separator. They end while the listing is written.
    std::unique_ptr<ListingWorkers> workers;
    if (threads == 0 || !prefix_names_found_files(config.database_dir)) {
        collect_one_by_one(full_pattern, text, filter, limit, found);
    } else {
        workers = std::make_unique<ListingWorkers>(text, filter, threads);
        collect_in_parallel(full_pattern, *workers, limit, found);
        workers->stop();
    }
    std::size_t count = found.sizes.size();

    if (count >= limit) {
        write_reply_line(join_text({program_name, " found more files than the sysops maximum of ",
                                    number_text(config.max_files)}));
        write_reply_line(join_text({"Searching for ", pattern, " ", search_text}));
        write_reply_line("Please re-try request using a narrower search criteria ");
    }
    if (count == 0) {
        write_reply_line(join_text({"No files found that matched ", pattern, " ", search_text}));
        write_reply_line(join_text({"in the database at ", config.site_name, dated()}));
    }
    if (count > 0) {
        write_reply_line(join_text(
            {"Selected files in the ", program_name, " Database at ", config.site_name, dated()}));
    }
    write_reply_line("");
    // The entries are sorted by their whole text, and that is the order of
    // the directory search: a name, at most 12 bytes, none below 0x21, is
    // padded with blanks, so the name column alone decides, and a name that
    // begins another comes first either way.
    if (found.cells_kept) {
        const std::string& cells = found.cells;
        constexpr std::size_t line_cells = cells_per_line * cell_width;
        for (std::size_t at = 0; at < cells.size(); at += line_cells) {
            std::string_view line(cells.data() + at, std::min(line_cells, cells.size() - at));
            write_reply_line(line.size() == line_cells ? line.substr(0, line_width) : line);
        }
        return;
    }
    std::string cells;
    std::size_t visited = 0;
    std::size_t listed = 0;
    for (std::string name = find_first_file(full_pattern);
         !name.empty() && visited < found.listed.size(); name = find_next_file()) {
        if (!found.listed[visited++])
            continue;
        append_cell(cells, name, found.sizes[listed++]);
        if (cells.size() == cells_per_line * cell_width) {
            cells.resize(line_width);
            write_reply_line(cells);
            cells.clear();
        }
    }
    if (!cells.empty())
        write_reply_line(cells);
}

}  // namespace

void list_directory(const std::string& pattern, const std::string& search_mode) {
    bool filter = search_mode == "TEXT";
    std::string search_text = filter ? text_of_request_words() : std::string();
    if (pattern.empty()) {
        write_reply_line(
            "The complete directory may not be produced for packet reply as it is too large");
        write_reply_line("Please re-send request using a DOS search command other than *.* ");
        write_reply_line(
            "The * may be used in a search that includes other criteria as in W TS4*.* etc.");
        return;
    }
    if (pattern.find_first_of("\\/:") != std::string::npos ||
        pattern.find("..") != std::string::npos) {
        write_reply_line(bad_format);
        return;
    }
    try {
        collect_and_list(pattern, search_text, filter);
    } catch (const Failure&) {
        // The listing's own trap: the user hears that the search did not
        // work, and the error log is spared. A failure while this line is
        // written goes on to the error trap.
        write_reply_line(bad_format);
    } catch (const std::bad_alloc&) {
        // Memory that runs out while the files are collected is a failure
        // of this step like any other.
        write_reply_line(bad_format);
    }
}

}  // namespace kelvane
