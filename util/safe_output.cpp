#include "util/safe_output.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <set>

#include "util/path_text.h"
#include "util/platform.h"

namespace util {

namespace {

// Temporaries the signal handler removes: fixed storage, so the handler needs neither
// locks nor allocation. A slot is in use while its flag is set.
constexpr int max_open = 16;
constexpr std::size_t max_path = 4096;
char slot_paths[max_open][max_path];
bool slot_is_folder[max_open];
std::atomic<bool> slot_used[max_open];
std::mutex slot_mutex;

// The path must be shorter than max_path (the caller checks).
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

void release_slot(int slot)
{
    if (slot >= 0)
        slot_used[slot].store(false, std::memory_order_release);
}

void remove_temporaries_and_exit(int status)
{
    for (int i = 0; i < max_open; ++i)
        if (slot_used[i].load(std::memory_order_acquire)) {
            if (slot_is_folder[i])
                platform::remove_tree_now(slot_paths[i]);
            else
                platform::remove_file_now(slot_paths[i]);
        }
    platform::exit_now(status);
}

std::string errno_text(int error)
{
    return std::strerror(error);
}

#ifdef _WIN32
constexpr const char* separators = "/\\";
#else
constexpr const char* separators = "/";
#endif

std::string folder_of(const std::string& path)
{
    const std::size_t slash = path.find_last_of(separators);
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path)
{
    const std::size_t slash = path.find_last_of(separators);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// name in folder, joined as the folder's own path is: an extended-length Windows path
// (\\?\) takes its names literally, so "/" would be part of the name there.
std::string join(const std::string& folder, const std::string& name)
{
#ifdef _WIN32
    const char separator = folder.find('\\') != std::string::npos ? '\\' : '/';
#else
    const char separator = '/';
#endif
    if (!folder.empty() && std::strchr(separators, folder.back()))
        return folder + name;
    return folder + separator + name;
}

// The temporaries this process has made and not yet finished with: the only ones named
// with its id that are its own, as ids repeat (the first process of a PID namespace, a
// process killed under Wine whose successor gets its id).
std::mutex live_mutex;
std::set<std::string> live_temporaries;

void hold_live(const std::string& path)
{
    std::lock_guard lock(live_mutex);
    live_temporaries.insert(path);
}

void drop_live(const std::string& path)
{
    std::lock_guard lock(live_mutex);
    live_temporaries.erase(path);
}

bool is_live(const std::string& path)
{
    std::lock_guard lock(live_mutex);
    return live_temporaries.contains(path);
}

// Temporaries of this target named after a process that has ended, or after this one but
// not made by it; folders whole.
void remove_stale(const std::string& folder, const std::string& prefix)
{
    for (const std::string& name : platform::names_in(folder)) {
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        char* end = nullptr;
        const long pid = std::strtol(name.c_str() + prefix.size(), &end, 10);
        if (end == name.c_str() + prefix.size() || (*end != '\0' && *end != '.'))
            continue;
        const std::string path = join(folder, name);
        // Ours: a live temporary, or the older folder a live one's commit moved aside
        // under its name and "-old".
        const bool ours = is_live(path) || (path.ends_with("-old") && is_live(path.substr(0, path.size() - 4)));
        if (pid == platform::process_id() ? ours : platform::process_alive(pid))
            continue;
        std::error_code ec;
        std::filesystem::remove_all(path_of(path), ec);
    }
}

// A name for a new temporary of target: the process id, so that later runs can tell
// whether its owner is gone, then a random part, so that no other process's temporary
// (one whose id repeats ours, say) has it. Creating it exclusively is what makes it ours.
std::string temporary_name(const std::string& folder, const std::string& prefix)
{
    static std::mutex mutex;
    static std::mt19937_64 bits = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }();
    char random[17];
    {
        std::lock_guard lock(mutex);
        std::snprintf(random, sizeof random, "%016llx", static_cast<unsigned long long>(bits()));
    }
    return join(folder, prefix + std::to_string(platform::process_id()) + "." + random);
}

std::string clash_with(const platform::file_identity& out, const input_files& inputs, bool folder)
{
    for (const input_file& in : inputs) {
        platform::file_identity id;
        if (!platform::identity_of(in.path, id))
            continue; // missing: nothing to lose
        if (id == out)
            return "it is " + in.name + ", which this run reads";
        if (!folder)
            continue;
        // Every folder above the input, as named and with its links resolved.
        std::error_code ec;
        const std::filesystem::path named = is_extended_length(in.path)
                                                ? path_of(in.path)
                                                : std::filesystem::absolute(path_of(in.path), ec).lexically_normal();
        const std::filesystem::path real = std::filesystem::canonical(path_of(in.path), ec);
        for (std::filesystem::path p : {named, real})
            for (; !p.empty() && p.has_relative_path(); p = p.parent_path())
                if (platform::identity_of(text_of(p.parent_path()), id) && id == out)
                    return "it holds " + in.name + ", which this run reads";
    }
    return {};
}

} // namespace

std::string input_clash(const std::string& path, const input_files& inputs, bool folder)
{
    platform::file_identity out;
    return platform::identity_of(path, out) ? clash_with(out, inputs, folder) : std::string();
}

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
    std::call_once(once, [] { platform::on_stop_request(remove_temporaries_and_exit); });
}

