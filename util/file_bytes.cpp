#include "util/file_bytes.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "util/platform.h"

namespace {

struct fd_closer {
    int fd;
    ~fd_closer() { util::platform::close_file(fd); }
};

file_read_status fail(file_read_status status, std::string* why, std::string text)
{
    if (why)
        *why = std::move(text);
    return status;
}

} // namespace

file_read_status read_regular_file(const std::string& path, uint64_t max_size, std::vector<uint8_t>& bytes,
                                   std::string* why)
{
    bytes.clear();
    int fd = util::platform::open_to_read(path);
    if (fd < 0) {
        int error = errno;
        return fail(error == ENOENT ? file_read_status::missing : file_read_status::cannot_open, why,
                    std::strerror(error));
    }
    fd_closer closer{fd};
    uint64_t size = 0;
    if (!util::platform::regular_file_size(fd, size))
        return fail(file_read_status::not_regular, why, "not a regular file");
    if (size > max_size)
        return fail(file_read_status::too_big, why,
                    std::to_string(size) + " bytes, more than " + std::to_string(max_size));
    try {
        bytes.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        return fail(file_read_status::out_of_memory, why, "out of memory");
    }
    // The size was measured; a file that shrinks meanwhile is a failed read, one that grows
    // is read as it was measured.
    size_t done = 0;
    while (done < bytes.size()) {
        const long n = util::platform::read_some(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            bytes.clear();
            return fail(file_read_status::cannot_read, why, "the file cannot be read");
        }
        done += static_cast<size_t>(n);
    }
    return file_read_status::ok;
}
