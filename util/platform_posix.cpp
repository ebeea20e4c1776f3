// util/platform.h on Linux: paths are the system's own bytes.
#include "util/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace util::platform {

namespace {

std::string folder_of(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool kernel_link(const std::string& path)
{
    return path.compare(0, 6, "/proc/") == 0 || path.compare(0, 8, "/dev/fd/") == 0;
}

void (*stop_handler)(int) = nullptr;

extern "C" void on_signal(int signal)
{
    stop_handler(128 + signal);
}

} // namespace

FILE* open_file(const std::string& path, const char* mode)
{
    return std::fopen(path.c_str(), mode);
}

int open_to_read(const std::string& path)
{
    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
    return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}

bool regular_file_size(int fd, uint64_t& size)
{
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0)
        return false;
    size = static_cast<uint64_t>(info.st_size);
    return true;
}

long read_some(int fd, void* data, std::size_t size)
{
    for (;;) {
        const ssize_t n = ::read(fd, data, size);
        if (n >= 0 || errno != EINTR)
            return static_cast<long>(n);
    }
}

void close_file(int fd)
{
    ::close(fd);
}

namespace {

result<file_kind> kind_from(int looked, const struct stat& st)
{
    if (looked != 0) {
        if (errno == ENOENT)
            return file_kind::missing;
        return system_error(errno);
    }
    if (S_ISLNK(st.st_mode))
        return file_kind::link;
    if (S_ISREG(st.st_mode))
        return file_kind::regular;
    if (S_ISDIR(st.st_mode))
        return file_kind::folder;
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))
        return file_kind::stream;
    return file_kind::other;
}

// The layout getdents64 fills in.
struct directory_entry {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
};

void remove_tree_at(const char* path, int depth)
{
#ifdef __EMSCRIPTEN__
    // The browser build has neither signals to clean up after nor getdents64.
    (void)path;
    (void)depth;
#else
    const int dir = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0)
        return;
    alignas(8) char entries[4096];
    for (;;) {
        const long n = syscall(SYS_getdents64, dir, entries, sizeof entries);
        if (n <= 0)
            break;
        for (long at = 0; at < n;) {
            const auto* e = reinterpret_cast<const directory_entry*>(entries + at);
            at += e->d_reclen;
            const char* name = e->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            if (unlinkat(dir, name, 0) == 0 || errno != EISDIR || depth >= 8)
                continue;
            char inner[PATH_MAX];
            const size_t a = std::strlen(path), b = std::strlen(name);
            if (a + 1 + b >= sizeof inner)
                continue;
            std::memcpy(inner, path, a);
            inner[a] = '/';
            std::memcpy(inner + a + 1, name, b + 1);
            remove_tree_at(inner, depth + 1);
        }
    }
    ::close(dir);
    rmdir(path);
#endif
}

} // namespace

result<file_kind> kind_of(const std::string& path)
{
    struct stat st;
    const int looked = stat(path.c_str(), &st);
    return kind_from(looked, st);
}

result<file_kind> entry_kind(const std::string& path)
{
    struct stat st;
    const int looked = lstat(path.c_str(), &st);
    return kind_from(looked, st);
}

bool identity_of(const std::string& path, file_identity& id)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    id = file_identity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    return true;
}

bool identity_of(FILE* stream, file_identity& id)
{
    struct stat st;
    if (fstat(fileno(stream), &st) != 0)
        return false;
    id = file_identity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    return true;
}

result<std::string> follow_links(const std::string& path)
{
    std::string at = path;
    for (int hops = 0; hops < 40; ++hops) {
        if (kernel_link(at))
            return std::string();
        struct stat st;
        if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return at;
        std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
        const ssize_t n = readlink(at.c_str(), link.data(), link.size());
        if (n < 0)
            return error{std::strerror(errno), ""};
        link.resize(static_cast<std::size_t>(n));
        at = !link.empty() && link[0] == '/' ? link : folder_of(at) + "/" + link;
    }
    return error{std::strerror(ELOOP), ""};
}

