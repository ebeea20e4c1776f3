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

// The thumbnailer's own command line, from the installed entry: %s the size, %i the map,
// %o the picture.
std::vector<std::string> thumbnailer_args(int size, const std::string& map, const std::string& out)
{
    std::ifstream entry(TARNMAP_SOURCE_DIR "/data/tarnmap.thumbnailer");
    std::string line;
    while (std::getline(entry, line) && line.rfind("Exec=", 0) != 0) {
    }
    std::istringstream words(line.substr(5));
    std::vector<std::string> args;
    for (std::string w; words >> w;)
        args.push_back(w == "%s" ? std::to_string(size) : w == "%i" ? map : w == "%o" ? out : w);
    EXPECT_EQ(args.at(0), "tarnmap-render");
    args.erase(args.begin());
    return args;
}

// A file manager thumbnails every map of a folder it opens, unattended: a folder of a few
// MB whose tiles are 4000 x 4000 on every cell, or whose one tile is past the memory a
// thumbnail may take, ends at once with exit 1 and a message, in little memory, where it
// took minutes and more than 1 GB. The largest ordinary map still gets its thumbnail.
TEST(export_memory, thumbnails_are_bounded_in_work_and_memory)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's shadow memory is no measure of the program's";
#endif
    temp_dir field, huge, sparse;
    write_rle_field(field.path(), "field.tkz", 4000, 254);
    write_rle_world(huge.path(), "huge.tkz", 2, 8000);
    // A library of 3 GB that takes no disk: read whole, it took 3 GB before any check.
    write_rle_world(sparse.path(), "sparse.tkz", 1, 64);
    std::filesystem::resize_file(sparse.file("gfx/gfx003.tkx"), uint64_t{3} << 30);
    struct thumbnail {
        std::string dir, map, message;
    };
    const thumbnail refused[] = {
        {field.path(), "field.tkz", "Too much to draw: " + field.file("field.tkz") + "\nits tiles would cover "},
        {huge.path(), "huge.tkz", "Out of tile memory: tile 3/"},
        {sparse.path(), "sparse.tkz", "Failed to load library: " + sparse.file("gfx/gfx003.tkx") +
                                          "\nit takes 3072 MiB, past the 128 MiB the libraries may take (--tile-memory-mb)"},
    };
    for (const thumbnail& t : refused) {
        SCOPED_TRACE(t.map);
        const run_result r = run_render(t.dir, thumbnailer_args(256, t.dir + "/" + t.map, t.dir + "/out.png"));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.substr(0, t.message.size()), t.message) << r.err;
        EXPECT_LT(r.peak_kib, 400 * 1024);
        EXPECT_FALSE(std::filesystem::exists(t.dir + "/out.png"));
        std::printf("%s: peak %ld MiB\n", t.map.c_str(), r.peak_kib / 1024);
    }
    temp_dir ordinary;
    make_perf_fixture(ordinary.path());
    const run_result r = run_render(ordinary.path(), thumbnailer_args(256, ordinary.file("largest.tkz"),
                                                                      ordinary.file("largest.png")));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::exists(ordinary.file("largest.png")));
}

} // namespace
