// Reading a whole file that a hostile user may have replaced by a FIFO, a device or a huge file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/result.h"

namespace util {

// Why read_regular_file found no bytes, as the code of its error (running out of memory
// is the error's kind instead).
enum class file_read_failure { none, missing, cannot_open, not_regular, too_big, cannot_read };

// Reads the regular file at path whole. The file is opened without blocking, so a FIFO
// or a device never stalls the caller, and it must be a regular file by fstat; a file
// above max_size bytes is refused before anything is allocated for it. The error's why
// is the reason as the second line of a message (the system's text for a failed open, or
// one such as "not a regular file"), its code the file_read_failure.
util::result<std::vector<uint8_t>> read_regular_file(const std::string& path, uint64_t max_size);

// At most the first count bytes of the regular file at path, opened as read_regular_file
// opens it (what a file is can be told from its start, whatever its size); fewer when the
// file is shorter. The errors are read_regular_file's.
util::result<std::vector<uint8_t>> read_file_start(const std::string& path, size_t count);

// The file_read_failure of read_regular_file's error.
inline file_read_failure read_failure(const util::error& e)
{
    return e.code.as<file_read_failure>();
}

} // namespace util
