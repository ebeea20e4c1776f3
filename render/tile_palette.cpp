#include "render/tile_palette.h"

#include <allegro.h>

#include <climits>
#include <cstdint>

#include "app/settings.h"
#include "gfx/tile_cache.h"
#include "util/fatal.h"

BITMAP* tile_palette = nullptr;

namespace {

constexpr int cell_w = 64;
constexpr int cell_h = 32;
constexpr int label_inset = 2;

} // namespace

int palette_columns_for(int view_width)
{
    return view_width / cell_w;
}

int palette_rows_for(int tiles, int columns)
{
    return static_cast<int>((static_cast<int64_t>(tiles) + columns - 1) / columns);
}

int palette_sheet_width()
{
    return SCREEN_W > 0 ? SCREEN_W : settings.width;
}

void build_tile_palette()
{
    const int columns = palette_columns_for(settings.map_view_w);
    const int rows = palette_rows_for(settings.tiles003, columns);
    // A height beyond int cannot be asked for; it fails like any sheet too large to make.
    const int64_t height = static_cast<int64_t>(rows) * cell_h;
    if (height <= INT_MAX)
        tile_palette = bitmap_factory(palette_sheet_width(), static_cast<int>(height));
    if (!tile_palette)
        fatal_error("Can't allocate memory for tile palette");
    clear_bitmap(tile_palette);

    const int white = makecol(255, 255, 255);
    // Each label right after its tile: a tile only reaches into cells drawn later, whose
    // tiles come before their own labels, so every label ends up on top.
    for (int i = 0; i < settings.tiles003; ++i) {
        const int x = cell_w * (i % columns);
        const int y = cell_h * (i / columns);
        draw_sprite(tile_palette, get_tile(3, i), x, y);
        textprintf_ex(tile_palette, font, x + label_inset, y + label_inset, white, 0, "%i", i);
    }
}
