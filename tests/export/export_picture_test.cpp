// The band-by-band exporter in process: its BMP byte for byte the file the whole-picture
// writer makes of the same map at every depth, across several bands, and its failures.
#include "export/export_picture.h"

#include <allegro.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "gfx/tile_set.h"
#include "map/map_file.h"
#include "codec/png_file.h"
#include "render/render_map.h"
#include "tests/export/busy_map.h"
#include "tests/support/image_bitmap.h"
#include "tests/support/test_pool.h"
#include "tests/support/test_support.h"
#include "tests/support/tkx_fixture.h"

namespace {

namespace fs = std::filesystem;

std::string file_bytes(FILE* f)
{
    std::fflush(f);
    std::string bytes;
    std::rewind(f);
    char buffer[1 << 16];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, f))
        bytes.append(buffer, n);
    return bytes;
}

class export_picture_test : public testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directory_symlink(busy_map_libraries(), dir.file("gfx"));
        write_file(dir.file("big.tkz"), busy_map_bytes(59));
        auto loaded = load_map(dir.file("big.tkz"));
        ASSERT_TRUE(loaded) << loaded.err().text();
        map = std::move(*loaded);
    }
    void TearDown() override { set_color_depth(32); }

    temp_dir dir;
    map_data map;
};

TEST_F(export_picture_test, bmp_is_byte_identical_to_the_whole_picture_file_at_every_depth)
{
    for (int depth : {8, 15, 16, 24, 32}) {
        SCOPED_TRACE(testing::Message() << depth << " bits");
        start_allegro_headless(depth);
        PALETTE pal;
        if (depth == 8) {
            generate_332_palette(pal);
            pal[0].r = pal[0].g = pal[0].b = 0;
            set_palette(pal);
        }
        tile_set_options to;
        to.folders = {dir.path()};
        to.format = allegro_format(depth);
        to.key = depth != 8;
        tile_set tiles(to);
        render_options ro;

        auto picture = render_whole_map(map, tiles, ro, test_pool());
        ASSERT_TRUE(picture) << picture.err().text();
        // The whole picture drawn at once, then written: the drawn bands must not show in the file.
        FILE* whole = std::tmpfile();
        export_options at_once;
        at_once.pixels = to.format;
        ASSERT_TRUE(export_image(*picture, at_once, test_pool(), whole));

        export_options eo;
        int calls = 0;
        double last = 0;
        bool rising = true;
        eo.progress = [&](double done) {
            ++calls;
            rising = rising && done >= last;
            last = done;
            return true;
        };
        // Bands of 1 MiB: many at every depth, or the test shows nothing about their seams.
        eo.band_bytes = 1 << 20;
        EXPECT_LT(export_band_rows(4096, depth, 1, eo.band_bytes), 2176 / 4);
        // On every core, and with no worker at all: each band drawn and written on this thread.
        util::thread_pool no_workers(0);
        for (util::thread_pool* pool : {&test_pool(), &no_workers}) {
            SCOPED_TRACE(testing::Message() << pool->size() << " threads");
            calls = 0;
            last = 0;
            FILE* banded = std::tmpfile();
            util::result<void> r = export_map(map, tiles, ro, whole_picture(map), eo, *pool, banded);
            ASSERT_TRUE(r) << r.err().text();
            EXPECT_TRUE(file_bytes(banded) == file_bytes(whole));
            EXPECT_GT(calls, 0);
            EXPECT_TRUE(rising);
            EXPECT_DOUBLE_EQ(last, 1.0);
            std::fclose(banded);
        }
        std::fclose(whole);
    }
}

