// The viewer's blocks against whole pictures, the simplest drawing there is: the 1:1
// picture drawn in one piece, and each zoomed-out level reduced from it, at every depth the viewer runs
// in. Blocks drawn for views and by the overview must equal those pictures pixel for pixel.
#include "app/viewer/view_blocks.h"

#include <allegro.h>
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "render/view_maths.h"
#include "render/reduce.h"
#include "render/render_map.h"
#include "tests/render/render_fixture.h"
#include "tests/support/image_bitmap.h"
#include "tests/support/test_pool.h"

namespace {

class view_blocks_test : public map_image_fixture {
protected:
    static void SetUpTestSuite()
    {
        start_allegro_headless(32);
        folder = new scratch_folder;
        // Tiles of many colours, some with keyed holes, so that means round every way.
        std::vector<tkx_resource> ground, others[4];
        for (int id = 1; id <= 6; ++id)
            ground.push_back({100 + id, holed_picture(64, 32, 0x1F3F5F * id & 0xFFFFFF, 8, 4, 20 + id, 9)});
        link_and_free("gfx/gfx003.tkx", ground);
        const char* names[4] = {"gfx/gfx004.tkx", "gfx/gfx005.tkx", "gfx/gfx006.tkx", "gfx/gfx007.tkx"};
        for (int lib = 0; lib < 4; ++lib) {
            for (int id = 1; id <= 3; ++id)
                others[lib].push_back({100 + id, holed_picture(64, 24 + 20 * id, 0x9A1B27 * (lib + id) & 0xFFFFFF,
                                                              3, 5, 11, 7 + id)});
            link_and_free(names[lib], others[lib]);
        }
    }
    static void TearDownTestSuite()
    {
        delete folder;
        folder = nullptr;
    }

    void SetUp() override
    {
        map_image_fixture::SetUp();
        if (GetParam() == 8) {
            generate_332_palette(palette);
            set_palette(palette);
        }
        options.format = allegro_format(GetParam());
    }

    // 40 x 40 cells: 2816 x 1536 pixels, so that 1:4 and 1:8 still take several blocks.
    map_data busy_map()
    {
        std::mt19937 rng(5);
        std::vector<placed_tile> tiles;
        for (int layer = 0; layer < 7; ++layer)
            for (int y = 0; y < 40; ++y)
                for (int x = 0; x < 40; ++x)
                    if (rng() % 3 != 0)
                        tiles.push_back({layer, x, y, static_cast<int>(1 + rng() % 3)});
        return make_map(39, 39, 1, tiles);
    }

    view_request request(int level, gfx::rect view, unsigned layers)
    {
        view_request r;
        r.level = level;
        r.layers = layers;
        r.view = view;
        r.whole = picture_size{whole.width(), whole.height()};
        r.format = options.format;
        return r;
    }

    // Pixels of a block that the level's whole picture has otherwise.
    static long wrong_in_block(const gfx::image& block, gfx::rect area, gfx::image_view expected)
    {
        EXPECT_EQ(block.width(), area.w);
        EXPECT_EQ(block.height(), area.h);
        long wrong = 0;
        for (int y = 0; y < area.h; ++y)
            for (int x = 0; x < area.w; ++x)
                wrong += block.view().get(x, y) != expected.get(area.x + x, area.y + y);
        return wrong;
    }

    // Pixels of the level's picture that the cached blocks show otherwise.
    long wrong_pixels(view_block_cache& cache, int level, unsigned layers, gfx::image_view expected)
    {
        long wrong = 0;
        const picture_size size{whole.width(), whole.height()};
        for (const block_key& k : blocks_in_view(level, layers, {0, 0, expected.width(), expected.height()}, size)) {
            gfx::image* b = cache.find(k);
            if (!b) {
                ADD_FAILURE() << "block " << k.bx << ", " << k.by << " at level " << level << " is missing";
                continue;
            }
            wrong += wrong_in_block(*b, block_area(k, size), expected);
        }
        return wrong;
    }

    // The old way: the whole 1:1 picture.
    void draw_whole(const map_data& map, const render_options& o)
    {
        auto made = render_whole_map(map, tiles(), o, test_pool());
        ASSERT_TRUE(made) << made.err().text();
        whole = std::move(*made);
    }

    gfx::image whole;

