#include "tests/render/render_fixture.h"

#include <allegro.h>

#include <algorithm>
#include <stdexcept>

#include "render/render_map.h"
#include "tests/support/image_bitmap.h"

bitmap_ptr owned(BITMAP* b)
{
    return bitmap_ptr(b, destroy_bitmap);
}

scratch_folder::scratch_folder() : saved_(std::filesystem::current_path())
{
    std::filesystem::current_path(dir_.path());
    std::filesystem::create_directory("gfx");
}

scratch_folder::~scratch_folder()
{
    std::error_code ec;
    std::filesystem::current_path(saved_, ec);
}

BITMAP* solid_picture(int w, int h, int rgb)
{
    BITMAP* b = create_bitmap_ex(24, w, h);
    if (!b)
        throw std::runtime_error("no memory for a test picture");
    clear_to_color(b, makecol24(getr24(rgb), getg24(rgb), getb24(rgb)));
    return b;
}

BITMAP* holed_picture(int w, int h, int rgb, int hole_x, int hole_y, int hole_w, int hole_h)
{
    BITMAP* b = solid_picture(w, h, rgb);
    rectfill(b, hole_x, hole_y, hole_x + hole_w - 1, hole_y + hole_h - 1, 0);
    return b;
}

void link_and_free(const std::string& out_path, const std::vector<tkx_resource>& resources)
{
    struct freer {
        const std::vector<tkx_resource>& r;
        ~freer()
        {
            for (const auto& x : r)
                destroy_bitmap(x.picture);
        }
    } f{resources};
    link_tkx(out_path, resources);
}

map_data make_map(int max_x, int max_y, int fill_tile, const std::vector<placed_tile>& tiles)
{
    map_data map;
    map.max_x = static_cast<uint8_t>(max_x);
    map.max_y = static_cast<uint8_t>(max_y);
    map.fill_tile = static_cast<uint16_t>(fill_tile);
    int last_layer = -1;
    for (const placed_tile& t : tiles) {
        auto& rows = map.gfx_layers.at(static_cast<size_t>(t.layer));
        if (t.layer != last_layer || rows.empty() || rows.back().y != t.y)
            rows.push_back(gfx_row{static_cast<uint8_t>(t.y), {}});
        rows.back().tiles.push_back(gfx_tile{static_cast<uint8_t>(t.x), static_cast<uint16_t>(t.id)});
        last_layer = t.layer;
    }
    return map;
}

colour_area find_colour(BITMAP* bmp, int colour)
{
    colour_area a;
    a.left = bmp->w;
    a.top = bmp->h;
    for (int y = 0; y < bmp->h; ++y) {
        for (int x = 0; x < bmp->w; ++x) {
            if (getpixel(bmp, x, y) != colour)
                continue;
            ++a.count;
            a.left = std::min(a.left, x);
            a.top = std::min(a.top, y);
            a.right = std::max(a.right, x);
            a.bottom = std::max(a.bottom, y);
        }
    }
    if (a.count == 0)
        a = colour_area{};
    return a;
}

long count_differences(BITMAP* a, BITMAP* b)
{
    if (a->w != b->w || a->h != b->h || bitmap_color_depth(a) != bitmap_color_depth(b))
        throw std::runtime_error("bitmaps of different shapes");
    long n = 0;
    for (int y = 0; y < a->h; ++y)
        for (int x = 0; x < a->w; ++x)
            n += getpixel(a, x, y) != getpixel(b, x, y);
    return n;
}

void map_image_fixture::SetUp()
{
    start_allegro_headless(GetParam());
    options = tile_set_options{};
    options.format = allegro_format(GetParam());
}

void map_image_fixture::TearDown()
{
    drop_image();
    tiles_.reset();
}

void map_image_fixture::drop_image()
{
    if (map_image)
        destroy_bitmap(map_image);
    map_image = nullptr;
}

tile_set& map_image_fixture::tiles()
{
    if (!tiles_)
        tiles_ = std::make_unique<tile_set>(options);
    return *tiles_;
}

void map_image_fixture::build(const map_data& map, util::thread_pool& pool)
{
    drop_image();
    auto picture = render_whole_map(map, tiles(), render_options{}, pool);
    ASSERT_TRUE(picture.ok()) << picture.err().text();
    map_image = to_bitmap(*picture);
}

std::string map_image_fixture::build_error(const map_data& map)
{
    drop_image();
    auto picture = render_whole_map(map, tiles(), render_options{}, test_pool());
    if (picture.ok()) {
        map_image = to_bitmap(*picture);
        ADD_FAILURE() << "the build succeeded";
        return std::string();
    }
    return picture.err().text();
}
