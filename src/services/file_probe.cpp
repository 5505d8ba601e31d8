// The size of a found file without opening it. See file_probe.h.
//
// A long listing asks for the size of thousands of files: one look at each
// directory entry, by the path the directory search already holds, costs a
// fraction of looking the name up again, opening, measuring and closing it.
#include "services/file_probe.h"

#include <string>

#include "services/channels.h"
#include "services/directory.h"
#include "services/failure.h"
#include "services/host.h"

namespace kelvane {

std::int64_t found_file_size(const std::string& name) {
    name_file(name);
    std::string path = found_file_path();
    if (path.empty())
        raise_error(ErrorNumber::illegal_function_call, "found_file_size");
    // Reading may share a file only with other readers. A listing reads
    // nothing on any channel while it asks for sizes, so a file open on one is
    // open for writing: the reply file itself.
    if (is_open_anywhere(path))
        raise_error(ErrorNumber::file_already_open, "open_file");
    return file_size_at(path);
}

std::int64_t file_size_at(const std::string& path) {
    std::int64_t size = 0;
    bool readable = false;
    int code = host_file_status(path, size, readable);
    if (code != 0)
        raise_error(host_error_number(code, true), "open_file");
    if (!readable) {
        int fd = -1;
        code = host_open_file(path, HostOpen::read, fd);
        if (code != 0)
            raise_error(host_error_number(code, true), "open_file");
        host_close(fd);
    }
    return size;
}

std::int64_t file_length_hint(const std::string& host_path) {
    std::int64_t size = 0;
    return host_file_length(host_path, size) == 0 ? size : -1;
}

}  // namespace kelvane
