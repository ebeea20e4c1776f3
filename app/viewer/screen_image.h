// Where the engine's pictures meet Allegro's screen: the colour layout and palette the
// screen mode chose, the kinds of screen bitmap, and copies of pictures onto bitmaps.
#pragma once

#include <allegro.h>

#include <string>

#include "gfx/colour.h"
#include "gfx/image.h"

// Where Allegro's current screen mode puts R, G and B at each depth.
gfx::colour_layout allegro_layout();

// The pixel format of the current colour depth and layout; at 8 bits the palette in use.
gfx::pixel_format screen_format();

// Our palette as Allegro's, and back.
void to_allegro_palette(const gfx::palette& from, RGB* to);
gfx::palette from_allegro_palette(const RGB* from);

using bitmap_factory_fn = BITMAP* (*)(int width, int height);
// The factory for exactly "video", "memory" or "system"; null for any other text.
bitmap_factory_fn bitmap_factory_for(const std::string& type);

// The w x h pixels of src at (sx, sy) copied to (dx, dy) of dst, clipped as Allegro's
// blit clips (to src, and to dst's clipping rectangle); dst has src's depth.
void blit_image(gfx::image_view src, BITMAP* dst, int sx, int sy, int dx, int dy, int w, int h);
