#include "gfx/key_tile.h"

#include <allegro.h>

#include "app/settings.h"
#include "util/fatal.h"

read_pixel_fn read_pixel = nullptr;
write_pixel_fn write_pixel = nullptr;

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

void key_tile(BITMAP* bmp, int32_t file, int32_t id)
{
    // An 8-bit screen uses colour 0 itself as the mask, so black is already transparent.
    if (settings.depth == 8)
        return;

    int depth = bitmap_color_depth(bmp);
    int mask = 0;
    switch (depth) {
    case 15:
        mask = MASK_COLOR_15;
        read_pixel = direct_read15;
        write_pixel = direct_write15;
        break;
    case 16:
        mask = MASK_COLOR_16;
        read_pixel = direct_read16;
        write_pixel = direct_write16;
        break;
    case 24:
        mask = MASK_COLOR_24;
        read_pixel = direct_read24;
        write_pixel = direct_write24;
        break;
    case 32:
        mask = MASK_COLOR_32;
        read_pixel = direct_read32;
        write_pixel = direct_write32;
        break;
    default:
        fatal_error("Invalid color depth (%i) for tile %i/%i", depth, file, id);
    }
    if (settings.safe_pixel_funcs) {
        read_pixel = safe_read;
        write_pixel = safe_write;
    }

    for (int y = 0; y < bmp->h; ++y)
        for (int x = 0; x < bmp->w; ++x)
            if (read_pixel(bmp, x, y) == 0)
                write_pixel(bmp, x, y, mask);
}
