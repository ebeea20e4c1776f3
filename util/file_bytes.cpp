#include "util/file_bytes.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "util/platform.h"

namespace util {

namespace {

struct fd_closer {
    int fd;
    ~fd_closer() { util::platform::close_file(fd); }
};

util::error fail(file_read_failure reason, std::string text)
{
    util::error e{"Can't read", std::move(text)};
    e.code = util::error_code::of(reason);
    return e;
}

} // namespace

util::result<std::vector<uint8_t>> read_regular_file(const std::string& path, uint64_t max_size)
{
    int fd = util::platform::open_to_read(path);
    if (fd < 0) {
        int error = errno;
        return fail(error == ENOENT ? file_read_failure::missing : file_read_failure::cannot_open,
                    std::strerror(error));
    }
    fd_closer closer{fd};
    uint64_t size = 0;
    if (!util::platform::regular_file_size(fd, size))
        return fail(file_read_failure::not_regular, "not a regular file");
    if (size > max_size)
        return fail(file_read_failure::too_big, std::to_string(size) + " bytes, more than " + std::to_string(max_size));
    std::vector<uint8_t> bytes;
    try {
        bytes.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        return util::out_of_memory("Can't read");
    }
    // The size was measured; a file that shrinks meanwhile is a failed read, one that grows
    // is read as it was measured.
    size_t done = 0;
    while (done < bytes.size()) {
        const long n = util::platform::read_some(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return fail(file_read_failure::cannot_read, "the file cannot be read");
        done += static_cast<size_t>(n);
    }
    return bytes;
}

} // namespace util
