// The tile sheet over a linked library 3: the grid, the labels and the size of the sheet.
#include "render/tile_sheet.h"

#include <allegro.h>

#include <memory>
#include <string>

#include "gfx/tile_set.h"
#include "tests/render/render_fixture.h"
#include "tests/support/image_bitmap.h"
#include "tests/support/test_support.h"

namespace {

constexpr int grey = 0x606060;
constexpr int red = 0xFF0000;
constexpr int blue = 0x0000FF;
constexpr int yellow = 0xFFFF00;
constexpr int green = 0x00FF00;

// Tiles with a part to play; every other tile is a plain grey 64 x 32.
constexpr int tile_red = 11, tile_blue = 12, tile_big = 34, tile_holed = 35, tile_yellow = 723;
constexpr int big_w = 100, big_h = 40;
// The hole of tile 35, in the tile: through it the end of the big tile 34 shows.
constexpr int hole_x = 20, hole_y = 12, hole_w = 24, hole_h = 10;

std::vector<tkx_resource> library_3(int tiles)
{
    std::vector<tkx_resource> r;
    for (int id = 1; id < tiles; ++id) {
        BITMAP* b = nullptr;
        if (id == tile_big)
            b = solid_picture(big_w, big_h, green);
        else if (id == tile_holed)
            b = holed_picture(64, 32, grey, hole_x, hole_y, hole_w, hole_h);
        else
            b = solid_picture(64, 32, id == tile_red ? red : id == tile_blue ? blue : id == tile_yellow ? yellow : grey);
        r.push_back({100 + id, b});
    }
    return r;
}

// Linking 724 pictures takes seconds, so the full library is made only for the tests
// that show all of them; the others draw from the first 50.
const std::string& library_folder(int tiles)
{
    static scratch_folder* small = nullptr;
    static scratch_folder* full = nullptr;
    scratch_folder*& folder = tiles <= 50 ? small : full;
    if (!folder) {
        folder = new scratch_folder;
        link_and_free("gfx/gfx003.tkx", library_3(tiles <= 50 ? 50 : 724));
    }
    return folder->dir().path();
}

class tile_sheet_test : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        start_allegro_headless(GetParam());
        saved_dir = std::filesystem::current_path();
    }
    void TearDown() override
    {
        drop();
        tiles.reset();
        std::filesystem::current_path(saved_dir);
    }
    void drop()
    {
        if (sheet_bitmap)
            destroy_bitmap(sheet_bitmap);
        sheet_bitmap = nullptr;
    }
    util::result<BITMAP*> make(int view_w, int count, int width)
    {
        std::filesystem::current_path(library_folder(count));
        drop();
        if (!tiles) {
            tile_set_options o;
            o.format = allegro_format(GetParam());
            o.key = GetParam() != 8;
            tiles = std::make_unique<tile_set>(o);
        }
        auto sheet = render_tile_sheet(*tiles, count, sheet_columns_for(view_w), width);
        if (!sheet)
            return sheet.err();
        return to_bitmap(*sheet);
    }
    void build(int view_w, int count, int width = 1000)
    {
        auto sheet = make(view_w, count, width);
        ASSERT_TRUE(sheet.ok()) << sheet.err().text();
        sheet_bitmap = *sheet;
    }
    static int px(int rgb) { return makecol(getr24(rgb), getg24(rgb), getb24(rgb)); }
    int at(int x, int y) const { return getpixel(sheet_bitmap, x, y); }

    // Is the label of tile i on the sheet at (x, y), as Allegro prints it on its own?
    ::testing::AssertionResult label_at(int i, int x, int y) const
    {
        const std::string text = std::to_string(i);
        const int w = text_length(font, text.c_str()), h = text_height(font);
        const bitmap_ptr label = owned(create_bitmap(w, h));
        textprintf_ex(label.get(), font, 0, 0, makecol(255, 255, 255), 0, "%i", i);
        long white = 0;
        for (int ly = 0; ly < h; ++ly) {
            for (int lx = 0; lx < w; ++lx) {
                if (getpixel(sheet_bitmap, x + lx, y + ly) != getpixel(label.get(), lx, ly))
                    return ::testing::AssertionFailure() << "label " << i << " differs at (" << x + lx << ", " << y + ly << ")";
                white += getpixel(label.get(), lx, ly) != 0;
            }
        }
        if (white == 0)
            return ::testing::AssertionFailure() << "label " << i << " printed nothing";
        return ::testing::AssertionSuccess();
    }
    // Pixels of the sheet in the rectangle that are not black.
    long lit_pixels(int x, int y, int w, int h) const
    {
        long n = 0;
        for (int py = y; py < y + h; ++py)
            for (int px_ = x; px_ < x + w; ++px_)
                n += getpixel(sheet_bitmap, px_, py) != 0;
        return n;
    }

    BITMAP* sheet_bitmap = nullptr;
    std::unique_ptr<tile_set> tiles;
    std::filesystem::path saved_dir;
};

