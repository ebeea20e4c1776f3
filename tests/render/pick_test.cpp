// The pixel pick against the picture itself: every tile has a colour of its own, so the
// colour render_map put at a pixel tells which tile the pick must name there.
#include "render/pick.h"

#include <allegro.h>

#include <memory>

#include "render/render_map.h"
#include "tests/render/render_fixture.h"
#include "tests/support/image_bitmap.h"
#include "tests/support/test_pool.h"

namespace {

// Tiles 1 .. 9 of every library go on the cells, 11 .. 19 too where two layers share a
// library (0 and 6 share library 3, 3 and 4 share 6); the fill is tile 20 of library 3.
constexpr int fill_id = 20;
constexpr int side = 3;  // cells per side of the map

// A colour per library and tile, none black or magenta and all still apart at 16 bits.
int colour_of(int library, int id)
{
    return ((library - 2) * 40) << 16 | (id * 12) << 8 | 0x40;
}

// Tile shapes by id: tall ones reach into the rows above, wide ones into the next
// column, holed ones show what lies below them.
BITMAP* picture_of(int library, int id)
{
    const int rgb = colour_of(library, id);
    switch (id % 3) {
    case 0:
        return solid_picture(64, 96, rgb);
    case 1:
        return holed_picture(64, 32, rgb, 20, 8, 16, 12);
    default:
        return holed_picture(96, 48, rgb, 40, 30, 30, 10);
    }
}

int id_on(int layer, int cell)
{
    const bool second_of_library = layer == 6 || layer == 4;
    return cell + 1 + (second_of_library ? 10 : 0);
}

class pick_test : public map_image_fixture {
protected:
    static void SetUpTestSuite()
    {
        start_allegro_headless(32);
        folder = new scratch_folder;
        for (int library = 3; library <= 7; ++library) {
            std::vector<tkx_resource> r;
            for (int id = 1; id <= 19; ++id)
                r.push_back({100 + id, picture_of(library, id)});
            if (library == 3)
                r.push_back({100 + fill_id, holed_picture(64, 32, colour_of(3, fill_id), 4, 4, 8, 8)});
            link_and_free("gfx/gfx00" + std::to_string(library) + ".tkx", r);
        }
    }
    static void TearDownTestSuite()
    {
        delete folder;
        folder = nullptr;
    }

    // Layers left empty on some cells, so that lower layers and the fill show through.
    static map_data sparse_map()
    {
        std::vector<placed_tile> tiles;
        for (int layer = 0; layer < geo::drawn_layers; ++layer)
            for (int y = 0; y < side; ++y)
                for (int x = 0; x < side; ++x)
                    if ((y * side + x + layer) % 3 != 0)
                        tiles.push_back({layer, x, y, id_on(layer, y * side + x)});
        return make_map(side - 1, side - 1, fill_id, tiles);
    }

    // Pixels of the picture of `map` drawn with `layers` whose colour is not that of the
    // tile the pick names (black for none).
    long mismatches(const map_data& map, unsigned layers, bool measured)
    {
        const gfx::rect whole = whole_picture(map);
        auto image = gfx::image::make(whole.w, whole.h, GetParam());
        EXPECT_TRUE(image.ok());
        render_options o;
        o.layers = layers;
        auto drawn = render_map(map, tiles(), o, test_pool(), whole, *image);
        EXPECT_TRUE(drawn.ok());
        auto picture = owned(to_bitmap(*image));
        map_cells cells(map);
        if (measured) {
            EXPECT_TRUE(cells.measure(tiles()).ok());
            EXPECT_EQ(cells.tallest(), 96);
            EXPECT_EQ(cells.widest(), 96);
        }
        long wrong = 0;
        for (int y = 0; y < whole.h; ++y)
            for (int x = 0; x < whole.w; ++x) {
                auto owner = owner_of_pixel(cells, tiles(), layers, x, y);
                if (!owner.ok())
                    return -1;
                int expected = 0;
                if (owner->what == pixel_owner::kind::fill)
                    expected = colour_of(3, owner->id);
                else if (owner->what == pixel_owner::kind::layer) {
                    expected = colour_of(geo::layer_library(owner->layer), owner->id);
                    // The cell named is one the layer really holds that tile on.
                    if (cells.id(owner->cell.x, owner->cell.y, owner->layer) != owner->id)
                        ++wrong;
                }
                const int rgb = expected;
                wrong += getpixel(picture.get(), x, y) != makecol(getr24(rgb), getg24(rgb), getb24(rgb)) ? 1 : 0;
            }
        return wrong;
    }

