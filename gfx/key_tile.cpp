/*
 * Replaces, in place, the pixels of a tile that are entirely zero with the mask colour of its
 * depth.
 */
#include "gfx/key_tile.h"

#include <cstring>

#include "gfx/colour.h"
#include "util/text.h"

namespace {

template <int bytes>
void key_rows(gfx::image_view picture, uint32_t mask)
{
    uint8_t masked[4];
    std::memcpy(masked, &mask, 4); // little-endian: the low bytes are the pixel's
    static constexpr uint8_t zero[4] = {0, 0, 0, 0};
    for (int y = 0; y < picture.height(); ++y) {
        // Restarts from the view's row, since the stride may exceed the width in bytes.
        uint8_t* p = picture.row(y);
        for (int x = 0; x < picture.width(); ++x, p += bytes)
            if (std::memcmp(p, zero, bytes) == 0)
                std::memcpy(p, masked, bytes);
    }
}

} // namespace

util::result<void> key_tile(gfx::image_view picture, int32_t library, int32_t id)
{
    const int depth = picture.depth();
    const uint32_t mask = gfx::mask_colour(depth);
    switch (depth) {
    case 15:
    case 16:
        key_rows<2>(picture, mask);
        return {};
    case 24:
        key_rows<3>(picture, mask);
        return {};
    case 32:
        key_rows<4>(picture, mask);
        return {};
    // 8-bit pictures end here too, with their pixels untouched.
    default:
        return util::error{util::format_text("Invalid color depth (%i) for tile %i/%i", depth, library, id), {}};
    }
}
