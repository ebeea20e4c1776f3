#include "util/safe_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace util {

namespace {

// Temporaries the signal handler removes: fixed storage, so the handler needs neither
// locks nor allocation. A slot is in use while its flag is set.
constexpr int max_open = 16;
char slot_paths[max_open][PATH_MAX];
bool slot_is_folder[max_open];
std::atomic<bool> slot_used[max_open];
std::mutex slot_mutex;

// The layout getdents64 fills in.
struct directory_entry {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
};

// The path must be shorter than PATH_MAX (the caller checks).
int claim_slot(const std::string& path, bool folder = false)
{
    std::lock_guard lock(slot_mutex);
    for (int i = 0; i < max_open; ++i)
        if (!slot_used[i].load(std::memory_order_relaxed)) {
            std::memcpy(slot_paths[i], path.c_str(), path.size() + 1);
            slot_is_folder[i] = folder;
            slot_used[i].store(true, std::memory_order_release);
            return i;
        }
    return -1;
}

// Removes the folder at path and everything in it with calls a signal handler may make:
// no allocation, no locks, fixed buffers; folders nested deeper than a written folder
// ever is are left.
void remove_tree_in_handler(const char* path, int depth)
{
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
            remove_tree_in_handler(inner, depth + 1);
        }
    }
    ::close(dir);
    rmdir(path);
}

void release_slot(int slot)
{
    if (slot >= 0)
        slot_used[slot].store(false, std::memory_order_release);
}

extern "C" void remove_temporaries_and_exit(int signal)
{
    for (int i = 0; i < max_open; ++i)
        if (slot_used[i].load(std::memory_order_acquire)) {
            if (slot_is_folder[i])
                remove_tree_in_handler(slot_paths[i], 0);
            else
                unlink(slot_paths[i]);
        }
    _exit(128 + signal);
}

std::string errno_text(int error)
{
    return std::strerror(error);
}

std::string folder_of(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool kernel_link(const std::string& path)
{
    return path.compare(0, 6, "/proc/") == 0 || path.compare(0, 8, "/dev/fd/") == 0;
}

// The path with every symbolic link of its last component followed, however dangling
// the last link is (a missing target is written like a missing path). Empty for links
// into the kernel's view of open files (/dev/stdout and the like), which name a file
// descriptor rather than a place in a folder.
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
            return error{errno_text(errno), ""};
        link.resize(static_cast<std::size_t>(n));
        at = !link.empty() && link[0] == '/' ? link : folder_of(at) + "/" + link;
    }
    return error{errno_text(ELOOP), ""};
}

bool process_alive(long pid)
{
    return pid > 0 && pid <= INT_MAX && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// Temporaries of this target named after a process that has ended; folders whole.
void remove_stale(const std::string& folder, const std::string& prefix)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return;
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        char* end = nullptr;
        const long pid = std::strtol(name.c_str() + prefix.size(), &end, 10);
        if (end == name.c_str() + prefix.size() || (*end != '\0' && *end != '.'))
            continue;
        if (pid == getpid() || process_alive(pid))
            continue;
        std::error_code ec;
        std::filesystem::remove_all(folder + "/" + name, ec);
    }
    closedir(dir);
}

std::atomic<unsigned> temporaries_made{0};

} // namespace

std::string temporary_prefix(const std::string& base_name)
{
    // Within the usual 255-byte limit on names, whatever the target's length.
    std::string prefix = ".";
    prefix.append(base_name, 0, 200);
    prefix.append(".tarnmap-tmp-");
    return prefix;
}

void install_output_signal_handlers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = remove_temporaries_and_exit;
        sigemptyset(&action.sa_mask);
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
            sigaddset(&action.sa_mask, s);
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
            sigaction(s, &action, nullptr);
        signal(SIGXFSZ, SIG_IGN);
    });
}

error output_file::failure(const std::string& reason) const
{
    if (standard_output_)
        return error{"Can't write to standard output: " + reason, ""};
    return error{"Can't save " + path_ + ": " + reason, ""};
}

