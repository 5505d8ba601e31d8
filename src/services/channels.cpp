// Numbered file channels. See channels.h.
//
// Reading goes through a block buffer; writing collects into a buffer that is
// written out when it is full and on closing. An appending channel writes with
// the host's append mode; a log channel writes each buffer as one whole record
// (host_append_record), so that a short record such as an error-log record
// reaches the file in one write at its end even while another run appends to
// the same file, or on a full disk not at all.
#include "services/channels.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

#include "services/directory.h"
#include "services/failure.h"
#include "services/host.h"
#include "services/text.h"

namespace kelvane {

namespace {

constexpr std::size_t block_size = 64 * 1024;
constexpr std::int64_t ctrl_z_window = 128;

struct Channel {
    bool open = false;
    OpenMode mode = OpenMode::input;
    std::string path;  // resolved host path
    int fd = -1;
    // Reading: block[position, filled) is unread; `ended` once a line met the
    // end of the file or a Ctrl-Z. The block is kept for the next file.
    std::unique_ptr<char[]> block;
    std::size_t filled = 0;
    std::size_t position = 0;
    bool ended = false;
    // Binary: the size found when the file was opened.
    std::int64_t opened_size = 0;
    // Writing: what is not written out yet.
    std::string pending;
    // Appending over a Ctrl-Z: writes go to `write_offset` instead of the end.
    bool positioned = false;
    std::int64_t write_offset = 0;
};

// The channels numbered 1 to 255, each made when it is first opened: the
// table itself is all zeros, so that starting a run neither sets up nor
// relocates the channels it never uses.
class ChannelTable {
  public:
    // Channel `number`, made when first asked for.
    Channel& operator[](int number) {
        std::unique_ptr<Channel>& slot = slots_[static_cast<std::size_t>(number)];
        if (!slot)
            slot = std::make_unique<Channel>();
        return *slot;
    }
    // Whether channel `number` is open; one never made is not.
    bool is_open(int number) const {
        const std::unique_ptr<Channel>& slot = slots_[static_cast<std::size_t>(number)];
        return slot && slot->open;
    }

