// Files read outside the channels. See file_reader.h.
#include "services/file_reader.h"

#include "services/directory.h"
#include "services/failure.h"
#include "services/host.h"

namespace kelvane {

FileReader::~FileReader() {
    close();
}

void FileReader::open_listed(const std::string& host_path) {
    // The reader may be used again: a file still open is closed first, or its descriptor would be
    // lost when fd_ is overwritten.
    close();
    int code = host_open_known_file(host_path, fd_, size_);
    if (code != 0)
        raise_error(host_error_number(code, true), "open_file");
}

std::size_t FileReader::read(char* buffer, std::size_t size) {
    std::size_t got = 0;
    int code = host_read(fd_, buffer, size, got);
    if (code != 0)
        raise_error(host_error_number(code, true), "read_block");
    return got;
}

void FileReader::close() {
    if (fd_ >= 0)
        host_close(fd_);
    // Back at -1, a second close, such as the destructor's, cannot close a number since given to
    // another file.
    fd_ = -1;
    size_ = 0;
}

}  // namespace kelvane
