// Outputs that are whole or absent: links followed, devices, FIFOs and standard output
// written straight, signals and failures that leave the older file and no temporary.
#include "util/safe_output.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "tests/support/test_support.h"
#include "tests/support/tkx_fixture.h"

namespace {

namespace fs = std::filesystem;

// Writes the text through an output at path and commits it.
util::result<void> save(const std::string& path, const std::string& text)
{
    util::result<std::unique_ptr<util::output_file>> out = util::output_file::open(path);
    if (!out)
        return out.err();
    std::fwrite(text.data(), 1, text.size(), (*out)->stream());
    return (*out)->commit();
}

// A process id that no process has: a child that has ended and been reaped.
pid_t dead_pid()
{
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

class safe_output_test : public ::testing::Test {
protected:
    temp_dir dir;
};

TEST_F(safe_output_test, replaces_a_file_and_leaves_nothing_else)
{
    const std::string path = dir.file("out.bmp");
    ASSERT_TRUE(save(path, "older"));
    util::result<std::unique_ptr<util::output_file>> out = util::output_file::open(path);
    ASSERT_TRUE(out);
    EXPECT_TRUE((*out)->replaces());
    // Until the commit the older file is what is there; the temporary sits beside it.
    std::fputs("newer", (*out)->stream());
    EXPECT_EQ(file_text(path), "older");
    EXPECT_EQ(fs::path((*out)->temporary()).parent_path(), fs::path(dir.path()));
    EXPECT_EQ(names_in(dir.path()).size(), 2u);
    ASSERT_TRUE((*out)->commit());
    EXPECT_EQ(file_text(path), "newer");
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"out.bmp"});

    // Dropped without a commit: the older file stays, the temporary goes.
    {
        util::result<std::unique_ptr<util::output_file>> dropped = util::output_file::open(path);
        ASSERT_TRUE(dropped);
        std::fputs("never", (*dropped)->stream());
    }
    EXPECT_EQ(file_text(path), "newer");
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"out.bmp"});
}

TEST_F(safe_output_test, symbolic_links_are_followed_and_their_target_replaced_in_its_folder)
{
    fs::create_directory(dir.file("real"));
    fs::create_directory(dir.file("links"));
    const std::string target = dir.file("real/picture.bmp");
    std::ofstream(target) << "older";
    // A relative link to a link to the file, and a link to a file not made yet.
    fs::create_symlink(target, dir.file("links/absolute"));
    fs::create_symlink("absolute", dir.file("links/relative"));
    fs::create_symlink("../real/later.bmp", dir.file("links/dangling"));

    ASSERT_TRUE(save(dir.file("links/relative"), "through two links"));
    EXPECT_EQ(file_text(target), "through two links");
    EXPECT_TRUE(fs::is_symlink(dir.file("links/relative")));
    EXPECT_TRUE(fs::is_symlink(dir.file("links/absolute")));

    ASSERT_TRUE(save(dir.file("links/dangling"), "made"));
    EXPECT_EQ(file_text(dir.file("real/later.bmp")), "made");
    EXPECT_TRUE(fs::is_symlink(dir.file("links/dangling")));
    EXPECT_EQ(names_in(dir.file("links")), (std::set<std::string>{"absolute", "relative", "dangling"}));
    EXPECT_EQ(names_in(dir.file("real")), (std::set<std::string>{"picture.bmp", "later.bmp"}));

    fs::create_symlink("loop2", dir.file("loop1"));
    fs::create_symlink("loop1", dir.file("loop2"));
    util::result<void> loop = save(dir.file("loop1"), "x");
    ASSERT_FALSE(loop);
    EXPECT_EQ(loop.err().what, "Can't save " + dir.file("loop1") + ": Too many levels of symbolic links");
}

