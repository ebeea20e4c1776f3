// A tile added in Tiled: an image added to a tileset of an --all-tiles export and painted
// into a layer comes back in the grown library, and tarnmap-render draws it there.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/png_file.h"
#include "gfx/pe.h"
#include "map/geometry.h"
#include "tests/support/test_support.h"
#include "tests/support/tkx_fixture.h"

namespace fs = std::filesystem;

namespace {

const std::string demo_dir = TARNMAP_DEMO_DIR;

std::string tool(const char* path, const std::string& args, int* status)
{
    return run_command(shell_quoted(path) + " " + args + " 2>&1", status);
}

// A 64 x 40 picture of its own colours with its corners left out and one opaque black
// pixel, which the key would hide.
packed_picture new_tile()
{
    packed_picture p{64, 40, 4, {}};
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const bool corner = (x < 8 || x >= 56) && (y < 8 || y >= 32);
            p.data.insert(p.data.end(), {static_cast<uint8_t>(100 + x), static_cast<uint8_t>(3 * y), 200,
                                         static_cast<uint8_t>(corner ? 0 : 255)});
        }
    uint8_t* black = &p.data[(20 * 64 + 30) * 4];
    black[0] = black[1] = black[2] = 0;
    return p;
}

class new_tiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(dir.file("world"));
        fs::copy(demo_dir + "/gfx", dir.file("world/gfx"), fs::copy_options::recursive);
        fs::copy(demo_dir + "/tarnmap.ini", dir.file("world/tarnmap.ini"));
        int status = -1;
        tool(TARNMAP_CONVERT, "--all-tiles " + shell_quoted(demo_dir + "/demo.tkz") + " " + dir.file("edit/all.tmx"),
             &status);
        ASSERT_EQ(status, 0);
        const packed_picture p = new_tile();
        FILE* f = std::fopen(dir.file("edit/new.png").c_str(), "wb");
        ASSERT_TRUE(f);
        ASSERT_TRUE(write_png(f, p.data.data(), p.width, p.height, 4));
        std::fclose(f);
    }

    std::string edit(const std::string& operations, int* status, const std::string& out = "edited.tmx")
    {
        return run_command(std::string("python3 ") + shell_quoted(TARNMAP_EDIT_TMX) + " " + dir.file("edit/all.tmx") +
                               " " + dir.file("edit/" + out) + " " + operations + " 2>&1",
                           status);
    }

    packed_picture render(const std::string& map, const std::string& layers)
    {
        int status = -1;
        const std::string out = dir.file("picture.png");
        const std::string said =
            tool(TARNMAP_RENDER, shell_quoted(map) + " " + shell_quoted(out) + " --quiet --layers " + layers, &status);
        EXPECT_EQ(status, 0) << said;
        auto png = read_png_file(out);
        return png ? std::move(*png) : packed_picture{};
    }

    temp_dir dir;
};

