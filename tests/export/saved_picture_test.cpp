// A picture saved as the viewer saves one, the exporter writing into a util::output_file:
// read back with Allegro's load_bmp, and failures that must leave the older picture as it was.
#include "export/export_picture.h"

#include <allegro.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

#include "tests/render/render_fixture.h"
#include "tests/support/image_bitmap.h"
#include "tests/support/test_support.h"
#include "util/safe_output.h"

namespace {

namespace fs = std::filesystem;
// A picture with a different colour in every pixel of its first rows, and an odd width
// so that every BMP row needs padding.
bitmap_ptr pattern(int depth, int w = 37, int h = 11)
{
    bitmap_ptr b = owned(create_bitmap_ex(depth, w, h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            putpixel(b.get(), x, y,
                     depth == 8 ? (x * 7 + y * 13) & 255 : makecol_depth(depth, x * 7, y * 23, (x * y) & 255));
    return b;
}

// An Allegro bitmap in Allegro's format exported to path; palette at 8 bits (null: the
// palette in use, as the viewer passes it). Empty on success, else the message the
// programs show. Each save starts a pool of its own, as a run of a program does: a
// child process forked after an earlier save has none of that save's workers.
std::string save(const std::string& path, BITMAP* b, const RGB* palette)
{
    const int depth = bitmap_color_depth(b);
    gfx::pixel_format f = allegro_format(depth);
    if (depth == 8 && palette) {
        auto p = std::make_shared<gfx::palette>();
        for (int i = 0; i < 256; ++i)
            (*p)[static_cast<size_t>(i)] = gfx::palette_entry{palette[i].r, palette[i].g, palette[i].b};
        f.colours = p;
    }
    auto out = util::output_file::open(path);
    if (!out)
        return out.err().what;
    export_options options;
    options.pixels = f;
    util::thread_pool pool(2);
    if (auto written = export_image(to_image(b), options, pool, (*out)->stream()); !written)
        return (*out)->worded(written.err()).text();
    auto done = (*out)->commit();
    return done ? std::string() : done.err().what;
}

class saved_picture_test : public ::testing::Test {
protected:
    void SetUp() override { start_allegro_headless(32); }
    void TearDown() override { set_color_depth(32); }
    temp_dir dir;
};

TEST_F(saved_picture_test, picture_reads_back_the_same_at_every_depth)
{
    for (int depth : {15, 16, 24, 32}) {
        SCOPED_TRACE(testing::Message() << depth << " bits");
        set_color_depth(depth);
        bitmap_ptr picture = pattern(depth);
        const std::string path = dir.file(std::to_string(depth) + "-bit.bmp");
        ASSERT_EQ(save(path, picture.get(), nullptr), "");
        PALETTE unused;
        bitmap_ptr back = owned(load_bmp(path.c_str(), unused));
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(count_differences(picture.get(), back.get()), 0);
    }
}

TEST_F(saved_picture_test, eight_bit_picture_carries_the_given_palette_or_the_one_in_use)
{
    PALETTE given, in_use;
    for (int i = 0; i < 256; ++i) {
        given[i] = RGB{static_cast<unsigned char>(i & 63), static_cast<unsigned char>((i / 4) & 63),
                       static_cast<unsigned char>(63 - (i & 63)), 0};
        in_use[i] = RGB{static_cast<unsigned char>((i * 5) & 63), static_cast<unsigned char>(i & 31),
                        static_cast<unsigned char>((i / 8) & 63), 0};
    }
    set_color_depth(8);
    set_palette(in_use);
    bitmap_ptr picture = pattern(8);
    const struct {
        const char* what;
        const RGB* palette;
        const RGB* expected;
    } cases[] = {{"given", given, given}, {"null", nullptr, in_use}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file(std::string(c.what) + ".bmp");
        ASSERT_EQ(save(path, picture.get(), c.palette), "");
        PALETTE read;
        bitmap_ptr back = owned(load_bmp(path.c_str(), read));
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(count_differences(picture.get(), back.get()), 0);
        int wrong = 0;
        for (int i = 0; i < 256; ++i)
            wrong += read[i].r != c.expected[i].r || read[i].g != c.expected[i].g || read[i].b != c.expected[i].b;
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(saved_picture_test, replaces_an_older_picture_and_leaves_only_it)
{
    const std::string path = dir.file("world.tkz.bmp");
    bitmap_ptr older = pattern(32, 5, 5);
    ASSERT_EQ(save(path, older.get(), nullptr), "");
    const mode_t saved_mask = umask(022);
    bitmap_ptr newer = pattern(32, 40, 3);
    const std::string result = save(path, newer.get(), nullptr);
    umask(saved_mask);
    ASSERT_EQ(result, "");
    PALETTE unused;
    bitmap_ptr back = owned(load_bmp(path.c_str(), unused));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(count_differences(newer.get(), back.get()), 0);
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"world.tkz.bmp"});
    // Readable by others, as a file the program opened itself would be.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

TEST_F(saved_picture_test, folder_that_does_not_exist_gives_a_message)
{
    bitmap_ptr picture = pattern(32);
    const std::string path = dir.file("gone/world.tkz.bmp");
    EXPECT_EQ(save(path, picture.get(), nullptr), "Can't save " + path + ": No such file or directory");
    EXPECT_TRUE(names_in(dir.path()).empty());
}

// Each failure runs in a child process, which may drop its rights or its file size limit
// without touching the test's own.
struct failure_case {
    const char* what;
    void (*restrict_child)();
    const char* message;
};

void PrintTo(const failure_case& c, std::ostream* os)
{
    *os << c.what;
}

void become_nobody()
{
    if (geteuid() == 0 && setuid(65534) != 0)
        _exit(3);
}

void limit_file_size()
{
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit small{4096, RLIM_INFINITY};
    if (setrlimit(RLIMIT_FSIZE, &small) != 0)
        _exit(3);
}

class saved_picture_failure : public saved_picture_test, public ::testing::WithParamInterface<failure_case> {};

TEST_P(saved_picture_failure, older_picture_stays_and_no_temporary_is_left)
{
    const std::string path = dir.file("world.tkz.bmp");
    bitmap_ptr older = pattern(32, 3, 3);
    ASSERT_EQ(save(path, older.get(), nullptr), "");
    const std::string older_bytes = file_text(path);
    // Others may enter the folder but not write in it.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    bitmap_ptr newer = pattern(32, 200, 100);  // about 60 KB, beyond the size limit
    EXPECT_EXIT(
        {
            GetParam().restrict_child();
            const std::string message = save(path, newer.get(), nullptr);
            std::fprintf(stderr, "[%s]", message.c_str());
            _exit(message.empty() ? 1 : 0);
        },
        testing::ExitedWithCode(0), "\\[Can't save .*/world\\.tkz\\.bmp: " + std::string(GetParam().message) + "\\]");
    EXPECT_EQ(file_text(path), older_bytes);
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"world.tkz.bmp"});
}

INSTANTIATE_TEST_SUITE_P(, saved_picture_failure,
                         testing::Values(failure_case{"unwritable_folder", become_nobody, "Permission denied"},
                                         failure_case{"write_cut_short", limit_file_size, "File too large"}),
                         [](const testing::TestParamInfo<failure_case>& info) { return std::string(info.param.what); });

TEST_F(saved_picture_test, target_that_is_a_folder_is_kept_and_the_temporary_removed)
{
    const std::string path = dir.file("world.tkz.bmp");
    fs::create_directory(path);
    std::ofstream(path + "/inside") << "kept";
    bitmap_ptr picture = pattern(32);
    EXPECT_EQ(save(path, picture.get(), nullptr), "Can't save " + path + ": Is a directory");
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"world.tkz.bmp"});
    EXPECT_EQ(file_text(path + "/inside"), "kept");
}

} // namespace
