// The web app's halving of 32-bit pixels against the pyramid's box_reducer: every byte of
// a pixel, at every size an edge can cut a block to, and the zoomed-out tiles of a world
// against its 1:1 tiles put together and halved by box_reducer level by level.
#include <allegro.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "map/map_writer.h"
#include "render/reduce.h"
#include "tests/render/render_fixture.h"
#include "webapp/engine_api.h"
#include "webapp/halving.h"

namespace {

// Byte c of every pixel of rgbx (w x h, packed) as packed R, G, B rows of that byte.
std::vector<uint8_t> byte_as_rgb(const std::vector<uint8_t>& rgbx, int c)
{
    std::vector<uint8_t> rgb(rgbx.size() / 4 * 3);
    for (size_t i = 0; i < rgbx.size() / 4; ++i)
        rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = rgbx[4 * i + static_cast<size_t>(c)];
    return rgb;
}

TEST(halve_rgbx, each_byte_is_the_box_reducers_mean_at_every_edge_both_ways)
{
    std::mt19937 random(7);
    // Widths on both sides of the vectors' eight pixels, and of their remainders.
    const int sizes[][2] = {{1, 1}, {1, 2}, {2, 1}, {2, 2}, {3, 1}, {1, 3}, {3, 3}, {4, 5}, {5, 4}, {7, 2}, {8, 2}, {9, 3},
                            {15, 2}, {16, 1}, {17, 5}, {33, 17}, {256, 3}, {7, 256}};
    const struct {
        const char* name;
        void (*halve)(const uint8_t*, std::ptrdiff_t, int, int, uint8_t*, std::ptrdiff_t);
    } ways[] = {{"lanes", halve_rgbx_lanes}, {"vectors", halve_rgbx_vectors}, {"as built", halve_rgbx}};
    for (const auto& way : ways)
    for (const auto& [w, h] : sizes) {
        // Rows with a gap after them at both ends, so that the strides are the ones used.
        const std::ptrdiff_t in_stride = 4 * w + 12, out_stride = 4 * ((w + 1) / 2) + 8;
        std::vector<uint8_t> in(static_cast<size_t>(in_stride) * static_cast<size_t>(h));
        for (uint8_t& b : in)
            b = static_cast<uint8_t>(random());
        const int ow = (w + 1) / 2, oh = (h + 1) / 2;
        std::vector<uint8_t> out(static_cast<size_t>(out_stride) * static_cast<size_t>(oh), 0xee);
        way.halve(in.data(), in_stride, w, h, out.data(), out_stride);

        std::vector<uint8_t> packed(size_t{4} * static_cast<size_t>(w) * static_cast<size_t>(h));
        for (int y = 0; y < h; ++y)
            std::copy_n(&in[static_cast<size_t>(in_stride * y)], 4 * w, &packed[size_t{4} * static_cast<size_t>(w * y)]);
        for (int c = 0; c < 4; ++c) {
            const std::vector<uint8_t> rgb = byte_as_rgb(packed, c);
            std::vector<uint8_t> want(size_t{3} * static_cast<size_t>(ow) * static_cast<size_t>(oh));
            box_reducer(w, 2).reduce(rgb.data(), h, want.data());
            int wrong = 0;
            for (int y = 0; y < oh; ++y)
                for (int x = 0; x < ow; ++x)
                    wrong += out[static_cast<size_t>(out_stride * y + 4 * x + c)] != want[static_cast<size_t>(3 * (ow * y + x))];
            EXPECT_EQ(wrong, 0) << way.name << " " << w << " x " << h << " byte " << c;
        }
        // Nothing written past a row's pixels.
        for (int y = 0; y < oh; ++y)
            for (std::ptrdiff_t i = 4 * ow; i < out_stride; ++i)
                EXPECT_EQ(out[static_cast<size_t>(out_stride * y + i)], 0xee) << way.name << " " << w << " x " << h;
    }
}

// 60 x 60 cells of holed ground over a fill, with walls: a picture some 3800 pixels wide,
// whose lowest zoom is drawn in several bands, the last a part of one.
struct halved_world : ::testing::Test {
    scratch_folder folder;
    int width = 0, height = 0, top = 0;
    void SetUp() override
    {
        start_allegro_headless(32);
        std::vector<tkx_resource> ground, walls;
        for (int id = 1; id <= 9; ++id)
            ground.push_back({100 + id, holed_picture(64, 32, 0x1b3a57 * id & 0xffffff, id * 3, 9, 17 + id, 7 + id % 5)});
        link_and_free("gfx/gfx003.tkx", ground);
        for (int id = 1; id <= 3; ++id)
            walls.push_back({100 + id, solid_picture(64, 41 + 30 * id, 0x90c0f0 - 0x251503 * id)});
        link_and_free("gfx/gfx004.tkx", walls);
        for (int n = 5; n <= 7; ++n)
            link_and_free("gfx/gfx00" + std::to_string(n) + ".tkx", {{101, solid_picture(64, 32, 0x808080)}});
        std::vector<placed_tile> placed;
        for (int layer : {0, 1})
            for (int y = 0; y <= 59; ++y)
                for (int x = 0; x <= 59; ++x) {
                    if (layer == 0 && (x * 7 + y) % 11)
                        placed.push_back({0, x, y, 1 + (x + 3 * y) % 9});
                    else if (layer == 1 && (x * 3 + y * 5) % 13 == 0)
                        placed.push_back({1, x, y, 1 + (x + y) % 3});
                }
        auto bytes = write_map(make_map(59, 59, 2, placed));
        ASSERT_TRUE(bytes) << bytes.err().text();
        std::ofstream("world.tkz", std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()),
                                                           static_cast<std::streamsize>(bytes->size()));
        ASSERT_EQ(tm_open("world.tkz", 64, 127, 0), 1) << tm_message();
        width = tm_info()[0];
        height = tm_info()[1];
        top = tm_info()[2];
    }
};