    static scratch_folder* folder;
};

scratch_folder* pick_test::folder = nullptr;

TEST_P(pick_test, names_the_tile_whose_colour_every_pixel_shows)
{
    const map_data map = sparse_map();
    // Measured cells leave out the cells too far away to matter, unmeasured ones none.
    for (bool measured : {false, true})
        for (unsigned layers : {geo::all_layers, 0u, 1u << 5, geo::all_layers & ~(1u << 5) & ~(1u << 1), 1u | 1u << 3}) {
            SCOPED_TRACE(testing::Message() << "layers " << layers << (measured ? ", measured" : ""));
            EXPECT_EQ(mismatches(map, layers, measured), 0);
        }
}

TEST_P(pick_test, every_layer_on_every_cell)
{
    std::vector<placed_tile> tiles;
    for (int layer = 0; layer < geo::drawn_layers; ++layer)
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                tiles.push_back({layer, x, y, id_on(layer, y * side + x)});
    for (bool measured : {false, true})
        EXPECT_EQ(mismatches(make_map(side - 1, side - 1, fill_id, tiles), geo::all_layers, measured), 0) << measured;
}

TEST_P(pick_test, outside_the_picture_and_on_black_nothing_owns_the_pixel)
{
    const map_data map = sparse_map();
    const map_cells cells(map);
    const gfx::rect whole = whole_picture(map);
    for (auto [x, y] : {std::pair{-1, 100}, {100, -1}, {whole.w, 10}, {10, whole.h}, {0, 0}, {whole.w - 1, whole.h - 1}}) {
        auto owner = owner_of_pixel(cells, tiles(), geo::all_layers, x, y);
        ASSERT_TRUE(owner.ok());
        EXPECT_EQ(owner->what, pixel_owner::kind::none) << x << "," << y;
    }
}

TEST_P(pick_test, a_tile_the_library_lacks_is_the_tile_sets_error)
{
    const map_data map = make_map(1, 1, fill_id, {{2, 1, 1, 999}});
    const map_cells cells(map);
    // The centre of cell (1, 1)'s box, where its layer 2 tile would be.
    auto owner = owner_of_pixel(cells, tiles(), geo::all_layers, geo::cell_origin_x(1, 1, 1) + 32,
                                geo::cell_origin_y(1, 1) + 16);
    ASSERT_FALSE(owner.ok());
    EXPECT_EQ(owner.err().what, "Failed to load tile: 5/999");
}

TEST(map_cells, later_entries_win_and_entries_beyond_the_map_are_dropped)
{
    map_data map = make_map(2, 1, 7, {{1, 0, 0, 5}, {1, 2, 1, 6}, {3, 1, 1, 8}});
    map.gfx_layers[1].push_back(gfx_row{0, {{0, 9}, {3, 4}}});   // x 3 is beyond max_x 2
    map.gfx_layers[1].push_back(gfx_row{2, {{1, 4}}});           // y 2 is beyond max_y 1
    const map_cells cells(map);
    EXPECT_EQ(cells.fill_tile(), 7);
    EXPECT_EQ(cells.id(0, 0, 1), 9);
    EXPECT_EQ(cells.id(2, 1, 1), 6);
    EXPECT_EQ(cells.id(1, 1, 3), 8);
    EXPECT_EQ(cells.id(1, 1, 1), 0);
    EXPECT_EQ(cells.id(1, 0, 1), 0);
}

INSTANTIATE_TEST_SUITE_P(depths, pick_test, testing::Values(16, 32),
                         [](const testing::TestParamInfo<int>& info) { return "depth" + std::to_string(info.param); });

} // namespace
