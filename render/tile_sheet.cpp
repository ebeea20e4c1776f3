#include "render/tile_sheet.h"

#include <allegro.h>

#include <climits>
#include <cstdint>

#include "gfx/tile_set.h"
#include "util/text.h"

namespace {

constexpr int cell_w = 64;
constexpr int cell_h = 32;
constexpr int label_inset = 2;
// Past this a sheet is refused before Allegro is asked: its sizes are ints, and the
// bytes of a row times the rows must not wrap around inside it.
constexpr int64_t max_sheet_bytes = int64_t{1} << 31;

} // namespace

int sheet_columns_for(int view_width)
{
    return view_width / cell_w;
}

int sheet_rows_for(int tiles, int columns)
{
    if (columns <= 0)
        return 0;
    return static_cast<int>((static_cast<int64_t>(tiles) + columns - 1) / columns);
}

util::result<BITMAP*> render_tile_sheet(tile_set& tiles, int count, int columns, int width,
                                        BITMAP* (*factory)(int w, int h))
{
    const int rows = sheet_rows_for(count, columns);
    const int64_t height = static_cast<int64_t>(rows) * cell_h;
    const int64_t bytes = static_cast<int64_t>(width) * height * 4;
    if (columns < 1 || width < 1 || height < 1 || height > INT_MAX || bytes > max_sheet_bytes)
        return util::error{"Can't allocate memory for tile palette",
                           format_text("a sheet of %i x %lld pixels cannot be made", width, static_cast<long long>(height))};
    BITMAP* sheet = factory ? factory(width, static_cast<int>(height)) : create_bitmap(width, static_cast<int>(height));
    if (!sheet)
        return util::error{"Can't allocate memory for tile palette",
                           format_text("no memory for a sheet of %i x %lld pixels", width, static_cast<long long>(height))};
    clear_bitmap(sheet);

    const int white = makecol(255, 255, 255);
    // Each label right after its tile: a tile only reaches into cells drawn later, whose
    // tiles come before their own labels, so every label ends up on top.
    for (int i = 0; i < count; ++i) {
        auto t = tiles.get(3, i);
        if (!t) {
            destroy_bitmap(sheet);
            return t.err();
        }
        const int x = cell_w * (i % columns);
        const int y = cell_h * (i / columns);
        draw_sprite(sheet, (*t)->bitmap, x, y);
        textprintf_ex(sheet, font, x + label_inset, y + label_inset, white, 0, "%i", i);
    }
    return sheet;
}