TEST_F(safe_output_test, full_device_is_written_straight_and_fails_with_the_reason)
{
    util::result<std::unique_ptr<util::output_file>> out = util::output_file::open("/dev/full");
    ASSERT_TRUE(out) << out.err().text();
    EXPECT_FALSE((*out)->replaces());
    const std::string block(10000, 'x');
    std::fwrite(block.data(), 1, block.size(), (*out)->stream());
    util::result<void> r = (*out)->commit();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.err().what, "Can't save /dev/full: No space left on device");
    // Worded already: the program tells it as it stands.
    EXPECT_EQ((*out)->worded(r.err()).text(), r.err().text());
    struct stat st;
    ASSERT_EQ(stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST_F(safe_output_test, a_writers_failure_is_worded_as_this_outputs_and_others_stay)
{
    const std::string path = dir.file("picture.png");
    util::result<std::unique_ptr<util::output_file>> out = util::output_file::open(path);
    ASSERT_TRUE(out) << out.err().text();
    util::result<std::unique_ptr<util::output_file>> standard = util::output_file::open("-");
    ASSERT_TRUE(standard) << standard.err().text();
    const util::error written = util::output_error("Can't write PNG", "No space left on device");
    EXPECT_EQ((*out)->worded(written).text(), "Can't save " + path + ": No space left on device");
    EXPECT_EQ((*out)->worded(written).kind, util::error_kind::failed);
    EXPECT_EQ((*standard)->worded(written).text(), "Can't write to standard output: No space left on device");
    for (const util::error& other : {util::error{"Can't render the map", "a tile is missing"}, util::cancelled_error(),
                                     util::out_of_memory("Can't render the map")}) {
        EXPECT_EQ((*out)->worded(other).text(), other.text());
        EXPECT_EQ((*out)->worded(other).kind, other.kind);
    }
}

// The page's wording: what could not be written, the reason on a line of its own.
util::error page_wording(const std::string& path, const std::string& reason)
{
    return util::error{"Can't write " + path, reason};
}

TEST_F(safe_output_test, save_file_puts_the_bytes_there_whole_and_words_a_failure_as_told)
{
    const std::string bytes = std::string("a\0b\r\n", 5) + std::string(10000, 'x');
    ASSERT_TRUE(util::save_file(dir.file("out.bin"), bytes));
    EXPECT_EQ(file_text(dir.file("out.bin")), bytes);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"out.bin"}));

    struct failing {
        std::string path;
        util::output_wording wording;
        std::string text;
    };
    const std::string missing = dir.file("missing/out.bin");
    const failing cases[] = {
        // More than a stream's buffer, so that the write fails before the commit.
        {"/dev/full", util::saved_wording, "Can't save /dev/full: No space left on device"},
        {"/dev/full", page_wording, "Can't write /dev/full\nNo space left on device"},
        {missing, util::saved_wording, "Can't save " + missing + ": No such file or directory"},
        {missing, page_wording, "Can't write " + missing + "\nNo such file or directory"},
    };
    for (const failing& c : cases) {
        util::result<void> r = util::save_file(c.path, bytes, c.wording);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.err().text(), c.text);
    }
    // Nothing left by the failures either.
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"out.bin"}));
}

TEST_F(safe_output_test, fifo_is_written_straight)
{
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] { received = file_text(fifo); });
    ASSERT_TRUE(save(fifo, "down the pipe"));
    reader.join();
    EXPECT_EQ(received, "down the pipe");
    struct stat st;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"pipe"});
}

