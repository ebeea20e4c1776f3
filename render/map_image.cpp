#include "render/map_image.h"

#include <allegro.h>

#include <memory>
#include <unordered_map>
#include <vector>

#include "app/settings.h"
#include "app/state.h"
#include "gfx/tile_cache.h"
#include "map/map_file.h"
#include "util/fatal.h"

BITMAP* map_image = nullptr;

namespace {

constexpr int cell_w = 64;
constexpr int cell_h = 32;
// Layer 7 is carried by the map file but never drawn, so only 0..6 have entries here.
constexpr int drawn_layers = 7;

constexpr int library_of_layer[drawn_layers] = {3, 4, 5, 6, 6, 7, 3};
constexpr int offset_x_of_layer[drawn_layers] = {0, 0, 0, -32, 0, 0, 0};
// Layer 5 is raised by 63 pixels, not 64: its pictures are drawn to that height.
constexpr int offset_y_of_layer[drawn_layers] = {0, 0, 0, 0, 0, -63, -32};

// Layers 0 and 2 lie flat under everything else, so they go down for the whole map first.
constexpr int pass_1_layers[] = {0, 2};
constexpr int pass_2_layers[] = {1, 3, 4, 5, 6};

// draw_sprite tests every pixel against the mask colour; a run-length copy of the tile
// already knows where its runs of mask colour are and gives the same pixels several times
// faster. One copy is made per tile bitmap the first time it is drawn and kept, like the
// tile itself, for the life of the process.
struct tile_sprite {
    // Null where the tile keeps draw_sprite: not a memory bitmap, whose rows the encoder
    // may not read directly, or no memory for the copy.
    RLE_SPRITE* sprite = nullptr;
    int library = 0;
    // The library that held the tile when the copy was made. Tiles live as long as their
    // library, so a tile pointer names one picture only while that library is the one in
    // the tile cache; once reset_tile_cache has gone over it, a new tile may come back at
    // the same address, and only the library's identity tells the two apart.
    std::weak_ptr<pe_module> owner;
};

// Keyed by the borrowed tile pointer, which the tile cache keeps alive. Never destroyed,
// so that the copies stay reachable until exit just as the tiles do.
std::unordered_map<BITMAP*, tile_sprite>& tile_sprites()
{
    static auto* sprites = new std::unordered_map<BITMAP*, tile_sprite>;
    return *sprites;
}

bool same_library(const std::weak_ptr<pe_module>& a, const std::shared_ptr<pe_module>& b)
{
    return !a.owner_before(b) && !b.owner_before(a);
}

// Drops the copies of tiles that the tile cache no longer holds (only tests and benchmarks
// reset it), before their addresses can come back as other tiles.
void forget_released_tiles()
{
    auto& sprites = tile_sprites();
    for (auto it = sprites.begin(); it != sprites.end();) {
        const auto library = tile_cache.find(it->second.library);
        if (library != tile_cache.end() && same_library(it->second.owner, library->second.module)) {
            ++it;
            continue;
        }
        if (it->second.sprite)
            destroy_rle_sprite(it->second.sprite);
        it = sprites.erase(it);
    }
}

// The run-length copy of a tile that get_tile(library, ...) returned; null: use draw_sprite.
const RLE_SPRITE* sprite_of(int library, BITMAP* tile)
{
    auto& sprites = tile_sprites();
    const auto found = sprites.find(tile);
    if (found != sprites.end())
        return found->second.sprite;
    tile_sprite made;
    made.sprite = is_memory_bitmap(tile) ? get_rle_sprite(tile) : nullptr;
    made.library = library;
    made.owner = tile_cache.at(library).module;
    return sprites.emplace(tile, std::move(made)).first->second.sprite;
}

void draw_tile(BITMAP* tile, const RLE_SPRITE* sprite, int x, int y)
{
    // A copy is only good for a picture of its own depth; draw_sprite also handles the rest.
    if (sprite && sprite->color_depth == bitmap_color_depth(map_image))
        draw_rle_sprite(map_image, sprite, x, y);
    else
        draw_sprite(map_image, tile, x, y);
}

template <std::size_t N>
void draw_pass(const int (&layers)[N], const std::vector<int16_t>& cell_layers, int max_x, int max_y)
{
    for_each_cell_in_screen_order(max_x, max_y, [&](int x, int y) {
        const int origin_x = cell_origin_x(x, y, max_y);
        const int origin_y = cell_origin_y(x, y);
        for (int layer : layers) {
            // The table holds the map's unsigned 16-bit ids in signed slots; read them back
            // unsigned so that ids above 32767 reach the cache (and its messages) unchanged.
            const uint16_t id = static_cast<uint16_t>(cell_layers[cell_layer_index(x, y, layer, max_x)]);
            if (id == 0)
                continue;
            const int library = library_of_layer[layer];
            BITMAP* tile = get_tile(library, id);
            draw_tile(tile, sprite_of(library, tile), layer_tile_x(layer, origin_x, tile->w),
                      layer_tile_y(layer, origin_y, tile->h));
        }
    });
}

} // namespace

