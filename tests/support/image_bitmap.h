// The engine's pictures next to Allegro's bitmaps, for tests that use Allegro as the oracle.
#pragma once

#include "gfx/colour.h"
#include "gfx/image.h"

struct BITMAP;

// A new memory bitmap of the view's depth and size holding its pixels; the caller owns it.
BITMAP* to_bitmap(gfx::image_view v);
// A new picture holding a memory bitmap's pixels.
gfx::image to_image(BITMAP* b);
// The format Allegro draws in now at that depth: its layout, and at 8 bits its palette.
gfx::pixel_format allegro_format(int depth);

namespace gfx {
class sprite;
}
// A new memory bitmap of the sprite's size and depth: its opaque pixels, the rest the
// mask colour, as Allegro's sprite functions see a tile.
BITMAP* sprite_bitmap(const gfx::sprite& s);