TEST_F(new_tiles, a_tile_added_to_a_tileset_and_painted_is_drawn_from_the_grown_library)
{
    int status = -1;
    edit("--add-tile 3 70 " + dir.file("edit/new.png") + " --paint 'layer 0' 5 5 3 70", &status);
    ASSERT_EQ(status, 0);
    const std::string map = dir.file("world/world.tkz");
    const std::string said = tool(TARNMAP_CONVERT, dir.file("edit/edited.tmx") + " " + map, &status);
    ASSERT_EQ(status, 0) << said;
    EXPECT_EQ(said, "Tile 70 of gfx003: 1 opaque pixel of a colour the key hides, stored as the nearest colour that stays "
                    "opaque\n");

    // Every bitmap the library held keeps its bytes; the new one is there beside them.
    auto old_library = pe_load(demo_dir + "/gfx/gfx003.tkx"), grown = pe_load(dir.file("world/gfx/gfx003.tkx"));
    ASSERT_TRUE(old_library && grown);
    EXPECT_EQ((*grown)->resources.size(), (*old_library)->resources.size() + 1);
    for (const auto& [id, data] : (*old_library)->bitmaps) {
        ASSERT_TRUE(pe_find_bitmap(**grown, id)) << id;
        EXPECT_TRUE(std::ranges::equal(*pe_find_bitmap(**grown, id), data)) << id;
    }
    ASSERT_TRUE(pe_find_bitmap(**grown, 170));
    EXPECT_EQ(file_text(dir.file("world/gfx/gfx004.tkx")), file_text(demo_dir + "/gfx/gfx004.tkx"));

    // Layer 0 alone: the new tile's pixels stand where the viewer stands a layer 0 tile of
    // cell (5, 5), every other pixel as with the cell left empty; then all layers, the same
    // as the demo's outside the tile.
    edit("--erase 'layer 0' 5 5", &status, "erased.tmx");
    ASSERT_EQ(status, 0);
    tool(TARNMAP_CONVERT, dir.file("edit/erased.tmx") + " " + dir.file("world/erased.tkz"), &status);
    ASSERT_EQ(status, 0);
    const packed_picture tile = new_tile();
    const int left = geo::layer_tile_x(0, geo::cell_origin_x(5, 5, 47), tile.width);
    const int top = geo::layer_tile_y(0, geo::cell_origin_y(5, 5), tile.height);
    for (const std::string layers : {"0", "0-6"}) {
        const packed_picture before = render(layers == "0" ? dir.file("world/erased.tkz") : demo_dir + "/demo.tkz", layers);
        const packed_picture after = render(map, layers);
        ASSERT_EQ(before.width, after.width);
        ASSERT_EQ(before.height, after.height);
        int outside = 0, inside = 0, checked = 0;
        for (int y = 0; y < after.height; ++y)
            for (int x = 0; x < after.width; ++x) {
                const uint8_t* a = after.row(y) + x * 3;
                const uint8_t* b = before.row(y) + x * 3;
                const int tx = x - left, ty = y - top;
                const bool in_tile = tx >= 0 && ty >= 0 && tx < tile.width && ty < tile.height;
                if (!in_tile) {
                    outside += !std::equal(a, a + 3, b);
                    continue;
                }
                // The cells in front, drawn later, cover the tile's bottom corners: only the
                // rows above the cell and the cell's own diamond are the tile's alone.
                const int dy = ty - (tile.height - geo::cell_h);
                if (dy >= 0 && std::abs(2 * tx + 1 - 64) + 2 * std::abs(2 * dy + 1 - 32) >= 64)
                    continue;
                const uint8_t* t = tile.row(ty) + tx * 4;
                const bool black = tx == 30 && ty == 20;
                if (layers == "0" && t[3] == 255)  // drawn: its colour, the black a blue step off
                    inside += a[0] != t[0] || a[1] != t[1] || a[2] != (black ? 1 : t[2]), ++checked;
                else if (layers == "0")  // left out: what shows through an empty cell
                    inside += !std::equal(a, a + 3, b);
            }
        EXPECT_EQ(outside, 0) << "layers " << layers;
        EXPECT_EQ(inside, 0) << "layers " << layers;
        if (layers == "0") {
            EXPECT_GT(checked, 1000);  // the rows above the cell and its diamond
        }
    }
}

TEST_F(new_tiles, a_tile_neither_the_library_nor_its_tileset_holds_is_refused)
{
    int status = -1;
    edit("--paint 'layer 0' 5 5 3 71", &status);
    ASSERT_EQ(status, 0);
    const std::string said = tool(TARNMAP_CONVERT, dir.file("edit/edited.tmx") + " " + dir.file("world/world.tkz"), &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(said.find("the map holds tile 71 of gfx003, which neither"), std::string::npos) << said;
    EXPECT_FALSE(fs::exists(dir.file("world/world.tkz")));
    EXPECT_EQ(file_text(dir.file("world/gfx/gfx003.tkx")), file_text(demo_dir + "/gfx/gfx003.tkx"));
}

} // namespace
