// A file read in large blocks straight from the host, outside the numbered
// channels, so that the worker threads of a search may each read a file of
// their own while the program's thread writes the reply. It fails as the
// channels fail on the same host file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelvane {

class FileReader {
  public:
    FileReader() = default;
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;
    ~FileReader();  // closes the file

    // Opens a file that the directory search showed to be a regular file, as
    // open_file does in binary mode, and takes its size: 53 it does not exist
    // (any more); 75 access denied or not a regular file; 67 too many open
    // files; 57 an input/output error.
    void open_listed(const std::string& host_path);

    // The size taken by open_listed.
    std::int64_t size() const { return size_; }

    // Up to `size` bytes from the position, as read_block reads them; 0 at
    // the end of the file. 57 an input/output error.
    std::size_t read(char* buffer, std::size_t size);

    // Closes the file; nothing when none is open. A file read only cannot
    // fail to close.
    void close();

  private:
    int fd_ = -1;
    std::int64_t size_ = 0;
};

}  // namespace kelvane