TEST_F(halved_world, every_zoomed_out_tile_is_the_1to1_tiles_halved_by_the_box_reducer)
{
    ASSERT_GE(top, 4);
    // The 1:1 picture, packed R, G, B, from the 1:1 tiles, which are drawn without halving.
    std::vector<uint8_t> level(size_t{3} * static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int ty = 0; ty * 256 < height; ++ty)
        for (int tx = 0; tx * 256 < width; ++tx) {
            const uint8_t* t = tm_tile(top, tx, ty, 127);
            ASSERT_NE(t, nullptr) << tm_message();
            for (int y = 0; y < 256 && ty * 256 + y < height; ++y)
                for (int x = 0; x < 256 && tx * 256 + x < width; ++x)
                    std::copy_n(t + 4 * (256 * y + x), 3, &level[size_t{3} * static_cast<size_t>((ty * 256 + y) * width + tx * 256 + x)]);
        }
    int w = width, h = height, compared = 0;
    for (int z = top - 1; z >= 0; --z) {
        std::vector<uint8_t> half(size_t{3} * static_cast<size_t>((w + 1) / 2) * static_cast<size_t>((h + 1) / 2));
        box_reducer(w, 2).reduce(level.data(), h, half.data());
        level.swap(half);
        w = (w + 1) / 2;
        h = (h + 1) / 2;
        for (int ty = 0; ty * 256 < h; ++ty)
            for (int tx = 0; tx * 256 < w; ++tx) {
                const uint8_t* t = tm_tile(z, tx, ty, 127);
                ASSERT_NE(t, nullptr) << tm_message();
                int wrong = 0;
                for (int y = 0; y < 256; ++y)
                    for (int x = 0; x < 256; ++x) {
                        const int px = tx * 256 + x, py = ty * 256 + y;
                        const bool inside = px < w && py < h;
                        for (int c = 0; c < 3; ++c)
                            wrong += t[4 * (256 * y + x) + c] != (inside ? level[size_t{3} * static_cast<size_t>(py * w + px) + static_cast<size_t>(c)] : 0);
                        wrong += t[4 * (256 * y + x) + 3] != 255;
                    }
                EXPECT_EQ(wrong, 0) << "zoom " << z << " tile " << tx << "," << ty;
                ++compared;
            }
    }
    EXPECT_GT(compared, 10);
}

} // namespace