error saved_wording(const std::string& path, const std::string& reason)
{
    return error{"Can't save " + path + ": " + reason, ""};
}

error output_file::failure(const std::string& reason) const
{
    return standard_output_ ? error{"Can't write to standard output: " + reason, ""} : wording_(path_, reason);
}

error output_file::worded(const error& e) const
{
    return e.kind == error_kind::output_failed ? failure(e.why) : e;
}

result<std::unique_ptr<output_file>> output_file::open(const std::string& path, output_wording wording,
                                                      const input_files& inputs)
{
    install_output_signal_handlers();
    std::unique_ptr<output_file> out(new output_file);
    out->path_ = path;
    out->wording_ = wording;
    if (path == "-") {
        out->standard_output_ = true;
        out->target_ = path;
        out->stream_ = stdout;
        // Standard output sent to the map itself (">> world.tkz") would grow it past reading.
        if (platform::file_identity id; platform::identity_of(stdout, id))
            if (const std::string clash = clash_with(id, inputs, false); !clash.empty())
                return out->failure(clash);
        platform::set_binary(stdout);
        return out;
    }
    if (path.empty())
        return out->failure(errno_text(ENOENT));

    result<std::string> target = platform::follow_links(path);
    if (!target)
        return out->failure(target.err().what);
    out->target_ = target->empty() ? path : *target;

    const result<platform::file_kind> looked = platform::kind_of(out->target_);
    if (!looked)
        return out->failure(looked.err().what);
    const platform::file_kind kind = *looked;
    if (const std::string clash = input_clash(out->target_, inputs, false); !clash.empty())
        return out->failure(clash);
    if (kind == platform::file_kind::stream || (target->empty() && kind != platform::file_kind::missing)) {
        // A device or a pipe is the destination itself: nothing to replace.
        out->stream_ = platform::open_file(out->target_, "wb");
        if (!out->stream_)
            return out->failure(errno_text(errno));
        return out;
    }
    if (kind == platform::file_kind::folder)
        return out->failure(errno_text(EISDIR));
    if (kind == platform::file_kind::other)
        return out->failure("not a regular file, a character device or a FIFO");

    const std::string folder = folder_of(out->target_);
    const std::string prefix = temporary_prefix(base_of(out->target_));
    remove_stale(folder, prefix);
    // Beside the target, so that the rename stays on one file system and swaps the older
    // file for the new one in a single step.
    for (int attempt = 0;; ++attempt) {
        const std::string temporary = temporary_name(folder, prefix);
        if (temporary.size() >= max_path)
            return out->failure(errno_text(ENAMETOOLONG));
        // Claimed before the file exists, so that a signal in between cannot leave it behind.
        out->slot_ = claim_slot(temporary);
        if (out->slot_ < 0)
            return out->failure("too many outputs open at once");
        hold_live(temporary);
        out->stream_ = platform::create_new_file(temporary);
        if (out->stream_) {
            out->temporary_ = temporary;
            return out;
        }
        const int e = errno;
        drop_live(temporary);
        release_slot(out->slot_);
        out->slot_ = -1;
        if (e != EEXIST || attempt == 8)
            return out->failure(errno_text(e));
    }
}