  private:
    std::array<std::unique_ptr<Channel>, 256> slots_{};  // index 0 unused
};

constinit ChannelTable channels;
std::string named_last;

bool is_reading(OpenMode mode) {
    return mode == OpenMode::input || mode == OpenMode::binary;
}

// The open channel numbered `number`; 52 when there is none.
Channel& open_channel(int number, const char* where) {
    if (number < 1 || number > 255 || !channels.is_open(number))
        raise_error(ErrorNumber::bad_file_name_or_number, where);
    return channels[number];
}

// The next byte without taking it, or -1 at the end of the file.
int peek_byte(Channel& channel, const char* where) {
    if (channel.position == channel.filled) {
        if (!channel.block)
            channel.block = std::make_unique_for_overwrite<char[]>(block_size);
        std::size_t got = 0;
        int code = host_read(channel.fd, channel.block.get(), block_size, got);
        channel.filled = got;
        channel.position = 0;
        if (code != 0)
            raise_error(host_error_number(code, true), where);
        if (got == 0)
            return -1;
    }
    return static_cast<unsigned char>(channel.block[channel.position]);
}

// Writes out the buffer; the host code of a failure, or 0.
int write_out(Channel& channel) {
    if (channel.pending.empty())
        return 0;
    // A log channel writes each buffer as a whole record or not at all: a
    // full disk never leaves a part that the next record runs on from.
    int code = channel.mode == OpenMode::log
                   ? host_append_record(channel.fd, channel.pending,
                                        channel.positioned ? channel.write_offset : -1)
               : channel.positioned
                   ? host_write_at(channel.fd, channel.pending, channel.write_offset)
                   : host_write(channel.fd, channel.pending);
    if (code == 0 && channel.positioned) {
        channel.write_offset += static_cast<std::int64_t>(channel.pending.size());
    }
    channel.pending.clear();
    return code;
}

// Frees the channel; the host code of writing out or closing, or 0.
int release(Channel& channel) {
    int code = is_reading(channel.mode) ? 0 : write_out(channel);
    int closed = host_close(channel.fd);
    if (code == 0 && !is_reading(channel.mode))
        code = closed;
    channel.open = false;
    channel.fd = -1;
    channel.path.clear();
    channel.pending.clear();
    return code;
}

// Writes out a writing channel's buffer; on failure the channel is closed.
void write_out_or_close(Channel& channel, const char* where) {
    int code = write_out(channel);
    if (code != 0) {
        release(channel);
        raise_error(host_error_number(code, false), where);
    }
}

// Where an appending channel starts: over the first Ctrl-Z of the file's last
// 128 bytes, else at the end. The host code of a failure, or 0.
int position_for_append(Channel& channel) {
    std::int64_t size = 0;
    int code = host_file_size(channel.fd, size);
    if (code != 0)
        return code;
    std::int64_t start = size > ctrl_z_window ? size - ctrl_z_window : 0;
    char tail[ctrl_z_window];
    std::size_t got = 0;
    code = host_read_at(channel.fd, tail, static_cast<std::size_t>(size - start), start, got);
    if (code != 0)
        return code;
    for (std::size_t i = 0; i < got; ++i) {
        if (tail[i] == ctrl_z) {
            channel.positioned = true;
            channel.write_offset = start + static_cast<std::int64_t>(i);
            return host_set_append(channel.fd, false);
        }
    }
    return 0;
}

void write_bytes(int number, std::string_view text, std::string_view line_end, const char* where) {
    Channel& channel = open_channel(number, where);
    if (is_reading(channel.mode))
        raise_error(ErrorNumber::bad_file_mode, where);
    channel.pending += text;
    channel.pending += line_end;
    if (channel.pending.size() >= block_size)
        write_out_or_close(channel, where);
}

}  // namespace

void open_file(const std::string& name, int number, OpenMode mode, Naming naming) {
    if (naming == Naming::record)
        named_last = name;
    if (number < 1 || number > 255 || name.empty())
        raise_error(ErrorNumber::bad_file_name_or_number, "open_file");
    Channel& channel = channels[number];
    if (channel.open)
        raise_error(ErrorNumber::file_already_open, "open_file");
    HostFile file = resolve_file(name, "open_file");
    bool reading = is_reading(mode);
    for (int other = 1; other <= 255; ++other) {
        if (channels.is_open(other) && channels[other].path == file.path &&
            !(reading && is_reading(channels[other].mode))) {
            raise_error(ErrorNumber::file_already_open, "open_file");
        }
    }
    if (file.kind == HostKind::missing && reading)
        raise_error(ErrorNumber::file_not_found, "open_file");
    if (file.kind == HostKind::directory || file.kind == HostKind::other) {
        raise_error(ErrorNumber::path_file_access_error, "open_file");
    }

    HostOpen how = reading                    ? HostOpen::read
                   : mode == OpenMode::output ? HostOpen::create
                                              : HostOpen::append;
    int fd = -1;
    // A binary open is how a listing reaches each of thousands of files: the
    // directory entry has shown a regular file already, and the size comes
    // with the open.
    std::int64_t opened_size = 0;
    int code = mode == OpenMode::binary ? host_open_known_file(file.path, fd, opened_size)
                                        : host_open_file(file.path, how, fd);
    if (code != 0)
        raise_error(host_error_number(code, reading), "open_file");
    if (file.kind == HostKind::missing)
        forget_directory(file.directory);

    channel.open = true;
    channel.mode = mode;
    channel.path = std::move(file.path);
    channel.fd = fd;
    channel.pending.clear();
    channel.filled = 0;
    channel.position = 0;
    channel.ended = false;
    channel.opened_size = opened_size;
    channel.positioned = false;
    channel.write_offset = 0;
    if (mode == OpenMode::append || mode == OpenMode::log) {
        code = position_for_append(channel);
        if (code != 0) {
            release(channel);
            raise_error(host_error_number(code, false), "open_file");
        }
    }
}

const std::string& file_named_last() {
    return named_last;
}

void name_file(std::string_view name) {
    named_last = name;
}

void forget_file_named_last() {
    named_last.clear();
}

void close_file(int number) {
    if (number < 1 || number > 255 || !channels.is_open(number))
        return;
    int code = release(channels[number]);
    if (code != 0)
        raise_error(host_error_number(code, false), "close_file");
}

void close_all_files() {
    std::optional<ErrorNumber> first_failure;
    for (int number = 1; number <= 255; ++number) {
        if (!channels.is_open(number))
            continue;
        int code = release(channels[number]);
        if (code != 0 && !first_failure)
            first_failure = host_error_number(code, false);
    }
    if (first_failure)
        raise_error(*first_failure, "close_all_files");
}

void write_text(int number, std::string_view text) {
    write_bytes(number, text, {}, "write_text");
}

void write_line(int number, std::string_view text) {
    write_bytes(number, text, "\r\n", "write_line");
}

void write_lines(int number, std::string_view text, std::span<const std::uint32_t> ends,
                 std::uint32_t first) {
    Channel& channel = open_channel(number, "write_line");
    if (is_reading(channel.mode))
        raise_error(ErrorNumber::bad_file_mode, "write_line");
    // The buffer is written out after the line that fills it, as line by
    // line writing does.
    std::size_t from = 0;  // the first byte of `text` not yet in the buffer
    for (std::uint32_t end : ends) {
        std::size_t to = end - first;
        if (channel.pending.size() + (to - from) >= block_size) {
            channel.pending.append(text.data() + from, to - from);
            from = to;
            write_out_or_close(channel, "write_line");
        }
    }
    channel.pending.append(text.data() + from, text.size() - from);
}

std::string read_line(int number) {
    Channel& channel = open_channel(number, "read_line");
    if (channel.mode == OpenMode::binary)
        raise_error(ErrorNumber::bad_file_mode, "read_line");
    if (channel.mode != OpenMode::input || channel.ended)
        raise_error(ErrorNumber::input_past_end_of_file, "read_line");
    int next = peek_byte(channel, "read_line");
    if (next == -1 || next == ctrl_z)
        raise_error(ErrorNumber::input_past_end_of_file, "read_line");

    std::string line;
    // An LF not directly after a CR stays in the line, and so does a CR
    // directly after such an LF; "directly" is judged on the file's bytes.
    bool after_cr = false;
    bool after_lone_lf = false;
    for (;;) {
        next = peek_byte(channel, "read_line");
        if (next == -1 || next == ctrl_z) {
            channel.ended = true;
            return line;
        }
        ++channel.position;
        bool cr = next == '\r';
        bool lone_lf = next == '\n' && !after_cr;
        if (cr && !after_lone_lf) {
            if (peek_byte(channel, "read_line") == '\n')
                ++channel.position;
            return line;
        }
        if (next != 0) {
            if (line.size() == max_text)
                raise_error(ErrorNumber::illegal_function_call, "read_line");
            line += static_cast<char>(next);
        }
        after_cr = cr;
        after_lone_lf = lone_lf;
    }
}

bool at_end(int number) {
    Channel& channel = open_channel(number, "at_end");
    if (!is_reading(channel.mode))
        raise_error(ErrorNumber::bad_file_mode, "at_end");
    if (channel.ended)
        return true;
    int next = peek_byte(channel, "at_end");
    return next == -1 || (channel.mode == OpenMode::input && next == ctrl_z);
}

std::int64_t file_size(int number) {
    Channel& channel = open_channel(number, "file_size");
    if (channel.mode == OpenMode::binary)
        return channel.opened_size;
    if (!is_reading(channel.mode))
        write_out_or_close(channel, "file_size");
    std::int64_t size = 0;
    int code = host_file_size(channel.fd, size);
    if (code != 0)
        raise_error(host_error_number(code, true), "file_size");
    return size;
}

std::string read_bytes(int number, int count) {
    if (count < 0 || static_cast<std::size_t>(count) > max_text)
        raise_error(ErrorNumber::illegal_function_call, "read_bytes");
    Channel& channel = open_channel(number, "read_bytes");
    if (!is_reading(channel.mode))
        raise_error(ErrorNumber::input_past_end_of_file, "read_bytes");
    std::string bytes;
    while (bytes.size() < static_cast<std::size_t>(count) &&
           peek_byte(channel, "read_bytes") != -1) {
        std::size_t take = std::min(static_cast<std::size_t>(count) - bytes.size(),
                                    channel.filled - channel.position);
        bytes.append(channel.block.get() + channel.position, take);
        channel.position += take;
    }
    return bytes;
}

std::size_t read_block(int number, char* buffer, std::size_t size) {
    Channel& channel = open_channel(number, "read_block");
    if (!is_reading(channel.mode))
        raise_error(ErrorNumber::input_past_end_of_file, "read_block");
    std::size_t ahead = std::min(size, channel.filled - channel.position);
    if (ahead > 0 || size == 0) {
        std::copy_n(channel.block.get() + channel.position, ahead, buffer);
        channel.position += ahead;
        return ahead;
    }
    std::size_t got = 0;
    int code = host_read(channel.fd, buffer, size, got);
    if (code != 0)
        raise_error(host_error_number(code, true), "read_block");
    return got;
}

int free_channel() {
    for (int number = 1; number <= 255; ++number) {
        if (!channels.is_open(number))
            return number;
    }
    raise_error(ErrorNumber::too_many_files, "free_channel");
}

bool is_open_anywhere(const std::string& host_path) {
    for (int number = 1; number <= 255; ++number) {
        if (channels.is_open(number) && channels[number].path == host_path)
            return true;
    }
    return false;
}

std::vector<std::string> open_host_paths() {
    std::vector<std::string> paths;
    for (int number = 1; number <= 255; ++number) {
        if (channels.is_open(number))
            paths.push_back(channels[number].path);
    }
    return paths;
}

}  // namespace kelvane