int map_image_width(int max_x, int max_y)
{
    return (max_x + max_y + 10) * 32;
}

int map_image_height(int max_x, int max_y)
{
    return (max_x + max_y + 18) * 16;
}

int cell_origin_x(int x, int y, int max_y)
{
    return 32 * (x - y + max_y + 4);
}

int cell_origin_y(int x, int y)
{
    return 16 * (x + y + 8);
}

int layer_tile_x(int layer, int origin_x, int tile_w)
{
    return origin_x + cell_w + offset_x_of_layer[layer] - tile_w;
}

int layer_tile_y(int layer, int origin_y, int tile_h)
{
    return origin_y + cell_h + offset_y_of_layer[layer] - tile_h;
}

int centred_scroll(int image_size, int view_size)
{
    // Each size is halved on its own: halving the difference would come out one lower
    // whenever the picture is wider than an odd view.
    return image_size / 2 - view_size / 2;
}

std::size_t cell_layer_index(int x, int y, int layer, int max_x)
{
    return ((static_cast<std::size_t>(max_x) + 1) * static_cast<std::size_t>(y) + static_cast<std::size_t>(x)) * 8 +
           static_cast<std::size_t>(layer);
}

void build_map_image(bool centre)
{
    const map_data& map = *current_map;
    const int max_x = map.max_x;
    const int max_y = map.max_y;

    const int width = map_image_width(max_x, max_y);
    const int height = map_image_height(max_x, max_y);
    map_image = bitmap_factory(width, height);
    if (!map_image)
        fatal_error("Can't allocate memory for map image (%i x %i)", width, height);
    clear_bitmap(map_image);

    std::vector<int16_t> cell_layers((static_cast<std::size_t>(max_x) + 1) * (static_cast<std::size_t>(max_y) + 1) * 8, 0);

    if (centre) {
        map_scroll_x = centred_scroll(map_image->w, settings.map_view_w);
        map_scroll_y = centred_scroll(map_image->h, settings.map_view_h);
    }

    forget_released_tiles();

    BITMAP* fill = get_tile(3, map.fill_tile);
    const RLE_SPRITE* fill_sprite = sprite_of(3, fill);
    for (int y = 0; y <= max_y; ++y)
        for (int x = 0; x <= max_x; ++x)
            draw_tile(fill, fill_sprite, cell_origin_x(x, y, max_y), cell_origin_y(x, y));

    for (int layer = 0; layer < drawn_layers; ++layer) {
        for (const gfx_row& row : map.gfx_layers[layer]) {
            for (const gfx_tile& t : row.tiles) {
                // The file does not bound its entries by the map's size; one beyond it has no cell.
                if (t.x > max_x || row.y > max_y)
                    continue;
                cell_layers[cell_layer_index(t.x, row.y, layer, max_x)] = static_cast<int16_t>(t.id);
            }
        }
    }

    draw_pass(pass_1_layers, cell_layers, max_x, max_y);
    draw_pass(pass_2_layers, cell_layers, max_x, max_y);
}
