#include "gfx/key_tile.h"

#include <allegro.h>

#include "util/text.h"

namespace {

// Allegro's pixel routines are inline or take a long colour; these give them the slot types.
int safe_read(BITMAP* bmp, int x, int y) { return getpixel(bmp, x, y); }
void safe_write(BITMAP* bmp, int x, int y, int color) { putpixel(bmp, x, y, color); }

int direct_read15(BITMAP* bmp, int x, int y) { return _getpixel15(bmp, x, y); }
int direct_read16(BITMAP* bmp, int x, int y) { return _getpixel16(bmp, x, y); }
int direct_read24(BITMAP* bmp, int x, int y) { return _getpixel24(bmp, x, y); }
int direct_read32(BITMAP* bmp, int x, int y) { return _getpixel32(bmp, x, y); }
void direct_write15(BITMAP* bmp, int x, int y, int color) { _putpixel15(bmp, x, y, color); }
void direct_write16(BITMAP* bmp, int x, int y, int color) { _putpixel16(bmp, x, y, color); }
void direct_write24(BITMAP* bmp, int x, int y, int color) { _putpixel24(bmp, x, y, color); }
void direct_write32(BITMAP* bmp, int x, int y, int color) { _putpixel32(bmp, x, y, color); }

} // namespace

pixel_pair pixel_pair_for(int depth, bool safe)
{
    pixel_pair pair;
    switch (depth) {
    case 15:
        pair = {direct_read15, direct_write15, MASK_COLOR_15};
        break;
    case 16:
        pair = {direct_read16, direct_write16, MASK_COLOR_16};
        break;
    case 24:
        pair = {direct_read24, direct_write24, MASK_COLOR_24};
        break;
    case 32:
        pair = {direct_read32, direct_write32, MASK_COLOR_32};
        break;
    default:
        return pair;
    }
    if (safe) {
        pair.read = safe_read;
        pair.write = safe_write;
    }
    return pair;
}

util::result<void> key_tile(BITMAP* bmp, bool safe_pixel_funcs, int32_t file, int32_t id)
{
    const int depth = bitmap_color_depth(bmp);
    const pixel_pair pair = pixel_pair_for(depth, safe_pixel_funcs);
    if (!pair.read)
        return util::error{format_text("Invalid color depth (%i) for tile %i/%i", depth, file, id), {}};
    for (int y = 0; y < bmp->h; ++y)
        for (int x = 0; x < bmp->w; ++x)
            if (pair.read(bmp, x, y) == 0)
                pair.write(bmp, x, y, pair.mask);
    return {};
}