// Runs body in a child whose standard output is a pipe, and gives what it wrote there.
std::string standard_output_of(void (*body)())
{
    int p[2];
    if (pipe(p) != 0)
        return "pipe failed";
    const pid_t child = fork();
    if (child == 0) {
        dup2(p[1], 1);
        close(p[0]);
        close(p[1]);
        body();
        _exit(0);
    }
    close(p[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(p[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    close(p[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return text;
}

TEST_F(safe_output_test, dash_and_dev_stdout_write_to_standard_output)
{
    EXPECT_EQ(standard_output_of([] {
                  if (!save("-", "by dash"))
                      _exit(1);
              }),
              "by dash");
    EXPECT_EQ(standard_output_of([] {
                  if (!save("/dev/stdout", "by name"))
                      _exit(1);
              }),
              "by name");

    // Standard output redirected to a file: /dev/stdout writes into that very file,
    // which stays the one the shell opened; the link stays a link.
    const std::string file = dir.file("redirected");
    const pid_t child = fork();
    if (child == 0) {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        close(fd);
        _exit(save("/dev/stdout", "into the file") ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(file_text(file), "into the file");
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"redirected"});
    EXPECT_TRUE(fs::is_symlink("/dev/stdout"));
}

TEST_F(safe_output_test, only_regular_files_are_replaced)
{
    // A folder, a socket, and a path through a file: refused, nothing made or removed.
    const std::string folder = dir.file("folder");
    fs::create_directory(folder);
    const std::string socket_path = dir.file("socket");
    const int s = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::ofstream(dir.file("file")) << "a file";

    struct refusal {
        std::string path, reason;
    };
    for (const refusal& r : {refusal{folder, "Is a directory"},
                             refusal{socket_path, "not a regular file, a character device or a FIFO"},
                             refusal{dir.file("file/out.bmp"), "Not a directory"},
                             refusal{dir.file("missing/out.bmp"), "No such file or directory"}}) {
        util::result<void> saved = save(r.path, "x");
        ASSERT_FALSE(saved) << r.path;
        EXPECT_EQ(saved.err().what, "Can't save " + r.path + ": " + r.reason);
    }
    close(s);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"folder", "socket", "file"}));
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(safe_output_test, stale_temporaries_of_the_target_are_removed)
{
    const std::string path = dir.file("out.bmp");
    const std::string prefix = util::temporary_prefix("out.bmp");
    EXPECT_EQ(prefix, ".out.bmp.tarnmap-tmp-");
    const std::string dead = prefix + std::to_string(dead_pid()) + ".0";
    const std::string living = prefix + std::to_string(getppid()) + ".3";
    const std::string other_target = util::temporary_prefix("other.bmp") + std::to_string(dead_pid()) + ".0";
    const std::string not_ours = prefix + "notanumber";
    for (const std::string& name : {dead, living, other_target, not_ours})
        std::ofstream(dir.file(name)) << "left";
    ASSERT_TRUE(save(path, "fresh"));
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"out.bmp", living, other_target, not_ours}));
}

// Process ids repeat: the first process of every PID namespace is 1, and Windows gives a
// killed process's id to the next one. A temporary named with this process's id that this
// process did not make is a dead run's, for files and folders alike, and its name taken
// exactly (the count a run would have used first) must not stop the output.
TEST_F(safe_output_test, temporaries_named_with_our_own_id_but_not_ours_are_stale)
{
    const std::string own = std::to_string(getpid());
    const std::string file_prefix = util::temporary_prefix("out.bmp");
    const std::string folder_prefix = util::temporary_prefix("page");
    for (const char* suffix : {".0", ".1", ".0000000000000000"})
        std::ofstream(dir.file(file_prefix + own + suffix)) << "left by a killed run";
    fs::create_directories(dir.file(folder_prefix + own + ".0") + "/tiles");
    fs::create_directories(dir.file(folder_prefix + own + ".0-old"));
    ASSERT_TRUE(save(dir.file("out.bmp"), "fresh"));
    auto folder = util::output_folder::make(dir.file("page"), false);
    ASSERT_TRUE(folder) << folder.err().text();
    // While they are open, this process's own temporaries are not swept by another output
    // of the same target.
    auto second = util::output_folder::make(dir.file("page"), false);
    ASSERT_TRUE(second) << second.err().text();
    EXPECT_TRUE(fs::is_directory((*folder)->path()));
    EXPECT_NE((*folder)->path(), (*second)->path());
    second->reset();
    ASSERT_TRUE((*folder)->commit());
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"out.bmp", "page"}));
    EXPECT_EQ(file_text(dir.file("out.bmp")), "fresh");
}

// Two outputs of one target open at once in one process get names of their own.
TEST_F(safe_output_test, temporaries_of_one_target_never_share_a_name)
{
    std::set<std::string> names;
    std::vector<std::unique_ptr<util::output_file>> open;
    for (int i = 0; i < 8; ++i) {
        auto out = util::output_file::open(dir.file("out.bmp"));
        ASSERT_TRUE(out) << out.err().text();
        names.insert((*out)->temporary());
        open.push_back(std::move(*out));
    }
    EXPECT_EQ(names.size(), 8u);
    EXPECT_EQ(names_in(dir.path()).size(), 8u);
}

