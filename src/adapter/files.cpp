// Whole files as the adapter reads them. See files.h.
#include "adapter/files.h"

#include <cstring>

#include "services/host.h"
#include "services/whole_file.h"

namespace kelvane {

namespace {

// Reads the open file to its end or to `limit` bytes, and closes it.
int read_descriptor(int fd, std::size_t limit, std::string& bytes, bool& cut) {
    int code = read_to_end(fd, limit, bytes, cut);
    host_close(fd);
    return code;
}

}  // namespace

int read_whole_file(const std::string& path, std::size_t limit, std::string& bytes, bool& cut) {
    bytes.clear();
    cut = false;
    int fd = -1;
    if (int code = host_open_file(path, HostOpen::read, fd))
        return code;
    return read_descriptor(fd, limit, bytes, cut);
}

int read_own_file(const std::string& path, std::size_t limit, std::string& bytes, bool& cut) {
    bytes.clear();
    cut = false;
    int fd = -1;
    if (int code = host_open_own_file(path, fd))
        return code;
    return read_descriptor(fd, limit, bytes, cut);
}

std::string error_text(int code) {
    return std::strerror(code);
}

std::string path_in(const std::string& directory, const std::string& name) {
    if (!name.empty() && name.front() == '/')
        return name;
    // An empty directory gets no slash, which would turn a relative name into an absolute one.
    if (directory.empty() || directory.back() == '/')
        return directory + name;
    return directory + "/" + name;
}

}  // namespace kelvane
