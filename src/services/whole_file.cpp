// Whole host files. See whole_file.h.
#include "services/whole_file.h"

#include <limits>

#include "services/host.h"

namespace kelvane {

int read_host_file(const std::string& path, std::string& bytes) {
    int fd = 0;
    if (path != "-") {
        if (int code = host_open_file(path, HostOpen::read, fd))
            return code;
    }
    bool cut = false;
    // No file reaches the largest size_t, so `cut` stays false here and nobody has to look at it.
    int code = read_to_end(fd, std::numeric_limits<std::size_t>::max(), bytes, cut);
    if (fd != 0)
        host_close(fd);
    return code;
}

int read_to_end(int fd, std::size_t limit, std::string& bytes, bool& cut) {
    std::string block(64 * 1024, '\0');
    for (;;) {
        std::size_t got = 0;
        if (int code = host_read(fd, block.data(), block.size(), got))
            return code;
        if (got == 0)
            return 0;
        // `limit` counts what `bytes` held before the call too: with limit 10 and 4 bytes there, a
        // block of 8 gives 6 and sets `cut`. A block that just fits returns nothing yet; the next
        // read tells the end from more.
        std::size_t room = limit - bytes.size();
        if (got > room) {
            bytes.append(block, 0, room);
            cut = true;
            return 0;
        }
        bytes.append(block, 0, got);
    }
}

}  // namespace kelvane
