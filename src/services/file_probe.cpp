// The size of a file without opening it. See file_probe.h.
//
// A long listing asks for the size of thousands of files; one look at each
// directory entry costs a third of opening, measuring and closing it.
#include "services/file_probe.h"

#include "services/channels.h"
#include "services/directory.h"
#include "services/failure.h"
#include "services/host.h"

namespace kelvane {

std::int64_t probe_file_size(const std::string& name) {
    if (name.empty())
        raise_error(52, "open_file");
    HostFile file = resolve_file(name, "open_file");
    if (file.kind == HostKind::missing)
        raise_error(53, "open_file");
    if (file.kind == HostKind::directory || file.kind == HostKind::other)
        raise_error(75, "open_file");
    // Reading may share a file only with other readers. A listing reads
    // nothing on any channel while it asks for sizes, so a file open on one is
    // open for writing: the reply file itself.
    if (is_open_anywhere(file.path))
        raise_error(55, "open_file");
    std::int64_t size = 0;
    bool readable = false;
    int code = host_file_status(file.path, size, readable);
    if (code != 0)
        raise_error(host_error_number(code, true), "open_file");
    if (!readable) {
        int fd = -1;
        code = host_open_file(file.path, HostOpen::read, fd);
        if (code != 0)
            raise_error(host_error_number(code, true), "open_file");
        host_close(fd);
    }
    return size;
}

}  // namespace kelvane
