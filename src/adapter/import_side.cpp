// The BBS's import file. See import_side.h.
#include "adapter/import_side.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "adapter/files.h"
#include "adapter/kelvane_run.h"
#include "adapter/request.h"
#include "services/clock.h"
#include "services/host.h"
#include "services/text.h"

namespace kelvane {

namespace {

// The most a message over the channel may hold: the longest reply and room
// for its header and the /EX marks.
constexpr std::uint32_t max_message = 2 * max_reply;

// What the import side remembers of the notices it sent: lines "DATE KEY",
// today's only, in a hidden file beside the import file (the directory of
// the BBS's own user, the one place the import side writes to anyway; the
// spool directory may be the very thing that cannot be written).
std::string memory_path(const std::string& import_path) {
    std::size_t slash = import_path.rfind('/');
    std::string directory = slash == std::string::npos ? "." : import_path.substr(0, slash);
    return directory + "/.kelvane-fbb-notices";
}

std::string notice_key(std::string_view message) {
    std::uint64_t hash = text_hash(message);
    char key[17];
    std::snprintf(key, sizeof key, "%016llx", static_cast<unsigned long long>(hash));
    return key;
}

// Whether the notice is due: not sent yet today, as far as the memory
// tells. A memory that cannot be kept lets every notice through: better a
// notice too many than a problem nobody hears of.
bool notice_due(const std::string& import_path, const std::string& message) {
    const HostTime now = host_local_time();
    const std::string today = day_text(now);
    const std::string line = today + " " + notice_key(message) + "\n";
    const std::string path = memory_path(import_path);
    std::string memory;
    bool cut = false;
    read_own_file(path, 1 << 16, memory, cut);
    std::string kept;
    for (std::size_t at = 0; at < memory.size();) {
        std::size_t end = memory.find('\n', at);
        std::string entry = memory.substr(at, end == std::string::npos ? end : end + 1 - at);
        at = end == std::string::npos ? memory.size() : end + 1;
        if (entry == line)
            return false;
        if (entry.rfind(today, 0) == 0)
            kept += entry;
    }
    kept += line;
    const std::string temporary = path + "." + host_random_text(12);
    int fd = -1;
    if (host_create_new_file(temporary, fd) != 0)
        return true;
    bool written = host_write(fd, kept) == 0;
    written = host_close(fd) == 0 && written;
    if (!written || host_rename(temporary, path) != 0)
        host_remove_file(temporary);
    return true;
}

// Appends a message whole or not at all; a notice only when it is due.
int append(const std::string& path, ImportKind kind, const std::string& message) {
    if (kind == ImportKind::notice && !notice_due(path, message))
        return 0;
    return host_append_whole(path, message);
}

}  // namespace

bool is_message_from_mod(std::string_view bytes) {
    if (bytes.size() < 5 || bytes.substr(bytes.size() - 4) != "/EX\n")
        return false;
    std::size_t first_end = bytes.find('\n');
    std::string_view header = bytes.substr(0, first_end);
    if (header.substr(0, 3) != "SP " || header.size() < 9 ||
        header.substr(header.size() - 6) != " < MOD")
        return false;
    // Every line after the header up to the last: none may end the message.
    std::string_view body = bytes.substr(first_end + 1, bytes.size() - 4 - (first_end + 1));
    while (!body.empty()) {
        std::size_t end = body.find('\n');
        if (starts_with_end_mark(body.substr(0, end)))
            return false;
        body = end == std::string_view::npos ? std::string_view() : body.substr(end + 1);
    }
    return true;
}

int add_to_import(const ImportSide& side, ImportKind kind, const std::string& message) {
    if (side.channel < 0)
        return append(side.path, kind, message);
    char head[5];
    head[0] = kind == ImportKind::reply ? 'R' : 'N';
    const auto length = static_cast<std::uint32_t>(message.size());
    std::memcpy(head + 1, &length, sizeof length);
    if (message.size() > max_message)
        return EFBIG;
    if (int code = host_send(side.channel, std::string_view(head, sizeof head)))
        return code;
    if (int code = host_send(side.channel, message))
        return code;
    std::int32_t outcome = 0;
    if (int code = host_receive(side.channel, reinterpret_cast<char*>(&outcome), sizeof outcome))
        return code;
    return static_cast<int>(outcome);
}

void take_import_messages(int channel, const std::string& path, const std::string& fallback) {
    bool replied = false;
    for (;;) {
        char head[5];
        if (host_receive(channel, head, sizeof head) != 0)
            break;
        std::uint32_t length = 0;
        std::memcpy(&length, head + 1, sizeof length);
        if (length > max_message || (head[0] != 'R' && head[0] != 'N'))
            break;
        std::string message(length, '\0');
        if (host_receive(channel, message.data(), message.size()) != 0)
            break;
        // Only what the adapter itself writes; anything else is dropped.
        const ImportKind kind = head[0] == 'R' ? ImportKind::reply : ImportKind::notice;
        std::int32_t outcome = is_message_from_mod(message) ? append(path, kind, message) : EINVAL;
        if (head[0] == 'R')
            replied = true;
        if (host_send(channel, std::string_view(reinterpret_cast<const char*>(&outcome),
                                                sizeof outcome)) != 0)
            break;
    }
    if (!replied && !fallback.empty())
        append(path, ImportKind::reply, fallback);
}

}  // namespace kelvane