void output_file::discard()
{
    if (stream_ && !standard_output_)
        std::fclose(stream_);
    stream_ = nullptr;
    if (!temporary_.empty()) {
        (void)platform::remove_file(temporary_);
        drop_live(temporary_);
    }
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
    std::optional<error> failed;
    if (std::fflush(stream_) != 0 || std::ferror(stream_))
        failed = platform::system_error(errno ? errno : EIO);
    // Only a file that is wholly on the disk may take the older one's place.
    if (!failed && replaces())
        if (result<void> flushed = platform::flush_to_disk(stream_); !flushed)
            failed = flushed.err();
    if (standard_output_) {
        stream_ = nullptr;
    } else {
        if (std::fclose(stream_) != 0 && !failed)
            failed = platform::system_error(errno);
        stream_ = nullptr;
    }
    if (!failed && replaces())
        if (result<void> placed = platform::replace_file(temporary_, target_); !placed)
            failed = placed.err();
    if (failed) {
        discard();
        return failure(failed->what);
    }
    if (replaces()) {
        // The rename itself reaches the disk with the folder.
        platform::sync_folder(folder_of(target_));
        drop_live(temporary_);
        release_slot(slot_);
        slot_ = -1;
        temporary_.clear();
    }
    return {};
}

result<void> save_file(const std::string& path, std::string_view bytes, output_wording wording,
                       const input_files& inputs)
{
    std::unique_ptr<output_file> out = TRY(output_file::open(path, wording, inputs));
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), out->stream()) != bytes.size())
        return out->failure(errno_text(errno ? errno : EIO));
    return out->commit();
}

result<std::unique_ptr<output_folder>> output_folder::make(const std::string& target, bool remove_on_signal,
                                                           const input_files& inputs)
{
    std::unique_ptr<output_folder> out(new output_folder);
    out->target_ = target;
    const platform::file_kind kind = TRY(platform::entry_kind(target));
    if (kind == platform::file_kind::link)
        return error{"it is a symbolic link; name the folder it leads to", ""};
    if (kind != platform::file_kind::missing && kind != platform::file_kind::folder)
        return error{"it exists and is not a folder", ""};
    if (const std::string clash = input_clash(target, inputs, true); !clash.empty())
        return error{clash, ""};
    const std::string folder = folder_of(target);
    const std::string prefix = temporary_prefix(base_of(target));
    remove_stale(folder, prefix);
    for (int attempt = 0;; ++attempt) {
        const std::string temporary = temporary_name(folder, prefix);
        if (temporary.size() >= max_path)
            return error{errno_text(ENAMETOOLONG), ""};
        if (remove_on_signal) {
            out->slot_ = claim_slot(temporary, true);
            if (out->slot_ < 0)
                return error{"more than 16 outputs are open at once", ""};
        }
        hold_live(temporary);
        result<void> made = platform::make_folder(temporary);
        if (made) {
            out->temporary_ = temporary;
            return out;
        }
        drop_live(temporary);
        release_slot(out->slot_);
        out->slot_ = -1;
        if (platform::errc_of(made.err()) != std::errc::file_exists || attempt == 8)
            return made.err();
    }
}

void output_folder::discard()
{
    if (!temporary_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(path_of(temporary_), ec);
        drop_live(temporary_);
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
    // Every file on the disk before the folder takes the older one's place: one flush of
    // the file system costs far less than a flush of every file.
    platform::sync_file_system(temporary_);
    const result<platform::file_kind> there = platform::entry_kind(target_);
    if (there && *there == platform::file_kind::missing) {
        if (result<void> placed = platform::replace_file(temporary_, target_); !placed) {
            discard();
            return placed.err();
        }
    } else if (!platform::exchange_names(temporary_, target_)) {
        // No swap here: move the older one aside, then the new one in.
        const std::string old = temporary_ + "-old";
        if (result<void> aside = platform::replace_file(target_, old); !aside) {
            discard();
            return aside.err();
        }
        if (result<void> placed = platform::replace_file(temporary_, target_); !placed) {
            (void)platform::replace_file(old, target_);
            discard();
            return placed.err();
        }
        std::error_code ec;
        std::filesystem::remove_all(path_of(old), ec);
        drop_live(temporary_);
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
