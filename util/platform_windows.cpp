// util/platform.h on Windows: UTF-8 paths become UTF-16 for the wide-character calls, so
// any folder name works whatever the system's code page.
#include "util/platform.h"

#include <windows.h>

#include <fcntl.h>
#include <conio.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cwchar>
#include <filesystem>

#include "util/path_text.h"

namespace util::platform {

namespace {

std::wstring widen(const std::string& text)
{
    if (text.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    // The system takes an extended-length path literally, "/" and all, and no name may hold
    // a "/": so the names joined to one with "/" are given the separator it needs.
    if (is_extended_length(text))
        std::replace(wide.begin(), wide.end(), L'/', L'\\');
    return wide;
}

std::string narrow(const wchar_t* wide)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1)
        return {};
    std::string text(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), n, nullptr, nullptr);
    text.resize(static_cast<std::size_t>(n - 1));
    return text;
}

int errno_of(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
        return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    default:
        return EIO;
    }
}

HANDLE handle_of(FILE* stream)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

void (*stop_handler)(int) = nullptr;

BOOL WINAPI on_console_event(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        stop_handler(130);
        return TRUE;
    default:
        return FALSE;
    }
}

std::atomic<unsigned> folders_made{0};

} // namespace

FILE* open_file(const std::string& path, const char* mode)
{
    return _wfopen(widen(path).c_str(), widen(mode).c_str());
}

int open_to_read(const std::string& path)
{
    // Backup semantics open folders too, so that a folder is told as "not a regular file".
    HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = errno_of(GetLastError());
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        errno = EMFILE;
    }
    return fd;
}

bool regular_file_size(int fd, uint64_t& size)
{
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    BY_HANDLE_FILE_INFORMATION info;
    if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return true;
}

long read_some(int fd, void* data, std::size_t size)
{
    const unsigned chunk = size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
    return _read(fd, data, chunk);
}

void close_file(int fd)
{
    _close(fd);
}

result<file_kind> kind_of(const std::string& path)
{
    const DWORD attributes = GetFileAttributesW(widen(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const int e = errno_of(GetLastError());
        if (e == ENOENT)
            return file_kind::missing;
        return system_error(e);
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return file_kind::folder;
    if (attributes & FILE_ATTRIBUTE_DEVICE)
        return file_kind::stream;
    return file_kind::regular;
}

result<file_kind> entry_kind(const std::string& path)
{
    const file_kind kind = TRY(kind_of(path));
    if (kind == file_kind::missing || kind == file_kind::other)
        return kind;
    const DWORD attributes = GetFileAttributesW(widen(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? file_kind::link
                                                                                                   : kind;
}

bool identity_of_handle(HANDLE h, file_identity& id)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info))
        return false;
    id = file_identity{info.dwVolumeSerialNumber,
                       (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    return true;
}

bool identity_of(const std::string& path, file_identity& id)
{
    // No access asked for, so that a file open elsewhere, even for writing, can be looked
    // at; backup semantics open folders too.
    HANDLE h = CreateFileW(widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const bool got = identity_of_handle(h, id);
    CloseHandle(h);
    return got;
}

bool identity_of(FILE* stream, file_identity& id)
{
    return identity_of_handle(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))), id);
}

result<std::string> follow_links(const std::string& path)
{
    // Links are rare on Windows and MoveFileExW replaces one as it would a file.
    return path;
}

FILE* create_new_file(const std::string& path)
{
    HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = errno_of(GetLastError());
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        DeleteFileW(widen(path).c_str());
        errno = EMFILE;
        return nullptr;
    }
    FILE* stream = _fdopen(fd, "wb");
    if (!stream) {
        const int e = errno;
        _close(fd);
        DeleteFileW(widen(path).c_str());
        errno = e;
    }
    return stream;
}

result<void> write_whole_file(const std::string& path, const void* data, std::size_t size)
{
    FILE* f = open_file(path, "wb");
    if (!f)
        return system_error(errno);
    errno = 0;
    const bool written = std::fwrite(data, 1, size, f) == size;
    int e = written ? 0 : (errno ? errno : EIO);
    if (std::fclose(f) != 0 && e == 0)
        e = errno ? errno : EIO;
    if (e != 0)
        return system_error(e);
    return {};
}

result<void> flush_to_disk(FILE* stream)
{
    if (!FlushFileBuffers(handle_of(stream)))
        return system_error(errno_of(GetLastError()));
    return {};
}

