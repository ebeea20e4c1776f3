// tarnmap-render where the system refuses threads: under an address-space limit (ulimit -v)
// more threads than fit are asked for, and the program must say so and exit 1, not abort;
// where they fit, or where the default is left to fit itself, the output must be the one
// an unlimited run writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/export/busy_tiles.h"
#include "tests/support/test_support.h"
#include "tests/support/tkx_fixture.h"
#include "tests/app/viewer/fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr int big_max = 59;

struct limited_case {
    const char* name;
    long long limit_mib;   // ulimit -v, in MiB
    const char* settings;  // tarnmap.ini
    std::vector<std::string> args;
    const char* output;    // what the run writes: a file or a page folder
    bool refused;          // exit 1 with the message, nothing written; else as unlimited
};

std::string case_name(const testing::TestParamInfo<limited_case>& info)
{
    return info.param.name;
}

void PrintTo(const limited_case& c, std::ostream* os)
{
    *os << c.name;
}

// Every file under dir, by its path inside dir, with its bytes.
std::map<std::string, std::string> files_under(const fs::path& dir)
{
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            files[fs::relative(e.path(), dir).string()] = file_text(e.path().string());
    return files;
}

class thread_start : public testing::TestWithParam<limited_case> {
protected:
    temp_dir dir;
    void SetUp() override
    {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        GTEST_SKIP() << "a sanitizer's shadow memory cannot live under an address-space limit";
#endif
        fs::create_directory_symlink(tile_libraries(), dir.file("gfx"));
        write_file(dir.file("big.tkz"), grouped_map_bytes(big_max, busy_tiles(big_max)));
    }

    // The program under `ulimit -v`, with the thread stacks at their usual 8 MiB.
    int run_limited(long long limit_mib, const std::vector<std::string>& args, std::string& err)
    {
        std::string command = "ulimit -s 8192 && ulimit -v ";
        command += std::to_string(limit_mib * 1024);
        command += " && exec " + shell_quoted(render_program());
        for (const std::string& a : args)
            command += " " + shell_quoted(a);
        child c = spawn(dir.path(), {"/bin/sh", "-c", command}, {});
        const int status = wait_exit(c, 120);
        err = file_text(c.err_path);
        return status;
    }
};

TEST_P(thread_start, is_refused_with_a_message_or_runs_as_unlimited)
{
    const limited_case& c = GetParam();
    write_text(dir.file("tarnmap.ini"), std::string("[tarnmap]\n") + c.settings);
    std::string err;
    const int status = run_limited(c.limit_mib, c.args, err);
    if (c.refused) {
        EXPECT_EQ(status, 1) << err;
        EXPECT_EQ(err.rfind("Can't start 1024 threads\nthe system allowed ", 0), 0u) << err;
        EXPECT_NE(err.find("); ask for fewer with --threads or the threads setting\n"), std::string::npos) << err;
        // Nothing left behind: no output, no temporary beside it.
        std::set<std::string> left = names_in(dir.path());
        left.erase("stdout.txt"); // the child's own streams
        left.erase("stderr.txt");
        EXPECT_EQ(left, (std::set<std::string>{"big.tkz", "gfx", "tarnmap.ini"}));
        return;
    }
    ASSERT_EQ(status, 0) << err;
    // The same run without a limit and on two threads writes the same bytes.
    std::vector<std::string> plain = c.args;
    const fs::path limited = dir.file(c.output);
    const fs::path unlimited = dir.file(std::string("plain-") + c.output);
    for (std::string& a : plain)
        if (a == c.output)
            a = unlimited.filename().string();
    const auto threads = std::find(plain.begin(), plain.end(), "--threads");
    if (threads == plain.end())
        plain.insert(plain.end(), {"--threads", "2"});
    else
        threads[1] = "2";
    ASSERT_EQ(render(dir.path(), plain, &err), 0) << plain.back() << err;
    if (fs::is_directory(limited))
        EXPECT_TRUE(files_under(limited) == files_under(unlimited));
    else
        EXPECT_TRUE(file_text(limited.string()) == file_text(unlimited.string()));
}

INSTANTIATE_TEST_SUITE_P(
    cases, thread_start,
    testing::Values(
        // 1024 stacks of 8 MiB cannot fit 4 GiB, whatever else the program holds.
        limited_case{"picture_with_1024_threads_in_4_gib", 4096, "", {"big.tkz", "out.bmp", "--threads", "1024"},
                     "out.bmp", true},
        limited_case{"web_with_1024_threads_in_4_gib", 4096, "", {"big.tkz", "--web", "page", "--threads", "1024"},
                     "page", true},
        limited_case{"setting_of_1024_threads_in_4_gib", 4096, "threads = 1024\n", {"big.tkz", "out.png"}, "out.png",
                     true},
        // Aborted once: --web started threads per band, and every thread its own heap.
        limited_case{"web_with_128_threads_in_6_gib", 6144, "", {"big.tkz", "--web", "page", "--threads", "128"},
                     "page", false},
        limited_case{"default_threads_in_1_gib", 1024, "", {"big.tkz", "out.png"}, "out.png", false}),
    case_name);

} // namespace
