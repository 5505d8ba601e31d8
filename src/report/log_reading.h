// The request logs as kelvane-report reads them: the current log, the ones
// logrotate moved aside (REQUEST.LOG.1) and the ones it compressed
// (REQUEST.LOG.2.gz), told apart by their content, not their names.
#pragma once

#include <string>
#include <string_view>

namespace kelvane {

// True when the bytes begin as a gzip file does.
bool is_gzip(std::string_view bytes);

// The bytes of a gzip file unpacked, its members one after another; false,
// with `problem` saying why, for a file that is damaged or cut short.
bool gunzip(std::string_view packed, std::string& bytes, std::string& problem);

// The text of the log file at the host path `path`, unpacked when it is
// gzip; false, with `problem` saying why, when it cannot be read.
bool read_log_file(const std::string& path, std::string& text, std::string& problem);

}  // namespace kelvane
