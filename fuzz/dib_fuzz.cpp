// Feeds arbitrary bytes to the DIB decoder; whatever it accepts must be a whole bitmap.
#include <allegro.h>

#include <cerrno>
#include <cstdlib>

#include "gfx/dib.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0)
        std::abort();
    set_color_depth(32);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    BITMAP* bmp = decode_dib(data, size, nullptr);
    if (bmp) {
        // Touch the corners so that a bitmap of the wrong size shows up under ASan.
        const int d = bitmap_color_depth(bmp);
        if (d != 15 && d != 16 && d != 24 && d != 32)
            std::abort();
        volatile int sink = getpixel(bmp, 0, 0) ^ getpixel(bmp, bmp->w - 1, bmp->h - 1);
        (void)sink;
        destroy_bitmap(bmp);
    }
    return 0;
}
