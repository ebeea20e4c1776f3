// The operating system's calls the program needs, behind one interface: platform_posix.cpp
// on Linux, platform_windows.cpp on Windows; a port replaces that one file. Every path is
// UTF-8 text, whatever the system's own encoding. A step that may fail returns a result
// whose error's what is the system's text for the reason (code: the std::errc); the
// descriptors and streams below are the C library's, and fail as it does, with errno.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "util/result.h"

namespace util::platform {

// The failure of a call: the system's text for the errno value e, e as its std::errc.
inline error system_error(int e)
{
    error failed{std::strerror(e), ""};
    failed.code = error_code::of(static_cast<std::errc>(e));
    return failed;
}

// The std::errc of a call's failure (std::errc{} for another error).
inline std::errc errc_of(const error& e)
{
    return e.code.as<std::errc>();
}

// fopen with a UTF-8 path; the mode should hold "b", files are never translated.
FILE* open_file(const std::string& path, const char* mode);

// A file opened to read without waiting on a FIFO or a device: its descriptor, or -1
// with errno set.
int open_to_read(const std::string& path);
// True when fd is a regular file, with its size in size.
bool regular_file_size(int fd, uint64_t& size);
// read(): the bytes read, 0 at the end, -1 with errno set.
long read_some(int fd, void* data, std::size_t size);
void close_file(int fd);

// What a path names. stream: a device or a FIFO; link: a symbolic link (entry_kind only).
enum class file_kind { missing, regular, folder, stream, link, other };
// The kind, links followed (missing when nothing is there), or why the path could not
// be looked at.
result<file_kind> kind_of(const std::string& path);
// The same for the entry itself: a symbolic link is told as one.
result<file_kind> entry_kind(const std::string& path);

// What makes a file itself, whatever path or link reaches it: its device (volume) and its
// number there (inode, or Windows' file index).
struct file_identity {
    uint64_t device = 0, file = 0;
    bool operator==(const file_identity&) const = default;
};
// The identity of what path names, links followed; false when it cannot be looked at.
bool identity_of(const std::string& path, file_identity& id);
// The same for the file behind an open stream (standard output, say).
bool identity_of(FILE* stream, file_identity& id);

// The path with every symbolic link of its last component followed. Empty for the kernel's
// names of open files (/dev/stdout and the like), which are no place in a folder.
result<std::string> follow_links(const std::string& path);

// Creates path, which must not exist, for writing: the stream or null with errno set.
FILE* create_new_file(const std::string& path);
// Writes path whole, replacing any file there.
result<void> write_whole_file(const std::string& path, const void* data, std::size_t size);
// Puts what was written to the stream on the disk.
result<void> flush_to_disk(FILE* stream);
// Starts writing the bytes of stream from offset done to the disk without waiting for them,
// and moves done to the end. Does nothing where the system cannot.
void start_writeback(FILE* stream, uint64_t& done);
// Puts from in to's place in one step, replacing any file there.
result<void> replace_file(const std::string& from, const std::string& to);
// Puts the names in folder (a finished rename, say) on the disk, where that is needed.
void sync_folder(const std::string& folder);
// Puts every file written on the file system holding path on the disk.
void sync_file_system(const std::string& path);
// Removes a file. The *_now forms may be called in a signal handler: they neither
// allocate nor lock; remove_tree_now removes a folder and what it holds, eight folders
// deep at most.
result<void> remove_file(const std::string& path);
void remove_file_now(const char* path);
void remove_tree_now(const char* path);
// Creates a folder (std::errc::file_exists when something is there).
result<void> make_folder(const std::string& path);
// Creates a new private folder named prefix followed by six characters: its path.
result<std::string> make_unique_folder(const std::string& prefix);
// The names in folder, without "." and "..".
std::vector<std::string> names_in(const std::string& folder);
// Swaps the names of two folders in one step; false where the system cannot, which the
// caller then does in two.
bool exchange_names(const std::string& a, const std::string& b);

long process_id();
// True while the process with this id runs.
bool process_alive(long pid);

// Calls handler(exit status) once when the user or the system asks the process to stop:
// SIGINT, SIGTERM, SIGHUP and SIGPIPE on Linux (status 128 + the signal), Ctrl+C, Ctrl+Break
// and closing the console on Windows (130). Also makes a write beyond the file size limit
// fail (EFBIG) instead of ending the process. The handler may only use the *_now calls.
void on_stop_request(void (*handler)(int status));
// Ends the process at once with status, without running destructors or atexit functions.
[[noreturn]] void exit_now(int status);

// Called first in main: argv becomes the command line in UTF-8 (on Windows, from the wide
// command line, so that any file name arrives whole), and a program started from a console
// without standard error of its own writes its messages to that console.
void start_program(int& argc, char**& argv);

// True when the stream is a terminal (a console on Windows).
bool is_terminal(FILE* stream);
// True when the program was started with a console of its own, which closes when it ends
// (a console program double-clicked in Explorer on Windows), and reads and writes it;
// never on Linux.
bool console_of_its_own();
// Waits until a key is pressed in the program's console.
void wait_for_key();

// The desktop's folder of caches shared by its programs: $XDG_CACHE_HOME when that is an
// absolute path, else $HOME/.cache; empty when neither is, and on Windows, whose file
// manager keeps no such cache.
std::string desktop_cache_folder();
// Makes the stream carry bytes unchanged (standard output on Windows translates newlines).
void set_binary(FILE* stream);

// Asks for large pages under the whole 2 MiB pages of [start, start + size), which is
// touched once, page by page. A hint; nothing happens where the system has none.
void advise_huge_pages(void* start, std::size_t size);

} // namespace util::platform
