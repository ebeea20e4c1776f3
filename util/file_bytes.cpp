#include "util/file_bytes.h"

#include <cerrno>
#include <algorithm>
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

namespace {

// The regular file at path opened without blocking, and its size; fd is -1 on a failure.
util::result<void> open_regular(const std::string& path, int& fd, uint64_t& size)
{
    fd = util::platform::open_to_read(path);
    if (fd < 0) {
        int error = errno;
        return fail(error == ENOENT ? file_read_failure::missing : file_read_failure::cannot_open,
                    std::strerror(error));
    }
    if (!util::platform::regular_file_size(fd, size))
        return fail(file_read_failure::not_regular, "not a regular file");
    return {};
}

// Reads bytes.size() bytes from fd into bytes.
util::result<void> read_all(int fd, std::vector<uint8_t>& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const long n = util::platform::read_some(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return fail(file_read_failure::cannot_read, "the file cannot be read");
        done += static_cast<size_t>(n);
    }
    return {};
}

} // namespace

util::result<std::vector<uint8_t>> read_file_start(const std::string& path, size_t count)
{
    int fd = -1;
    uint64_t size = 0;
    util::result<void> opened = open_regular(path, fd, size);
    fd_closer closer{fd};
    if (!opened)
        return opened.err();
    std::vector<uint8_t> bytes(static_cast<size_t>(std::min<uint64_t>(size, count)));
    TRY(read_all(fd, bytes));
    return bytes;
}

util::result<std::vector<uint8_t>> read_regular_file(const std::string& path, uint64_t max_size)
{
    int fd = -1;
    uint64_t size = 0;
    util::result<void> opened = open_regular(path, fd, size);
    fd_closer closer{fd};
    if (!opened)
        return opened.err();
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
    TRY(read_all(fd, bytes));
    return bytes;
}

} // namespace util
