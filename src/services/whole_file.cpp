// Whole host files. See whole_file.h.
#include "services/whole_file.h"

#include "services/host.h"

namespace kelvane {

int read_host_file(const std::string& path, std::string& bytes) {
    int fd = 0;
    if (path != "-") {
        if (int code = host_open_file(path, HostOpen::read, fd))
            return code;
    }
    std::string block(64 * 1024, '\0');
    int code = 0;
    for (;;) {
        std::size_t got = 0;
        code = host_read(fd, block.data(), block.size(), got);
        if (code != 0 || got == 0)
            break;
        bytes.append(block, 0, got);
    }
    if (fd != 0)
        host_close(fd);
    return code;
}

}  // namespace kelvane