// A child that starts writing an output over an older file, reports that it has, and
// waits to be signalled.
void interrupted_save(int signal, const std::string& path, int expected_status)
{
    std::ofstream(path) << "older";
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(p[0]);
        util::result<std::unique_ptr<util::output_file>> out = util::output_file::open(path);
        if (!out)
            _exit(1);
        const std::string block(1 << 20, 'n');
        std::fwrite(block.data(), 1, block.size(), (*out)->stream());
        std::fflush((*out)->stream());
        if (write(p[1], "w", 1) != 1)
            _exit(2);
        for (;;)
            pause();
    }
    close(p[1]);
    char c = 0;
    ASSERT_EQ(read(p[0], &c, 1), 1);
    close(p[0]);
    // The temporary exists now, a megabyte long.
    std::set<std::string> during = names_in(fs::path(path).parent_path());
    EXPECT_EQ(during.size(), 2u);
    kill(child, signal);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), expected_status);
    EXPECT_EQ(file_text(path), "older");
    EXPECT_EQ(names_in(fs::path(path).parent_path()), std::set<std::string>{fs::path(path).filename().string()});
}

TEST_F(safe_output_test, signals_remove_the_temporary_and_keep_the_older_file)
{
    struct signal_case {
        int signal, status;
    };
    for (signal_case s : {signal_case{SIGINT, 130}, signal_case{SIGTERM, 143}, signal_case{SIGHUP, 129},
                          signal_case{SIGPIPE, 141}}) {
        SCOPED_TRACE(strsignal(s.signal));
        interrupted_save(s.signal, dir.file("kept.bmp"), s.status);
    }
}

TEST_F(safe_output_test, file_size_limit_fails_the_write_instead_of_killing)
{
    const std::string path = dir.file("big.bmp");
    std::ofstream(path) << "older";
    const pid_t child = fork();
    if (child == 0) {
        util::install_output_signal_handlers();
        const rlimit small{4096, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &small);
        util::result<std::unique_ptr<util::output_file>> out = util::output_file::open(path);
        if (!out)
            _exit(1);
        const std::string block(100000, 'x');
        std::fwrite(block.data(), 1, block.size(), (*out)->stream());
        util::result<void> r = (*out)->commit();
        _exit(!r && r.err().what == "Can't save " + path + ": File too large" ? 0 : 2);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(file_text(path), "older");
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"big.bmp"});
}

} // namespace

namespace {

TEST_F(safe_output_test, a_path_too_long_for_its_temporary_says_so)
{
    // 4,091 bytes of folders that do not exist yet: the temporary beside it is longer than
    // any path the system takes.
    std::string path = dir.path();
    while (path.size() < 4091 - 6)
        path += "/d";
    path.resize(4091 - 6);
    path += "/x.bmp";
    ASSERT_EQ(path.size(), 4091u);
    util::result<void> saved = save(path, "text");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.err().text(), "Can't save " + path + ": File name too long")
        << "it said \"too many outputs open at once\"";
}

TEST_F(safe_output_test, a_folder_replaces_the_older_one_whole_or_not_at_all)
{
    const std::string target = dir.file("tiles");
    fs::create_directories(target + "/old");
    write_file(target + "/old/a.png", {1});
    {
        // Given up: the older folder stays and the temporary goes.
        auto made = util::output_folder::make(target, false);
        ASSERT_TRUE(made) << made.err().text();
        write_file((*made)->path() + "/b.png", {2});
    }
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"tiles"});
    EXPECT_EQ(names_in(target), std::set<std::string>{"old"});

    auto made = util::output_folder::make(target, false);
    ASSERT_TRUE(made);
    write_file((*made)->path() + "/b.png", {2});
    ASSERT_TRUE((*made)->commit());
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"tiles"});
    EXPECT_EQ(names_in(target), std::set<std::string>{"b.png"});

    // What is not a folder is never replaced.
    write_file(dir.file("file"), {3});
    fs::create_symlink(target, dir.file("link"));
    EXPECT_EQ(util::output_folder::make(dir.file("file"), false).err().text(), "it exists and is not a folder");
    EXPECT_EQ(util::output_folder::make(dir.file("link"), false).err().text(),
              "it is a symbolic link; name the folder it leads to");
}

TEST_F(safe_output_test, a_signal_removes_a_folder_being_written_and_its_contents)
{
    const std::string target = dir.file("tiles");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        util::install_output_signal_handlers();
        auto made = util::output_folder::make(target, true);
        if (!made)
            _exit(2);
        fs::create_directories((*made)->path() + "/a/b/c");
        write_file((*made)->path() + "/a/b/c/t.png", {1});
        write_file((*made)->path() + "/top.png", {1});
        raise(SIGHUP);
        _exit(3);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGHUP);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

} // namespace
