// The memory bound of the exporter: the largest map the format allows, every layer set,
// rendered to either format without the picture ever being held whole.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "bench/perf_fixture.h"
#include "tests/support/tkx_fixture.h"

namespace {

// Peak resident memory in KiB of the renderer run in dir with those arguments; -1 when it
// did not exit with status 0.
long peak_kib(const std::string& dir, const std::vector<std::string>& args)
{
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(dir.c_str()) != 0)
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
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return usage.ru_maxrss;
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

} // namespace