void start_writeback(FILE*, uint64_t&) {}

result<void> replace_file(const std::string& from, const std::string& to)
{
    if (MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return {};
    return system_error(errno_of(GetLastError()));
}

// MOVEFILE_WRITE_THROUGH already waits until the move is on the disk.
void sync_folder(const std::string&) {}

// Flushing a whole volume needs an administrator; each file was closed whole instead.
void sync_file_system(const std::string&) {}

result<void> remove_file(const std::string& path)
{
    if (DeleteFileW(widen(path).c_str()))
        return {};
    return system_error(errno_of(GetLastError()));
}

void remove_file_now(const char* path)
{
    // Fixed storage: the console handler thread may run while another thread allocates.
    static wchar_t wide[4096];
    if (MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, 4096) > 0)
        DeleteFileW(wide);
}

void remove_tree_now(const char* path)
{
    // The console handler runs on a thread of its own while the others go on, so it may
    // allocate as any thread does.
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(std::u8string(path, path + std::strlen(path))), ec);
}

result<void> make_folder(const std::string& path)
{
    if (CreateDirectoryW(widen(path).c_str(), nullptr))
        return {};
    return system_error(errno_of(GetLastError()));
}

result<std::string> make_unique_folder(const std::string& prefix)
{
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 1000; ++attempt) {
        uint64_t n = (static_cast<uint64_t>(GetCurrentProcessId()) << 20) ^ GetTickCount64() ^
                     (static_cast<uint64_t>(folders_made.fetch_add(1)) * 0x9E3779B97F4A7C15ull);
        std::string path = prefix;
        for (int i = 0; i < 6; ++i, n /= 36)
            path += digits[n % 36];
        const result<void> made = make_folder(path);
        if (made)
            return path;
        if (errc_of(made.err()) != std::errc::file_exists)
            return made.err();
    }
    return system_error(EEXIST);
}

std::vector<std::string> names_in(const std::string& folder)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(widen(folder + "\\*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::string name = narrow(found.cFileName);
        if (name != "." && name != "..")
            names.push_back(name);
    } while (FindNextFileW(h, &found));
    FindClose(h);
    return names;
}

bool exchange_names(const std::string&, const std::string&)
{
    return false;
}

long process_id()
{
    return static_cast<long>(GetCurrentProcessId());
}

bool process_alive(long pid)
{
    if (pid <= 0)
        return false;
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!h)
        return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    const bool alive = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
    CloseHandle(h);
    return alive;
}

void on_stop_request(void (*handler)(int status))
{
    const bool first = stop_handler == nullptr;
    stop_handler = handler;
    if (first)
        SetConsoleCtrlHandler(on_console_event, TRUE);
}

void exit_now(int status)
{
    // Nothing of the process runs any more: no atexit function, no stream flushed.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    _exit(status);
}

void start_program(int& argc, char**& argv)
{
    static std::vector<std::string> texts;
    static std::vector<char*> pointers;
    int n = 0;
    if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n)) {
        texts.clear();
        for (int i = 0; i < n; ++i)
            texts.push_back(narrow(wide[i]));
        LocalFree(wide);
        pointers.clear();
        for (std::string& t : texts)
            pointers.push_back(t.data());
        pointers.push_back(nullptr);
        argc = n;
        argv = pointers.data();
    }
    // A windowed program has no standard error unless it was redirected; from a console,
    // its messages go to that console.
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if ((err == nullptr || err == INVALID_HANDLE_VALUE) && AttachConsole(ATTACH_PARENT_PROCESS)) {
        std::freopen("CONOUT$", "w", stderr);
        std::freopen("CONOUT$", "w", stdout);
    }
}

bool is_terminal(FILE* stream)
{
    DWORD mode = 0;
    return GetConsoleMode(handle_of(stream), &mode) != 0;
}

bool console_of_its_own()
{
    // Only this process is attached to its console: no command prompt started it.
    DWORD processes[2];
    return GetConsoleProcessList(processes, 2) == 1 && is_terminal(stdin) && is_terminal(stdout);
}

void wait_for_key()
{
    static_cast<void>(_getch());
}

std::string desktop_cache_folder()
{
    return {};
}

void set_binary(FILE* stream)
{
    _setmode(_fileno(stream), _O_BINARY);
}

void advise_huge_pages(void*, std::size_t) {}

} // namespace util::platform