FILE* create_new_file(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    FILE* stream = fdopen(fd, "wb");
    if (!stream) {
        const int e = errno;
        ::close(fd);
        ::unlink(path.c_str());
        errno = e;
    }
    return stream;
}

result<void> write_whole_file(const std::string& path, const void* data, std::size_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return system_error(errno);
    const char* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int e = errno;
            ::close(fd);
            return system_error(e);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0)
        return system_error(errno);
    return {};
}

result<void> flush_to_disk(FILE* stream)
{
    if (fsync(fileno(stream)) != 0)
        return system_error(errno);
    return {};
}

void start_writeback(FILE* stream, uint64_t& done)
{
    const int fd = fileno(stream);
    const off_t end = lseek(fd, 0, SEEK_CUR);
    if (end > 0 && static_cast<uint64_t>(end) > done) {
        sync_file_range(fd, static_cast<off_t>(done), end - static_cast<off_t>(done), SYNC_FILE_RANGE_WRITE);
        done = static_cast<uint64_t>(end);
    }
}

result<void> replace_file(const std::string& from, const std::string& to)
{
    if (std::rename(from.c_str(), to.c_str()) != 0)
        return system_error(errno);
    return {};
}

void sync_folder(const std::string& folder)
{
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        ::close(dir);
    }
}

void sync_file_system(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::syncfs(fd);
        ::close(fd);
    }
}

result<void> remove_file(const std::string& path)
{
    if (::unlink(path.c_str()) != 0)
        return system_error(errno);
    return {};
}

void remove_file_now(const char* path)
{
    ::unlink(path);
}

void remove_tree_now(const char* path)
{
    remove_tree_at(path, 0);
}

result<void> make_folder(const std::string& path)
{
    if (::mkdir(path.c_str(), 0777) != 0)
        return system_error(errno);
    return {};
}

result<std::string> make_unique_folder(const std::string& prefix)
{
    std::string pattern = prefix + "XXXXXX";
    if (!mkdtemp(pattern.data()))
        return system_error(errno);
    // mkdtemp keeps the folder private; it gets the mode mkdir would give it.
    const mode_t mask = umask(0);
    umask(mask);
    ::chmod(pattern.c_str(), 0777 & ~mask);
    return pattern;
}

std::vector<std::string> names_in(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return names;
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(dir);
    return names;
}

bool exchange_names(const std::string& a, const std::string& b)
{
#ifdef __EMSCRIPTEN__
    // No swap of two names there: callers move the older one aside instead.
    (void)a;
    (void)b;
    return false;
#else
    return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
#endif
}

long process_id()
{
    return static_cast<long>(getpid());
}

bool process_alive(long pid)
{
    return pid > 0 && pid <= INT_MAX && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

void on_stop_request(void (*handler)(int status))
{
    stop_handler = handler;
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        sigaddset(&action.sa_mask, s);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        sigaction(s, &action, nullptr);
    signal(SIGXFSZ, SIG_IGN);
}

void exit_now(int status)
{
    _exit(status);
}

void start_program(int&, char**&) {}

bool is_terminal(FILE* stream)
{
    return isatty(fileno(stream)) != 0;
}

bool console_of_its_own()
{
    return false;
}

void wait_for_key() {}

std::string desktop_cache_folder()
{
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache && cache[0] == '/')
        return cache;
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.cache";
    return {};
}

void set_binary(FILE*) {}

void advise_huge_pages(void* start, std::size_t size)
{
    const uintptr_t page = uintptr_t{2} << 20;
    const uintptr_t begin = reinterpret_cast<uintptr_t>(start);
    const uintptr_t first = (begin + page - 1) & ~(page - 1);
    const uintptr_t last = (begin + size) & ~(page - 1);
    if (last > first)
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

} // namespace util::platform
