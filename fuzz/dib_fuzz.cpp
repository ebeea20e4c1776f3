// Feeds arbitrary bytes to the DIB decoder; whatever it accepts must be a whole bitmap.
#include <cstdint>
#include <cstdlib>

#include "gfx/dib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    util::result<gfx::image> decoded = decode_dib(data, size);
    if (!decoded && decoded.err().why.empty())
        std::abort();
    if (decoded) {
        const gfx::image& picture = *decoded;
        // Touch the corners so that a picture of the wrong size shows up under ASan.
        const int d = picture.depth();
        if (d != 15 && d != 16 && d != 24 && d != 32)
            std::abort();
        const gfx::image_view v = picture.view();
        volatile uint32_t sink = v.get(0, 0) ^ v.get(v.width() - 1, v.height() - 1);
        (void)sink;
    }
    return 0;
}
