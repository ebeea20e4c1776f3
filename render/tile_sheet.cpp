#include "render/tile_sheet.h"

#include <climits>
#include <cstdint>
#include <cstdio>

#include "font_glyphs.h"
#include "gfx/colour.h"
#include "gfx/tile_set.h"
#include "map/geometry.h"
#include "util/text.h"

namespace {

// The sheet lays its tiles out in the map's own cells.
using geo::cell_h;
using geo::cell_w;
constexpr int label_inset = 2;
// Past this a sheet is refused before any memory is asked for: its sizes are ints, and
// the bytes of a row times the rows must not wrap around inside it.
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

void draw_text(gfx::image_view target, int x, int y, const char* text, uint32_t foreground, uint32_t background)
{
    for (; *text; ++text, x += 8) {
        const int c = static_cast<unsigned char>(*text);
        const uint8_t* glyph = c >= font8x8::first && c <= font8x8::last ? font8x8::glyphs[c - font8x8::first]
                                                                          : font8x8::glyphs['^' - font8x8::first];
        for (int gy = 0; gy < 8; ++gy) {
            if (y + gy < 0 || y + gy >= target.height())
                continue;
            for (int gx = 0; gx < 8; ++gx)
                if (x + gx >= 0 && x + gx < target.width())
                    target.put(x + gx, y + gy, (glyph[gy] & (0x80u >> gx)) ? foreground : background);
        }
    }
}

util::result<gfx::image> render_tile_sheet(tile_set& tiles, int count, int columns, int width)
{
    const int rows = sheet_rows_for(count, columns);
    const int64_t height = static_cast<int64_t>(rows) * cell_h;
    const int64_t bytes = static_cast<int64_t>(width) * height * 4;
    if (columns < 1 || width < 1 || height < 1 || height > INT_MAX || bytes > max_sheet_bytes)
        return util::error{"Can't allocate memory for tile palette",
                           util::format_text("a sheet of %i x %lld pixels cannot be made", width, static_cast<long long>(height))};
    const gfx::pixel_format& format = tiles.options().format;
    util::result<gfx::image> sheet = gfx::image::make(width, static_cast<int>(height), format.depth);
    if (!sheet)
        return util::error{"Can't allocate memory for tile palette",
                           util::format_text("no memory for a sheet of %i x %lld pixels", width, static_cast<long long>(height))};

    const uint32_t white = gfx::make_colour(format, 255, 255, 255);
    // Each label right after its tile: a tile only reaches into cells drawn later, whose
    // tiles come before their own labels, so every label ends up on top.
    for (int i = 0; i < count; ++i) {
        const tile* t = TRY(tiles.get(3, i));
        const int x = cell_w * (i % columns);
        const int y = cell_h * (i / columns);
        t->sprite.draw(sheet->view(), x, y);
        char label[16];
        std::snprintf(label, sizeof label, "%i", i);
        draw_text(sheet->view(), x + label_inset, y + label_inset, label, white, 0);
    }
    return sheet;
}
