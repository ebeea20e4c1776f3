#include "render/view_maths.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(view_maths, the_deepest_level_is_the_first_at_which_the_picture_fits)
{
    struct zoom_case {
        int w, h, view_w, view_h, level;
    };
    for (const zoom_case& c : {
             zoom_case{800, 384, 800, 384, 0},       // fits exactly at 1:1
             zoom_case{801, 384, 800, 384, 1},       // one pixel too wide
             zoom_case{1024, 640, 800, 384, 1},      // 512 x 320
             zoom_case{1601, 384, 800, 384, 2},      // 801 at 1:2 (rounded up), 401 at 1:4
             zoom_case{16640, 8448, 800, 384, 5},    // the largest map: 520 x 264 at 1:32
             zoom_case{16640, 8448, 64, 1, 8},       // never fits: the largest reduction, 1:256
             zoom_case{320, 288, 800, 384, 0},
         }) {
        EXPECT_EQ(deepest_zoom_level(c.w, c.h, c.view_w, c.view_h), c.level)
            << c.w << " x " << c.h << " in " << c.view_w << " x " << c.view_h;
    }
    EXPECT_EQ(zoomed_size(1601, 1), 801);
    EXPECT_EQ(zoomed_size(16640, 5), 520);
    EXPECT_EQ(zoomed_size(1, 8), 1);
}

TEST(view_maths, positions_stop_at_both_edges_and_small_pictures_sit_at_0_or_centred)
{
    struct clamp_case {
        int64_t position;
        int picture, view;
        bool centre;
        int expected;
    };
    for (const clamp_case& c : {
             clamp_case{100, 1024, 800, false, 100},
             clamp_case{-5, 1024, 800, false, 0},
             clamp_case{225, 1024, 800, false, 224},      // picture minus view
             clamp_case{INT64_MAX, 1024, 800, true, 224},
             clamp_case{INT64_MIN, 1024, 800, true, 0},
             clamp_case{37, 320, 800, false, 0},          // smaller: 0
             clamp_case{37, 320, 800, true, -240},        // smaller and centred: 160 - 400
             clamp_case{37, 800, 800, true, 0},           // equal: nothing to move
             clamp_case{37, 321, 800, true, -240},        // odd sizes halve each on its own
         }) {
        EXPECT_EQ(clamp_axis(c.position, c.picture, c.view, c.centre), c.expected)
            << c.position << " " << c.picture << " " << c.view << " " << c.centre;
    }
}

TEST(view_maths, zooming_keeps_the_picture_point_under_the_anchor)
{
    // At 1:1 from 1000 the view's pixel 400 shows picture pixel 1400; at 1:2 that is 700.
    EXPECT_EQ(keep_point(1000, 400, 0, 1), 300);
    // Back in: pixel 700 of 1:2 covers 1400 and 1401; its centre is 1401.
    EXPECT_EQ(keep_point(300, 400, 1, 0), 1001);
    // Two levels at once, and an anchor at the view's corner.
    EXPECT_EQ(keep_point(1000, 0, 0, 2), 250);
    EXPECT_EQ(keep_point(250, 0, 2, 0), 1002);
    // A centred picture has a negative position: the division rounds down, not to zero.
    EXPECT_EQ(keep_point(-240, 0, 1, 2), -120);
    EXPECT_EQ(keep_point(-241, 0, 0, 1), -121);
    // Zooming out and back in never drifts by more than the reduction hides.
    for (int p = -50; p < 2000; p += 37)
        for (int a = 0; a < 800; a += 111) {
            const int out = keep_point(p, a, 0, 3);
            const int back = keep_point(out, a, 3, 0);
            EXPECT_LE(std::abs(back - p), 7) << p << " " << a;
        }
}

TEST(view_maths, readout_names_the_cell_its_layers_and_the_owner_of_the_pixel)
{
    cell_ids none{};
    cell_ids some{};
    some[0] = 2;
    some[3] = 40000;
    some[6] = 7;
    using K = pixel_owner::kind;
    struct readout_case {
        std::optional<geo::cell_pos> cell;
        cell_ids ids;
        pixel_owner owner;
        const char* text;
    };
    for (const readout_case& c : {
             readout_case{std::nullopt, some, {}, "Outside the map"},
             readout_case{geo::cell_pos{4, 2}, some, {K::layer, 3, {4, 2}, 40000},
                          "Cell (4, 2): L0 2, L3 40000, L6 7 | pixel: L3 of (4, 2)"},
             readout_case{geo::cell_pos{0, 11}, none, {K::layer, 5, {1, 12}, 3},
                          "Cell (0, 11): no layers set | pixel: L5 of (1, 12)"},
             readout_case{geo::cell_pos{254, 254}, none, {K::fill, -1, {254, 254}, 1},
                          "Cell (254, 254): no layers set | pixel: fill of (254, 254)"},
             readout_case{geo::cell_pos{1, 1}, some, {}, "Cell (1, 1): L0 2, L3 40000, L6 7 | pixel: black"},
         }) {
        EXPECT_EQ(map_readout(c.cell, c.ids, c.owner), c.text);
    }
}

TEST(view_maths, sheet_readout_and_the_hidden_layers)
{
    EXPECT_EQ(sheet_readout(0, 724), "Tile 0");
    EXPECT_EQ(sheet_readout(723, 724), "Tile 723");
    EXPECT_EQ(sheet_readout(724, 724), "No tile");  // the empty end of the last row
    EXPECT_EQ(sheet_readout(-1, 724), "No tile");
    EXPECT_EQ(hidden_layers_note(geo::all_layers), "");
    EXPECT_EQ(hidden_layers_note(geo::all_layers & ~(1u << 2) & ~(1u << 6)), " | hidden: L2 L6");
    EXPECT_EQ(hidden_layers_note(0), " | hidden: L0 L1 L2 L3 L4 L5 L6");
}

} // namespace
