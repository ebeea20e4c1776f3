// The memory bound of the exporter: the largest map the format allows, every layer set,
// rendered to either format without the picture ever being held whole.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/perf_fixture.h"
#include "tests/export/hostile_tiles.h"
#include "tests/support/tkx_fixture.h"

namespace {

struct run_result {
    int status = -1;   // the exit status; -1 when the renderer did not exit
    long peak_kib = 0; // its peak resident memory
    std::string err;   // its standard error
};

run_result run_render(const std::string& dir, const std::vector<std::string>& args)
{
    const std::string err_path = dir + "/stderr.txt";
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err < 0 || dup2(err, 2) < 0)
            _exit(127);
        std::vector<char*> argv = {const_cast<char*>(TARNMAP_RENDER)};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(TARNMAP_RENDER, argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    run_result r;
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status))
        return r;
    r.status = WEXITSTATUS(status);
    r.peak_kib = usage.ru_maxrss;
    std::ifstream in(err_path);
    std::ostringstream text;
    text << in.rdbuf();
    r.err = text.str();
    return r;
}

// Peak resident memory in KiB of the renderer run in dir with those arguments; -1 when it
// did not exit with status 0.
long peak_kib(const std::string& dir, const std::vector<std::string>& args)
{
    const run_result r = run_render(dir, args);
    return r.status == 0 ? r.peak_kib : -1;
}

TEST(export_memory, largest_map_stays_under_128_mib_in_both_formats)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory is no measure of the program's";
#endif
    temp_dir dir;
    make_perf_fixture(dir.path());
    // The picture: (254 + 254 + 10) x 32 by (254 + 254 + 18) x 16 pixels, 532 MiB at 32 bits.
    for (const char* format : {"bmp", "png"}) {
        SCOPED_TRACE(format);
        const long kib = peak_kib(dir.path(), {"largest.tkz", "/dev/null", "--format", format});
        ASSERT_GT(kib, 0);
        EXPECT_LT(kib, 128 * 1024);
    }
}

// Forty distinct 8000 x 8000 pictures in 21 MB of libraries: each takes 244 MiB once
// decoded, so the second is past a budget of 256 MiB. However many threads decode, the
// tiles never take much more than the budget and the one picture being made, and the
// tile named is the one a single thread names: the first past the budget in drawing order.
TEST(export_memory, tile_budget_holds_on_every_thread_count)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's shadow memory is no measure of the program's";
#endif
    temp_dir dir;
    write_rle_world(dir.path(), "hostile.tkz", 40, 8000);
    std::ofstream(dir.file("tarnmap.ini")) << "[tarnmap]\ntile_memory_mb = 256\n";
    std::string first_message;
    for (const char* threads : {"1", "4", "14"}) {
        SCOPED_TRACE(std::string("--threads ") + threads);
        const run_result r = run_render(dir.path(), {"hostile.tkz", "out.bmp", "--threads", threads});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("Out of tile memory: tile 3/"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("its 8000x8000 picture would take the tiles past 256 MiB"), std::string::npos) << r.err;
        if (first_message.empty())
            first_message = r.err;
        EXPECT_EQ(r.err, first_message);
        EXPECT_LT(r.peak_kib, 3 * 256 * 1024);
        std::printf("--threads %s: peak %ld MiB\n", threads, r.peak_kib / 1024);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.bmp")));
}

} // namespace
