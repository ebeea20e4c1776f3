// What the renderer tests draw with: a scratch working folder for ./gfx, tile pictures
// of one colour, maps built in memory and the pixels of one colour found on a bitmap.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gfx/tile_set.h"
#include "map/map_file.h"
#include "tests/support/test_pool.h"
#include "tests/support/test_support.h"
#include "tests/support/tkx_fixture.h"

struct BITMAP;

// A bitmap the test owns, destroyed with the pointer.
using bitmap_ptr = std::unique_ptr<BITMAP, void (*)(BITMAP*)>;
bitmap_ptr owned(BITMAP* b);

// A fresh folder made the working directory, with an empty gfx/ in it; the old
// working directory comes back with the object.
class scratch_folder {
public:
    scratch_folder();
    ~scratch_folder();
    scratch_folder(const scratch_folder&) = delete;
    scratch_folder& operator=(const scratch_folder&) = delete;
    const temp_dir& dir() const { return dir_; }

private:
    temp_dir dir_;
    std::filesystem::path saved_;
};

// A 24-bit w x h picture of colour rgb (0xRRGGBB), for link_and_free.
BITMAP* solid_picture(int w, int h, int rgb);
// The same with a black hole_w x hole_h rectangle at (hole_x, hole_y), keyed transparent.
BITMAP* holed_picture(int w, int h, int rgb, int hole_x, int hole_y, int hole_w, int hole_h);

// link_tkx, then destroys the pictures.
void link_and_free(const std::string& out_path, const std::vector<tkx_resource>& resources);

// One tile on a layer: cell (x, y), tile id.
struct placed_tile {
    int layer, x, y, id;
};

// A map of that size and fill tile; each tile gets a row of its own unless the one
// before it is on the same layer and y, whose row it then joins.
map_data make_map(int max_x, int max_y, int fill_tile, const std::vector<placed_tile>& tiles);

// The pixels of bmp that hold exactly colour (in the bitmap's format): how many, and
// the smallest rectangle around them (right and bottom included); count 0 if none.
struct colour_area {
    long count = 0;
    int left = 0, top = 0, right = -1, bottom = -1;
};
colour_area find_colour(BITMAP* bmp, int colour);

// Pixels where a and b (same size and depth) differ.
long count_differences(BITMAP* a, BITMAP* b);

// Base of the map picture tests, one colour depth per parameter: Allegro at that depth
// and a tile set of its own for each test, made at the first build from `options`.
class map_image_fixture : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override;
    void TearDown() override;

    // Destroys map_image, if any.
    void drop_image();
    // The test's tile set, made from options at the first use.
    tile_set& tiles();
    // Forgets every tile: the next build loads afresh from ./gfx.
    void new_tiles() { tiles_.reset(); }
    // Builds the whole picture of that map on pool; it stays in map_image.
    void build(const map_data& map, util::thread_pool& pool = test_pool());
    // The message of a build that fails; empty (and a test failure) when it succeeds.
    std::string build_error(const map_data& map);

    // The picture as an Allegro bitmap, for comparing with Allegro's own drawing.
    BITMAP* map_image = nullptr;
    tile_set_options options;

private:
    std::unique_ptr<tile_set> tiles_;
};