    static scratch_folder* folder;
    PALETTE palette;
};

scratch_folder* view_blocks_test::folder = nullptr;

TEST_P(view_blocks_test, blocks_of_views_and_of_the_overview_equal_the_whole_pictures)
{
    const unsigned layers = 0x5B;  // some layers hidden
    const map_data map = busy_map();
    render_options render;
    render.layers = layers;
    auto prepared = prepare_map(map, tiles(), render, test_pool());
    ASSERT_TRUE(prepared) << prepared.err().text();
    // The old way: the whole picture, and each level reduced from it.
    ASSERT_NO_FATAL_FAILURE(draw_whole(map, render));
    view_block_cache cache(uint64_t{1} << 30);
    // Views over edges and centred ones, at 1:1, 1:2 and 1:4, as frames ask for them.
    for (const auto& [level, view] : {std::pair{0, gfx::rect{-30, -20, 800, 384}},
                                      std::pair{0, gfx::rect{2100, 1200, 800, 384}},
                                      std::pair{1, gfx::rect{300, 100, 800, 384}},
                                      std::pair{2, gfx::rect{-50, -10, 800, 384}}}) {
        cache.next_frame();
        auto drawn = draw_view_blocks(cache, *prepared, request(level, view, layers), test_pool(), {});
        ASSERT_TRUE(drawn) << drawn.err().text();
    }
    // The levels 1:2 to 1:16 whole, in one pass.
    auto overview = draw_overview_blocks(cache, *prepared, request(0, {0, 0, 800, 384}, layers), test_pool(), 1, 4, {});
    ASSERT_TRUE(overview) << overview.err().text();

    for (int level = 0; level <= 4; ++level) {
        SCOPED_TRACE(testing::Message() << "level " << level);
        if (level == 0) {
            // Only the views' blocks are there at 1:1: compare those.
            const picture_size size{whole.width(), whole.height()};
            long wrong = 0;
            for (const gfx::rect& view : {gfx::rect{-30, -20, 800, 384}, gfx::rect{2100, 1200, 800, 384}})
                for (const block_key& k : blocks_in_view(0, layers, view, size)) {
                    gfx::image* b = cache.find(k);
                    ASSERT_NE(b, nullptr);
                    wrong += wrong_in_block(*b, block_area(k, size), whole);
                }
            EXPECT_EQ(wrong, 0);
        } else {
            auto reduced = reduce_picture(whole, options.format, zoom_factor(level), test_pool());
            ASSERT_TRUE(reduced) << reduced.err().text();
            EXPECT_EQ(wrong_pixels(cache, level, layers, *reduced), 0);
        }
    }
}

// As the viewer does: one lasting pool, the overview drawing on a thread of its own while
// frames draw their views on this one.
TEST_P(view_blocks_test, an_overview_and_views_drawn_at_once_through_one_lasting_pool_equal_the_whole_pictures)
{
    const map_data map = busy_map();
    const render_options render;
    auto prepared = prepare_map(map, tiles(), render, test_pool());
    ASSERT_TRUE(prepared) << prepared.err().text();
    ASSERT_NO_FATAL_FAILURE(draw_whole(map, render));
    util::thread_pool pool(4);

    view_block_cache background(UINT64_MAX);
    const view_request o = request(0, {0, 0, 800, 384}, geo::all_layers);
    util::result<void> overview;
    std::thread overview_thread(
        [&] { overview = draw_overview_blocks(background, *prepared, o, pool, 1, 3, [](double) { return true; }); });
    view_block_cache cache(uint64_t{1} << 30);
    for (const gfx::rect& view : {gfx::rect{0, 0, 800, 384}, gfx::rect{1300, 900, 800, 384}}) {
        const view_request r = request(0, view, geo::all_layers);
        cache.next_frame();
        auto drawn = draw_view_blocks(cache, *prepared, r, pool, [](double) { return true; });
        ASSERT_TRUE(drawn) << drawn.err().text();
    }
    overview_thread.join();
    ASSERT_TRUE(overview) << overview.err().text();

    const picture_size size{whole.width(), whole.height()};
    long wrong = 0;
    for (const gfx::rect& view : {gfx::rect{0, 0, 800, 384}, gfx::rect{1300, 900, 800, 384}})
        for (const block_key& k : blocks_in_view(0, geo::all_layers, view, size)) {
            gfx::image* b = cache.find(k);
            ASSERT_NE(b, nullptr);
            wrong += wrong_in_block(*b, block_area(k, size), whole);
        }
    EXPECT_EQ(wrong, 0);
    for (int level = 1; level <= 3; ++level) {
        SCOPED_TRACE(testing::Message() << "level " << level);
        auto reduced = reduce_picture(whole, options.format, zoom_factor(level), test_pool());
        ASSERT_TRUE(reduced) << reduced.err().text();
        EXPECT_EQ(wrong_pixels(background, level, geo::all_layers, *reduced), 0);
    }
}

TEST_P(view_blocks_test, a_cancelled_draw_adds_nothing_and_a_frame_shows_its_blocks_where_they_belong)
{
    const map_data map = busy_map();
    const render_options render;
    auto prepared = prepare_map(map, tiles(), render, test_pool());
    ASSERT_TRUE(prepared) << prepared.err().text();
    ASSERT_NO_FATAL_FAILURE(draw_whole(map, render));

    view_block_cache cache(uint64_t{1} << 30);
    const view_request r = request(0, {700, 300, 800, 384}, geo::all_layers);
    auto stopped = draw_view_blocks(cache, *prepared, r, test_pool(), [](double) { return false; });
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.err().what, "Cancelled");
    EXPECT_EQ(stopped.err().kind, util::error_kind::cancelled);
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(cache.used(), 0u);

    ASSERT_TRUE(draw_view_blocks(cache, *prepared, r, test_pool(), {}));
    // A view straddling 4 x 2 blocks: columns 2 to 5, rows 1 and 2.
    EXPECT_EQ(cache.size(), 8u);
    EXPECT_EQ(cache.used(), 8u * 256 * 256 * static_cast<uint64_t>(gfx::bytes_per_pixel(GetParam())));
    // The frame, an Allegro bitmap: the view's window of the picture, and nothing beyond.
    bitmap_ptr frame = owned(create_bitmap_ex(GetParam(), 900, 500));
    clear_to_color(frame.get(), makecol_depth(GetParam(), 1, 2, 3));
    blit_view_blocks(cache, r, frame.get());
    const gfx::image shown = to_image(frame.get());
    long wrong = 0, untouched = 0;
    for (int y = 0; y < 500; ++y)
        for (int x = 0; x < 900; ++x) {
            if (x < 800 && y < 384)
                wrong += shown.view().get(x, y) != whole.view().get(700 + x, 300 + y);
            else
                untouched += getpixel(frame.get(), x, y) == makecol_depth(GetParam(), 1, 2, 3);
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(untouched, 900L * 500 - 800L * 384) << "nothing is drawn outside the view";
}

INSTANTIATE_TEST_SUITE_P(depths, view_blocks_test, testing::Values(8, 15, 16, 24, 32),
                         [](const testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "_bits"; });

} // namespace
