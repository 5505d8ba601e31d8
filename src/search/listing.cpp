// The directory listing. See listing.h.
#include "search/listing.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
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

std::string listing_entry(const std::string& name, std::int64_t size) {
    std::string entry = name;
    entry.resize(std::max(name_column, name.size()), ' ');
    entry += std::to_string(size);
    return entry;
}

std::string dated() {
    return join_text({" on ", date_text(), " at ", time_text()});
}

// What collecting found, held small so that a listing of 200,000 files
// stays within a few megabytes: for each name visited in directory order
// whether it is listed, and the size of each listed file. The names are
// taken from the directory search again when the cells are written.
struct Collected {
    std::vector<bool> listed;
    std::vector<std::int64_t> sizes;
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
        found.sizes.push_back(size);
        if (found.sizes.size() >= limit)
            break;
    }
}

// The files of a listing looked at by worker threads (and by the program's
// thread while it waits), a few ahead of the one whose result is taken, the
// results taken in directory order.
class ListingWorkers {
  public:
    ListingWorkers(const FoldedNeedle& text, bool filter, int threads)
        : text_(text), filter_(filter), most_(threads), slots_(ring) {}
    ListingWorkers(const ListingWorkers&) = delete;
    ListingWorkers& operator=(const ListingWorkers&) = delete;
    ~ListingWorkers() {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            stopping_ = true;
            stopping_reads_.store(true, std::memory_order_relaxed);
        }
        work_.notify_all();
        threads_.join();
    }

    struct Result {
        std::string name;
        std::string path;   // the host path, which the channels know a file by
        std::string reach;  // the same file by a shorter path, for the host
        std::int64_t size = 0;
        bool holds = true;
        std::exception_ptr failure;
    };

    bool full() const { return filled_ - taken_ == ring; }
    bool empty() const { return filled_ == taken_; }

    // Adds the file the directory search found last, by its bare name. The
    // workers see added files a batch at a time.
    void add(const std::string& name) {
        Result& result = slots_[filled_ % ring].result;
        result.name = name;
        result.path = found_file_path();
        result.reach = found_file_short_path();
        result.size = 0;
        result.holds = true;
        result.failure = nullptr;
        if (++filled_ - added_ >= hand_out_batch)
            hand_out();
    }

    // The result for the oldest file added and not yet taken; the program's
    // thread looks at files itself when no worker has taken them.
    Result& take() {
        Slot& oldest = slots_[taken_ % ring];
        if (oldest.done.load(std::memory_order_acquire)) {
            oldest.done.store(false, std::memory_order_relaxed);
            ++taken_;
            return oldest.result;
        }
        if (added_ < filled_)
            hand_out();
        std::unique_lock<std::mutex> lock(mutex_);
        if (claimed_ == taken_) {
            std::size_t first = claimed_;
            std::size_t end = claim(first);
            lock.unlock();
            for (std::size_t at = first; at < end; ++at)
                look_at(slots_[at % ring].result, own_buffer_);
            lock.lock();
            done_up_to(first, end);
        }
        Slot& slot = slots_[taken_ % ring];
        if (!slot.done.load(std::memory_order_acquire)) {
            waiting_ = true;
            done_.wait(lock, [&slot] { return slot.done.load(std::memory_order_acquire); });
            waiting_ = false;
        }
        slot.done.store(false, std::memory_order_relaxed);
        ++taken_;
        return slot.result;
    }

  private:
    // Files a worker takes at once, and how many may be ahead of the one
    // whose result is taken next.
    static constexpr std::size_t batch = 32;
    static constexpr std::size_t hand_out_batch = 128;
    static constexpr std::size_t ring = 1024;

    struct Slot {
        Result result;
        // Set by the thread that looked at the file, once `result` is
        // complete; cleared by the program's thread when it takes it.
        std::atomic<bool> done{false};
    };

    void look_at(Result& result, PageBuffer& buffer) const {
        try {
            if (filter_) {
                FileReader file;
                file.open_listed(result.reach);
                result.size = file.size();
                result.holds = file_holds(result.size, text_, buffer,
                                          [this, &file](char* block, std::size_t n) {
                                              return stopping_reads_.load(std::memory_order_relaxed)
                                                         ? 0
                                                         : file.read(block, n);
                                          });
            } else {
                result.size = file_size_at(result.reach);
            }
        } catch (...) {
            result.failure = std::current_exception();
        }
    }

    // Makes the files added so far visible to the workers, starting one more
    // while many wait unclaimed. Only an idle worker needs waking: a busy
    // one looks for more when it is done.
    void hand_out() {
        std::lock_guard<std::mutex> hold(mutex_);
        added_ = filled_;
        std::size_t unclaimed = added_ - claimed_;
        if (started_ < most_ && unclaimed > batch * static_cast<std::size_t>(started_) &&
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
            slots_[at % ring].done.store(true, std::memory_order_release);
        if (waiting_)
            done_.notify_one();
    }

    void work() {
        PageBuffer buffer;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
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
                look_at(slots_[at % ring].result, buffer);
            lock.lock();
            done_up_to(first, end);
        }
    }

    const FoldedNeedle& text_;
    const bool filter_;
    const int most_;
    std::vector<Slot> slots_;
    PageBuffer own_buffer_;
    std::mutex mutex_;
    std::condition_variable work_;  // files to look at, or the stop
    std::condition_variable done_;  // results ready
    // Counts of files: put in their slots, added for the workers to see
    // (under the mutex), claimed by a thread that looks at them (under the
    // mutex), and taken. Filled and taken are the program's thread's own. A
    // slot is reused once taken.
    std::size_t filled_ = 0;
    std::size_t added_ = 0;
    std::size_t claimed_ = 0;
    std::size_t taken_ = 0;
    int started_ = 0;
    int idle_ = 0;          // workers waiting for files
    bool waiting_ = false;  // the program's thread waits for the oldest
    bool stopping_ = false;
    std::atomic<bool> stopping_reads_{false};
    WorkerThreads threads_;
};

