// Reading a whole file that a hostile user may have replaced by a FIFO, a device or a huge file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The outcome of read_regular_file: the bytes, or why there are none.
enum class file_read_status { ok, missing, cannot_open, not_regular, too_big, out_of_memory, cannot_read };

// Reads the regular file at path whole. The file is opened without blocking, so a FIFO
// or a device never stalls the caller, and it must be a regular file by fstat; a file
// above max_size bytes is refused before anything is allocated for it. On failure,
// *why (when given) holds the reason as the second line of a message: the system's
// text for a failed open, or one such as "not a regular file".
file_read_status read_regular_file(const std::string& path, uint64_t max_size, std::vector<uint8_t>& bytes,
                                   std::string* why = nullptr);