TEST_P(tile_sheet_test, default_sheet_of_724_tiles_in_12_columns_and_61_rows)
{
    build(800, 724);
    EXPECT_EQ(bitmap_color_depth(sheet_bitmap), GetParam());
    EXPECT_EQ(sheet_bitmap->w, 1000);
    EXPECT_EQ(sheet_bitmap->h, 1952);
    const struct {
        int id, x, y, colour;
    } tiles[] = {{tile_red, 704, 0, red}, {tile_blue, 0, 32, blue}, {tile_yellow, 192, 1920, yellow}};
    for (const auto& t : tiles) {
        SCOPED_TRACE(testing::Message() << "tile " << t.id);
        EXPECT_TRUE(label_at(t.id, t.x + 2, t.y + 2));
        EXPECT_EQ(at(t.x + 1, t.y + 1), px(t.colour));
        EXPECT_EQ(at(t.x + 63, t.y + 31), px(t.colour));
        EXPECT_NE(at(t.x - 1, t.y + 31), px(t.colour));
        EXPECT_NE(at(t.x + 63, t.y + 32), px(t.colour));
    }
    // Nothing follows tile 723 in the last row; beyond the 12 columns the sheet is black.
    EXPECT_EQ(lit_pixels(256, 1920, 1000 - 256, 32), 0);
    EXPECT_EQ(lit_pixels(768, 0, 1000 - 768, 1952), 0);
}

TEST_P(tile_sheet_test, rows_just_enough_for_the_tiles)
{
    const struct {
        int view_w, tiles, columns, height;
    } cases[] = {
        {700, 25, 10, 96},   // 700 is no multiple of 64: 10 columns, 640 pixels
        {640, 30, 10, 96},   // full last row, no empty row after it
        {640, 31, 10, 128},  // one more tile opens a row
        {128, 5, 2, 96},
        {64, 1, 1, 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.view_w << " wide, " << c.tiles << " tiles");
        build(c.view_w, c.tiles);
        EXPECT_EQ(sheet_bitmap->h, c.height);
        const int last = c.tiles - 1;
        const int x = 64 * (last % c.columns), y = 32 * (last / c.columns);
        if (last > 0) {
            EXPECT_TRUE(label_at(last, x + 2, y + 2));
            EXPECT_EQ(at(x + 63, y + 31), px(grey));
        }
        EXPECT_EQ(lit_pixels(64 * c.columns, 0, sheet_bitmap->w - 64 * c.columns, sheet_bitmap->h), 0);
        EXPECT_EQ(lit_pixels(x + 64, y, sheet_bitmap->w - x - 64, 32), 0);
    }
}

TEST_P(tile_sheet_test, tile_0_shows_only_its_number_on_black)
{
    build(800, 20);
    EXPECT_TRUE(label_at(0, 2, 2));
    const int w = text_length(font, "0"), h = text_height(font);
    EXPECT_EQ(lit_pixels(0, 0, 64, 32) - lit_pixels(2, 2, w, h), 0);
}

// Tile 34 (100 x 40) reaches into cells 35 and 44; they are drawn after it, masked, and
// their labels stay whole.
TEST_P(tile_sheet_test, big_tile_reaches_into_later_cells_under_their_tiles_and_labels)
{
    // 10 columns: cell 34 at (256, 96), 35 at (320, 96), 44 at (256, 128).
    build(640, 50);
    EXPECT_EQ(at(256 + 63, 96 + 31), px(green));
    EXPECT_EQ(at(320 + 1, 96 + 20), px(grey)) << "tile 35 over tile 34";
    EXPECT_EQ(at(256 + 40, 128 + 20), px(grey)) << "tile 44 over tile 34";
    // Through the hole of tile 35: tile 34 up to 100 pixels right of its corner, then black.
    EXPECT_EQ(at(320 + hole_x, 96 + hole_y), px(green));
    EXPECT_EQ(at(256 + big_w - 1, 96 + hole_y), px(green));
    EXPECT_EQ(at(256 + big_w, 96 + hole_y), 0);
    EXPECT_TRUE(label_at(35, 322, 98));
    EXPECT_TRUE(label_at(44, 258, 130));
}

TEST_P(tile_sheet_test, sheet_as_wide_as_asked_and_columns_beyond_it_cut_off)
{
    build(800, 20, 640);
    EXPECT_EQ(sheet_bitmap->w, 640);
    build(800, 20, 1024);
    EXPECT_EQ(sheet_bitmap->w, 1024);
    // A view wider than the sheet: the columns beyond it are cut off.
    build(1280, 20, 320);
    EXPECT_EQ(sheet_bitmap->w, 320);
    EXPECT_EQ(sheet_bitmap->h, 32);
    EXPECT_TRUE(label_at(4, 256 + 2, 2));
}

TEST_P(tile_sheet_test, sheet_that_cannot_be_made_is_refused_with_its_size)
{
    // Sizes whose bytes would not fit an int, or no sheet at all: refused before any
    // memory is asked for.
    const struct {
        int view_w, count, width;
        const char* why;
    } cases[] = {
        {64, INT32_MAX, 1000, "a sheet of 1000 x 68719476704 pixels cannot be made"},
        {800, 600000, 800, "a sheet of 800 x 1600000 pixels cannot be made"},
        {800, 20, 33554433, "a sheet of 33554433 x 64 pixels cannot be made"},
        {800, 20, 0, "a sheet of 0 x 64 pixels cannot be made"},
        {800, 20, -5, "a sheet of -5 x 64 pixels cannot be made"},
        {63, 20, 800, "a sheet of 800 x 0 pixels cannot be made"},
    };
    for (const auto& c : cases) {
        auto sheet = make(c.view_w, c.count, c.width);
        ASSERT_FALSE(sheet.ok()) << c.why;
        EXPECT_EQ(sheet.err().text(), std::string("Can't allocate memory for tile palette\n") + c.why);
    }
}

INSTANTIATE_TEST_SUITE_P(depth, tile_sheet_test, testing::Values(15, 16, 24, 32),
                         [](const testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "_bits"; });

} // namespace