result<std::unique_ptr<output_file>> output_file::open(const std::string& path)
{
    install_output_signal_handlers();
    std::unique_ptr<output_file> out(new output_file);
    out->path_ = path;
    if (path == "-") {
        out->standard_output_ = true;
        out->target_ = path;
        out->stream_ = stdout;
        return out;
    }
    if (path.empty())
        return out->failure(errno_text(ENOENT));

    result<std::string> target = follow_links(path);
    if (!target)
        return out->failure(target.err().what);
    out->target_ = target->empty() ? path : *target;

    struct stat st;
    if (stat(out->target_.c_str(), &st) == 0) {
        if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || target->empty()) {
            // A device or a pipe is the destination itself: nothing to replace.
            out->stream_ = std::fopen(out->target_.c_str(), "wb");
            if (!out->stream_)
                return out->failure(errno_text(errno));
            return out;
        }
        if (S_ISDIR(st.st_mode))
            return out->failure(errno_text(EISDIR));
        if (!S_ISREG(st.st_mode))
            return out->failure("not a regular file, a character device or a FIFO");
    } else if (errno != ENOENT) {
        return out->failure(errno_text(errno));
    }

    const std::string folder = folder_of(out->target_);
    const std::string prefix = temporary_prefix(base_of(out->target_));
    remove_stale(folder, prefix);
    // Beside the target, so that the rename stays on one file system and swaps the older
    // file for the new one in a single step. The process id tells later runs whether the
    // owner is gone; the count keeps two outputs of one process apart.
    const std::string temporary = folder + "/" + prefix + std::to_string(getpid()) + "." +
                                  std::to_string(temporaries_made.fetch_add(1));
    if (temporary.size() >= PATH_MAX)
        return out->failure(errno_text(ENAMETOOLONG));
    // Claimed before the file exists, so that a signal in between cannot leave it behind.
    out->slot_ = claim_slot(temporary);
    if (out->slot_ < 0)
        return out->failure("too many outputs open at once");
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int e = errno;
        release_slot(out->slot_);
        out->slot_ = -1;
        return out->failure(errno_text(e));
    }
    out->temporary_ = temporary;
    out->stream_ = fdopen(fd, "wb");
    if (!out->stream_) {
        const int e = errno;
        close(fd);
        out->discard();
        return out->failure(errno_text(e));
    }
    return out;
}

void output_file::discard()
{
    if (stream_ && !standard_output_)
        std::fclose(stream_);
    stream_ = nullptr;
    if (!temporary_.empty())
        unlink(temporary_.c_str());
    release_slot(slot_);
    slot_ = -1;
    temporary_.clear();
}

output_file::~output_file()
{
    discard();
}

result<void> output_file::commit()
{
    if (!stream_)
        return failure("the output is closed");
    int e = 0;
    if (std::fflush(stream_) != 0 || std::ferror(stream_))
        e = errno ? errno : EIO;
    // Only a file that is wholly on the disk may take the older one's place.
    if (e == 0 && replaces() && fsync(fileno(stream_)) != 0)
        e = errno;
    if (standard_output_) {
        stream_ = nullptr;
    } else {
        if (std::fclose(stream_) != 0 && e == 0)
            e = errno;
        stream_ = nullptr;
    }
    if (e == 0 && replaces() && std::rename(temporary_.c_str(), target_.c_str()) != 0)
        e = errno;
    if (e != 0) {
        discard();
        return failure(errno_text(e));
    }
    if (replaces()) {
        // The rename itself reaches the disk with the folder.
        const int dir = ::open(folder_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            fsync(dir);
            close(dir);
        }
        release_slot(slot_);
        slot_ = -1;
        temporary_.clear();
    }
    return {};
}

result<std::unique_ptr<output_folder>> output_folder::make(const std::string& target, bool remove_on_signal)
{
    std::unique_ptr<output_folder> out(new output_folder);
    out->target_ = target;
    struct stat st;
    if (lstat(target.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode))
            return error{"it is a symbolic link; name the folder it leads to", ""};
        if (!S_ISDIR(st.st_mode))
            return error{"it exists and is not a folder", ""};
    } else if (errno != ENOENT) {
        return error{errno_text(errno), ""};
    }
    const std::string folder = folder_of(target);
    const std::string prefix = temporary_prefix(base_of(target));
    remove_stale(folder, prefix);
    const std::string temporary = folder + "/" + prefix + std::to_string(getpid()) + "." +
                                  std::to_string(temporaries_made.fetch_add(1));
    if (temporary.size() >= PATH_MAX)
        return error{errno_text(ENAMETOOLONG), ""};
    if (remove_on_signal) {
        out->slot_ = claim_slot(temporary, true);
        if (out->slot_ < 0)
            return error{"more than 16 outputs are open at once", ""};
    }
    if (::mkdir(temporary.c_str(), 0777) != 0) {
        const int e = errno;
        release_slot(out->slot_);
        out->slot_ = -1;
        return error{errno_text(e), ""};
    }
    out->temporary_ = temporary;
    return out;
}

void output_folder::discard()
{
    if (!temporary_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(temporary_, ec);
    }
    release_slot(slot_);
    slot_ = -1;
    temporary_.clear();
}

output_folder::~output_folder()
{
    discard();
}

result<void> output_folder::commit()
{
    if (temporary_.empty())
        return error{"the folder is gone", ""};
    struct stat st;
    if (lstat(target_.c_str(), &st) != 0) {
        if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
            const int e = errno;
            discard();
            return error{errno_text(e), ""};
        }
    } else if (renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) != 0) {
        // No swap here: move the older one aside, then the new one in.
        const std::string old = temporary_ + "-old";
        if (std::rename(target_.c_str(), old.c_str()) != 0) {
            const int e = errno;
            discard();
            return error{errno_text(e), ""};
        }
        if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
            const int e = errno;
            std::rename(old.c_str(), target_.c_str());
            discard();
            return error{errno_text(e), ""};
        }
        std::error_code ec;
        std::filesystem::remove_all(old, ec);
        release_slot(slot_);
        slot_ = -1;
        temporary_.clear();
        return {};
    }
    // The older folder, if any, now sits under the temporary name.
    discard();
    return {};
}

} // namespace util