TEST_F(export_picture_test, rows_in_memory_are_the_pixels_of_the_png_at_every_scale_and_depth)
{
    // Small bands, so that several pass through the pipeline, and a region with edges
    // that no block size divides.
    const gfx::rect r{37, 5, 3001, 1203};
    for (int depth : {16, 32}) {
        start_allegro_headless(depth);
        tile_set_options to;
        to.folders = {dir.path()};
        to.format.depth = depth;
        tile_set tiles(to);
        render_options ro;
        for (int scale : {1, 4, 32}) {
            SCOPED_TRACE(testing::Message() << depth << " bits, 1/" << scale);
            export_options eo;
            eo.reduction = scale;
            eo.band_bytes = 1 << 20;
            eo.format = picture_format::png;
            FILE* png = std::tmpfile();
            ASSERT_TRUE(export_map(map, tiles, ro, r, eo, test_pool(), png));
            const std::string bytes = file_bytes(png);
            std::fclose(png);
            auto decoded = read_png(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
            ASSERT_TRUE(decoded) << decoded.err().text();

            std::vector<std::uint8_t> rows;
            int calls = 0;
            ASSERT_TRUE(export_map_rows(map, tiles, ro, r, eo, test_pool(), [&](const std::uint8_t* p, int count) {
                rows.insert(rows.end(), p, p + static_cast<std::size_t>(decoded->width) * 3 * count);
                ++calls;
                return util::result<void>();
            }));
            EXPECT_GT(calls, 1);
            EXPECT_EQ(decoded->width, (r.w + scale - 1) / scale);
            EXPECT_TRUE(rows == decoded->data);
        }
    }
}

TEST_F(export_picture_test, rows_consumer_failure_stops_the_export_with_its_reason)
{
    start_allegro_headless(32);
    tile_set_options to;
    to.folders = {dir.path()};
    tile_set tiles(to);
    export_options eo;
    eo.band_bytes = 1 << 20;
    int calls = 0;
    util::result<void> r = export_map_rows(map, tiles, render_options{}, whole_picture(map), eo, test_pool(),
                                           [&](const std::uint8_t*, int) -> util::result<void> {
                                               if (++calls == 3)
                                                   return util::error{"Full", "no room"};
                                               return {};
                                           });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.err().what, "Full");
    EXPECT_EQ(calls, 3);
}

TEST_F(export_picture_test, progress_returning_false_cancels)
{
    start_allegro_headless(32);
    tile_set_options to;
    to.folders = {dir.path()};
    tile_set tiles(to);
    export_options eo;
    eo.format = picture_format::png;
    eo.progress = [](double) { return false; };
    FILE* out = std::tmpfile();
    util::result<void> r = export_map(map, tiles, render_options{}, whole_picture(map), eo, test_pool(), out);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.err().what, "Cancelled");
    EXPECT_EQ(r.err().kind, util::error_kind::cancelled);
    std::fclose(out);
}

TEST_F(export_picture_test, a_missing_tile_is_reported_as_itself)
{
    start_allegro_headless(32);
    fs::remove(dir.file("gfx"));
    fs::create_directory(dir.file("gfx"));
    tile_set_options to;
    to.folders = {dir.path()};
    tile_set tiles(to);
    FILE* out = std::tmpfile();
    util::result<void> r = export_map(map, tiles, render_options{}, whole_picture(map), export_options{}, test_pool(), out);
    ASSERT_FALSE(r);
    EXPECT_NE(r.err().what.find("gfx003.tkx"), std::string::npos) << r.err().text();
    std::fclose(out);
}

TEST(export_formats, extensions_and_names_in_any_case)
{
    struct named {
        const char* path;
        bool ok;
        picture_format format;
    };
    for (const named& n : {named{"a.bmp", true, picture_format::bmp}, named{"dir.png/A.BMP", true, picture_format::bmp},
                           named{"x.PnG", true, picture_format::png}, named{"x.jpg", false, {}},
                           named{"dir.png/x", false, {}}, named{"x.", false, {}}}) {
        SCOPED_TRACE(n.path);
        util::result<picture_format> f = format_for_extension(n.path);
        ASSERT_EQ(f.ok(), n.ok);
        if (n.ok) {
            EXPECT_EQ(*f, n.format);
        }
    }
    EXPECT_TRUE(format_by_name("PNG"));
    EXPECT_FALSE(format_by_name("tiff"));
}

} // namespace
