// Output files that are either wholly written or not there at all.
//
// A regular file (or a missing one) is written to a temporary file beside it and renamed
// over it only once complete and on the disk, so a failure or an interruption keeps the
// older file. A symbolic link is followed and its target replaced, in the target's
// folder. Character devices and FIFOs are written straight, and "-" is standard output.
// Nothing else is ever replaced.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace util {

// A file the run reads, which none of its outputs may replace, whatever path or link
// names either: its path, and how a message names it ("the map world.tkz").
struct input_file {
    std::string path;
    std::string name;
};
using input_files = std::vector<input_file>;

// "it is NAME, which this run reads" when an output at path would replace one of inputs;
// "it holds NAME, ..." when path is a folder (or a link to one) that holds one of them at
// any depth; empty when it is neither (or missing).
std::string input_clash(const std::string& path, const input_files& inputs, bool folder);

// How the failure of an output is worded, from its path as given and the reason.
using output_wording = error (*)(const std::string& path, const std::string& reason);
// "Can't save PATH: reason": how outputs are worded unless told otherwise.
error saved_wording(const std::string& path, const std::string& reason);

class output_file {
public:
    // Opens path for writing as described above. Stale temporaries of the same target
    // left by processes no longer running are removed first. A target that is one of
    // inputs is refused.
    static result<std::unique_ptr<output_file>> open(const std::string& path, output_wording wording = saved_wording,
                                                     const input_files& inputs = {});

    // Removes the temporary, if any, unless committed.
    ~output_file();
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;

    FILE* stream() const { return stream_; }

    // Flushes, puts a temporary on the disk and renames it over the target. The error
    // names the path as given; the temporary is gone after a failure.
    result<void> commit();

    // The message for a failed write of this output, in the wording it was opened with
    // ("Can't save PATH: reason"; standard output is named as such).
    error failure(const std::string& reason) const;
    // e as the user is told it: a writer's failure of its output (output_failed) as this
    // output's failure, for its reason; any other failure as it is.
    error worded(const error& e) const;

    // True when the output goes through a temporary (a regular or missing target).
    bool replaces() const { return !temporary_.empty(); }
    const std::string& path() const { return path_; }
    // Where the output ends up: the path with symbolic links followed.
    const std::string& target() const { return target_; }
    const std::string& temporary() const { return temporary_; }

private:
    output_file() = default;
    void discard();

    std::string path_;
    std::string target_;
    std::string temporary_;
    FILE* stream_ = nullptr;
    output_wording wording_ = saved_wording;
    bool standard_output_ = false;
    int slot_ = -1;
};

// The bytes, and nothing else, at path: through an output_file, committed. Fails in
// the wording given.
result<void> save_file(const std::string& path, std::string_view bytes, output_wording wording = saved_wording,
                       const input_files& inputs = {});

// A folder written under a temporary name beside its target and put in the target's place
// only when complete, so that a failure or an interruption keeps the older folder.
class output_folder {
public:
    // Checks that target is missing or a folder (a symbolic link or a file is refused)
    // that holds none of inputs,
    // removes the temporary folders of the same target left by processes no longer
    // running, and makes the temporary. With remove_on_signal, the signals that
    // install_output_signal_handlers catches remove it too; only for a single-threaded
    // writer, since the removal cannot wait for other threads still writing into it.
    static result<std::unique_ptr<output_folder>> make(const std::string& target, bool remove_on_signal,
                                                       const input_files& inputs = {});

    // Removes the temporary folder and all it holds, unless committed.
    ~output_folder();
    output_folder(const output_folder&) = delete;
    output_folder& operator=(const output_folder&) = delete;

    // The temporary folder to write into.
    const std::string& path() const { return temporary_; }
    const std::string& target() const { return target_; }

    // Puts the folder in target's place once all it holds is on the disk: in one step where
    // the file system can swap two names, else by moving the older one aside first; the
    // older folder is then removed.
    // The error names the target and why.
    result<void> commit();

private:
    output_folder() = default;
    void discard();

    std::string target_;
    std::string temporary_;
    int slot_ = -1;
};

// Catches SIGINT, SIGTERM, SIGHUP and SIGPIPE so that the temporaries of open outputs are
// removed and the process exits with 128 + the signal (130 for SIGINT), and ignores
// SIGXFSZ so that a write beyond the file size limit fails with EFBIG instead of killing
// the process. Called by output_file::open; a program may call it earlier so that an
// interruption before any output is opened ends the same way.
void install_output_signal_handlers();

// The prefix of every temporary of target's base name: ".NAME.tarnmap-tmp-"; the process
// id follows it.
std::string temporary_prefix(const std::string& base_name);

} // namespace util
