// The keying pass: pure-black tile pixels become the mask colour before a tile is kept.
#pragma once

#include <cstdint>

#include "gfx/image.h"
#include "util/result.h"

// Sets every pixel of value 0 to the mask colour of the picture's depth; refuses, with
// "Invalid color depth (%i) for tile %i/%i", a depth other than 15, 16, 24 or 32.
util::result<void> key_tile(gfx::image_view picture, int32_t library, int32_t id);
