// The BBS's import file. See import_side.h.
#include "adapter/import_side.h"

#include <cstdint>
#include <cstring>

#include "adapter/kelvane_run.h"
#include "adapter/request.h"
#include "services/host.h"

namespace kelvane {

namespace {

// The most a message over the channel may hold: the longest reply and room
// for its header and the /EX marks.
constexpr std::uint32_t max_message = 2 * max_reply;

int append(const std::string& path, const std::string& message) {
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
        return append(side.path, message);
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
        std::int32_t outcome = is_message_from_mod(message) ? append(path, message) : EINVAL;
        if (head[0] == 'R')
            replied = true;
        if (host_send(channel, std::string_view(reinterpret_cast<const char*>(&outcome),
                                                sizeof outcome)) != 0)
            break;
    }
    if (!replied && !fallback.empty())
        append(path, fallback);
}

}  // namespace kelvane