// Collecting with worker threads: the same names visited, the same files
// listed and the same failure raised at the same name as one thread alone.
void collect_in_parallel(const std::string& full_pattern, const FoldedNeedle& text, bool filter,
                         std::size_t limit, int threads, Collected& found) {
    ListingWorkers workers(text, filter, threads);
    // Opening refuses a file open on a channel for writing, here only the
    // reply, before it reaches the host; no channel opens meanwhile.
    const std::vector<std::string> open_paths = open_host_paths();
    std::string name = find_first_file(full_pattern);
    for (;;) {
        while (!name.empty() && !workers.full()) {
            workers.add(name);
            name = find_next_file();
        }
        if (workers.empty())
            return;
        ListingWorkers::Result& result = workers.take();
        // Named as opening or measuring it names it.
        name_file(join_text(config.database_dir, result.name));
        if (std::find(open_paths.begin(), open_paths.end(), result.path) != open_paths.end())
            raise_error(ErrorNumber::file_already_open, "open_file");
        if (result.failure)
            std::rethrow_exception(result.failure);
        found.listed.push_back(result.holds);
        if (!result.holds)
            continue;
        found.sizes.push_back(result.size);
        if (found.sizes.size() >= limit)
            return;
    }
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
    // its separator.
    if (threads == 0 || !prefix_names_found_files(config.database_dir)) {
        collect_one_by_one(full_pattern, text, filter, limit, found);
    } else {
        collect_in_parallel(full_pattern, text, filter, limit, threads, found);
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
    std::string cells;
    std::size_t visited = 0;
    std::size_t listed = 0;
    for (std::string name = find_first_file(full_pattern);
         !name.empty() && visited < found.listed.size(); name = find_next_file()) {
        if (!found.listed[visited++])
            continue;
        std::string entry = listing_entry(name, found.sizes[listed++]);
        std::size_t at = cells.size();
        cells.append(entry, 0, cell_width);
        cells.resize(at + cell_width, ' ');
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
