#include "app/viewer/view_cache.h"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>

#include "render/view_maths.h"
#include "render/reduce.h"

namespace {

// The largest map's picture: 255 x 255 cells.
constexpr picture_size largest{16576, 8416};

TEST(view_cache, a_block_covers_its_square_of_the_level_and_its_source_is_that_times_the_factor)
{
    struct block_case {
        const char* what;
        block_key key;
        picture_size whole;
        gfx::rect area, source;
    };
    for (const block_case& c : {
             block_case{"first at 1:1", {0, 1, 0, 0}, largest, {0, 0, 256, 256}, {0, 0, 256, 256}},
             block_case{"last column at 1:1", {0, 1, 64, 0}, largest, {16384, 0, 192, 256}, {16384, 0, 192, 256}},
             block_case{"last row at 1:1", {0, 1, 0, 32}, largest, {0, 8192, 256, 224}, {0, 8192, 256, 224}},
             block_case{"beyond the picture", {0, 1, 65, 0}, largest, {}, {}},
             block_case{"inner at 1:2", {1, 1, 3, 2}, largest, {768, 512, 256, 256}, {1536, 1024, 512, 512}},
             // 1:32: 518 x 263 pixels, so the last block holds 6 x 7 of them.
             block_case{"corner at 1:32", {5, 1, 2, 1}, largest, {512, 256, 6, 7}, {16384, 8192, 192, 224}},
             // 1:256: 65 x 33 pixels, the last ones partly covered.
             block_case{"whole at 1:256", {8, 1, 0, 0}, largest, {0, 0, 65, 33}, {0, 0, 16576, 8416}},
             block_case{"odd sizes at 1:4", {2, 1, 1, 0}, {1031, 517}, {256, 0, 2, 130}, {1024, 0, 7, 517}},
         }) {
        EXPECT_EQ(block_area(c.key, c.whole), c.area) << c.what;
        EXPECT_EQ(block_source(c.key, c.whole), c.source) << c.what;
    }
}

TEST(view_cache, a_view_needs_the_blocks_it_overlaps_within_the_picture)
{
    struct view_case {
        const char* what;
        int level;
        gfx::rect view;
        picture_size whole;
        std::vector<std::pair<int, int>> blocks;
    };
    for (const view_case& c : {
             view_case{"on block edges", 0, {256, 0, 512, 256}, largest, {{1, 0}, {2, 0}}},
             view_case{"one pixel over", 0, {255, 0, 514, 257}, largest, {{0, 0}, {1, 0}, {2, 0}, {3, 0},
                                                                           {0, 1}, {1, 1}, {2, 1}, {3, 1}}},
             view_case{"centred small picture", 1, {-144, -32, 800, 384}, {1024, 640}, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
             view_case{"the right edge", 0, {15776, 8032, 800, 384}, largest, {{61, 31}, {62, 31}, {63, 31},
                                                                               {64, 31}, {61, 32}, {62, 32},
                                                                               {63, 32}, {64, 32}}},
             view_case{"past every edge", 0, {20000, 9000, 800, 384}, largest, {}},
             view_case{"the whole map at 1:32", 5, {-141, -60, 800, 384}, largest, {{0, 0}, {1, 0}, {2, 0},
                                                                                      {0, 1}, {1, 1}, {2, 1}}},
         }) {
        std::vector<block_key> expected;
        for (auto [bx, by] : c.blocks)
            expected.push_back(block_key{c.level, 0x7f, bx, by});
        EXPECT_EQ(blocks_in_view(c.level, 0x7f, c.view, c.whole), expected) << c.what;
    }
}

// A picture of random colours, packed R,G,B.
std::vector<std::uint8_t> noise(picture_size s, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<std::uint8_t> rgb(static_cast<size_t>(s.w) * static_cast<size_t>(s.h) * 3);
    for (auto& v : rgb)
        v = static_cast<std::uint8_t>(random());
    return rgb;
}

struct reduction_case {
    std::string name;
    picture_size whole;
    int level;
    std::int64_t max_source_pixels;
};

// Named in test output by its name, not by its bytes.
void PrintTo(const reduction_case& c, std::ostream* os)
{
    *os << c.name;
}

class view_cache_reduction : public testing::TestWithParam<reduction_case> {};

// Every level pixel made from the blocks' pieces equals the box filter of the whole
// picture, as the picture reduced in one piece shows it: the frames stay the same.
TEST_P(view_cache_reduction, blocks_made_piece_by_piece_equal_the_whole_picture_box_filtered)
{
    const reduction_case& c = GetParam();
    const std::vector<std::uint8_t> picture = noise(c.whole, 7);
    const int n = zoom_factor(c.level);
    const int level_w = zoomed_size(c.whole.w, c.level), level_h = zoomed_size(c.whole.h, c.level);
    std::vector<std::uint8_t> expected(static_cast<size_t>(level_w) * level_h * 3);
    box_reducer(c.whole.w, n).reduce(picture.data(), c.whole.h, expected.data());

    const std::vector<block_key> blocks = blocks_in_view(c.level, 1, {0, 0, level_w, level_h}, c.whole);
    std::vector<int> covered(static_cast<size_t>(level_w) * level_h, 0);
    std::vector<std::uint8_t> made(expected.size(), 0);
    for (const block_piece& p : plan_pieces(blocks, c.whole, c.max_source_pixels)) {
        ASSERT_LE(std::int64_t{p.source.w} * p.source.h, std::max<std::int64_t>(c.max_source_pixels, std::int64_t{n} * n));
        std::vector<std::uint8_t> source(static_cast<size_t>(p.source.w) * p.source.h * 3);
        for (int y = 0; y < p.source.h; ++y)
            std::copy_n(&picture[(static_cast<size_t>(p.source.y + y) * c.whole.w + p.source.x) * 3],
                        static_cast<size_t>(p.source.w) * 3, &source[static_cast<size_t>(y) * p.source.w * 3]);
        std::vector<std::uint8_t> out(static_cast<size_t>(p.out.w) * p.out.h * 3);
        reduce_piece(source.data(), p, c.level, out.data());
        const gfx::rect area = block_area(blocks[p.block], c.whole);
        for (int y = 0; y < p.out.h; ++y)
            for (int x = 0; x < p.out.w; ++x) {
                const size_t at = static_cast<size_t>(area.y + p.out.y + y) * level_w + area.x + p.out.x + x;
                ++covered[at];
                std::copy_n(&out[(static_cast<size_t>(y) * p.out.w + x) * 3], 3, &made[at * 3]);
            }
    }
    EXPECT_EQ(std::count(covered.begin(), covered.end(), 1), static_cast<long>(covered.size()))
        << "every level pixel is made by exactly one piece";
    EXPECT_TRUE(made == expected);
}

INSTANTIATE_TEST_SUITE_P(
    sizes_levels_and_piece_bounds, view_cache_reduction,
    testing::Values(reduction_case{"one_to_one", {700, 530}, 0, 256 * 256},
                    reduction_case{"half_odd_sizes", {1031, 517}, 1, 512 * 512},
                    reduction_case{"quarter_small_pieces", {1031, 517}, 2, 64 * 64},
                    reduction_case{"eighth_pieces_below_a_pixel", {2053, 1029}, 3, 10},
                    reduction_case{"one_to_32_two_blocks_wide", {8300, 600}, 5, 512 * 512},
                    reduction_case{"one_to_256_partial_pixels", {300, 70}, 8, 512 * 512}),
    [](const testing::TestParamInfo<reduction_case>& info) { return info.param.name; });

// The overview levels made in one pass: every 1:1 square drawn once, and each level the
// same as its whole picture box-filtered.
TEST(view_cache, shared_pieces_draw_each_square_once_and_make_every_level_exactly)
{
    struct overview_case {
        picture_size whole;
        int first, last, side;
    };
    for (const overview_case& c : {overview_case{{1031, 517}, 1, 3, 512}, overview_case{{2600, 1100}, 2, 5, 256},
                                   overview_case{{300, 70}, 6, 8, 256}, overview_case{{1500, 900}, 1, 4, 64}}) {
        const std::vector<std::uint8_t> picture = noise(c.whole, 11);
        std::vector<block_key> blocks;
        for (int level = c.first; level <= c.last; ++level)
            for (const block_key& k : blocks_in_view(level, 1, {0, 0, zoomed_size(c.whole.w, level),
                                                               zoomed_size(c.whole.h, level)}, c.whole))
                blocks.push_back(k);
        std::vector<std::vector<std::uint8_t>> made(static_cast<size_t>(c.last + 1));
        std::vector<std::vector<int>> covered(static_cast<size_t>(c.last + 1));
        for (int level = c.first; level <= c.last; ++level) {
            const size_t pixels = static_cast<size_t>(zoomed_size(c.whole.w, level)) * zoomed_size(c.whole.h, level);
            made[static_cast<size_t>(level)].assign(pixels * 3, 0);
            covered[static_cast<size_t>(level)].assign(pixels, 0);
        }
        long drawn = 0;
        for (const shared_piece& sp : plan_shared_pieces(blocks, c.whole, c.side)) {
            drawn += static_cast<long>(sp.source.w) * sp.source.h;
            std::vector<std::uint8_t> source(static_cast<size_t>(sp.source.w) * sp.source.h * 3);
            for (int y = 0; y < sp.source.h; ++y)
                std::copy_n(&picture[(static_cast<size_t>(sp.source.y + y) * c.whole.w + sp.source.x) * 3],
                            static_cast<size_t>(sp.source.w) * 3, &source[static_cast<size_t>(y) * sp.source.w * 3]);
            for (const block_piece& p : sp.outputs) {
                ASSERT_EQ(p.source, sp.source);
                const block_key& k = blocks[p.block];
                const int level_w = zoomed_size(c.whole.w, k.level);
                std::vector<std::uint8_t> out(static_cast<size_t>(p.out.w) * p.out.h * 3);
                reduce_piece(source.data(), p, k.level, out.data());
                const gfx::rect area = block_area(k, c.whole);
                ASSERT_LE(p.out.x + p.out.w, area.w);
                ASSERT_LE(p.out.y + p.out.h, area.h);
                for (int y = 0; y < p.out.h; ++y)
                    for (int x = 0; x < p.out.w; ++x) {
                        const size_t at = static_cast<size_t>(area.y + p.out.y + y) * level_w + area.x + p.out.x + x;
                        ++covered[static_cast<size_t>(k.level)][at];
                        std::copy_n(&out[(static_cast<size_t>(y) * p.out.w + x) * 3], 3,
                                    &made[static_cast<size_t>(k.level)][at * 3]);
                    }
            }
        }
        EXPECT_EQ(drawn, static_cast<long>(c.whole.w) * c.whole.h) << "each 1:1 pixel drawn once";
        for (int level = c.first; level <= c.last; ++level) {
            const auto& cov = covered[static_cast<size_t>(level)];
            EXPECT_EQ(std::count(cov.begin(), cov.end(), 1), static_cast<long>(cov.size())) << "level " << level;
            std::vector<std::uint8_t> expected(made[static_cast<size_t>(level)].size());
            box_reducer(c.whole.w, zoom_factor(level)).reduce(picture.data(), c.whole.h, expected.data());
            EXPECT_TRUE(made[static_cast<size_t>(level)] == expected) << "level " << level;
        }
    }
}

TEST(view_cache, the_least_recently_used_blocks_past_the_budget_go_first)
{
    block_cache<int> cache(300);
    auto key = [](int bx) { return block_key{0, 1, bx, 0}; };
    cache.insert(key(0), 10, 100);
    cache.insert(key(1), 11, 100);
    cache.insert(key(2), 12, 100);
    EXPECT_EQ(cache.used(), 300u);
    cache.next_frame();
    // Block 0 used again: block 1 is now the oldest.
    ASSERT_NE(cache.find(key(0)), nullptr);
    EXPECT_EQ(*cache.find(key(0)), 10);
    cache.next_frame();
    cache.insert(key(3), 13, 100);
    EXPECT_FALSE(cache.contains(key(1)));
    EXPECT_TRUE(cache.contains(key(0)) && cache.contains(key(2)) && cache.contains(key(3)));
    EXPECT_EQ(cache.used(), 300u);
    // A larger block makes room for itself.
    cache.next_frame();
    cache.insert(key(4), 14, 250);
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.used(), 250u);
    // The same key again replaces the block and its count.
    cache.insert(key(4), 15, 50);
    EXPECT_EQ(cache.used(), 50u);
    EXPECT_EQ(*cache.find(key(4)), 15);
    cache.clear();
    EXPECT_EQ(cache.used(), 0u);
    EXPECT_EQ(cache.find(key(4)), nullptr);
}

TEST(view_cache, the_blocks_of_the_current_frame_stay_even_past_the_budget)
{
    block_cache<int> cache(250);
    auto key = [](int bx) { return block_key{2, 3, bx, 1}; };
    cache.insert(key(0), 0, 100);
    cache.next_frame();
    cache.insert(key(1), 1, 100);
    cache.insert(key(2), 2, 100);
    // Block 0 went; blocks 1 and 2 belong to this frame, so block 3 stays over the budget.
    cache.insert(key(3), 3, 100);
    EXPECT_FALSE(cache.contains(key(0)));
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_EQ(cache.used(), 300u);
    // The next frame that needs room takes it from the last one's oldest.
    cache.next_frame();
    ASSERT_NE(cache.find(key(3)), nullptr);
    cache.insert(key(4), 4, 100);
    EXPECT_FALSE(cache.contains(key(1)));
    EXPECT_FALSE(cache.contains(key(2)));
    EXPECT_EQ(cache.used(), 200u);
    // Blocks made elsewhere join as the newest, within the budget.
    block_cache<int> made(1000);
    made.insert(key(5), 5, 100);
    made.insert(key(6), 6, 100);
    cache.next_frame();
    made.move_into(cache);
    EXPECT_EQ(made.size(), 0u);
    EXPECT_EQ(made.used(), 0u);
    EXPECT_FALSE(cache.contains(key(3)) || cache.contains(key(4)));
    EXPECT_TRUE(cache.contains(key(5)) && cache.contains(key(6)));
    EXPECT_EQ(*cache.find(key(6)), 6);
    EXPECT_EQ(cache.used(), 200u);
    // Keys differing only in level or layers are other blocks.
    EXPECT_FALSE(cache.contains(block_key{1, 3, 4, 1}));
    EXPECT_FALSE(cache.contains(block_key{2, 2, 4, 1}));
}

} // namespace
