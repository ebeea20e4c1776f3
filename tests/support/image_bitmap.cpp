#include "tests/support/image_bitmap.h"

#include <allegro.h>

#include <cstring>
#include <memory>
#include <stdexcept>

BITMAP* to_bitmap(gfx::image_view v)
{
    BITMAP* b = create_bitmap_ex(v.depth(), v.width(), v.height());
    if (!b)
        throw std::runtime_error("no memory for a test bitmap");
    const size_t bytes = static_cast<size_t>(v.width()) * static_cast<size_t>(gfx::bytes_per_pixel(v.depth()));
    for (int y = 0; y < v.height(); ++y)
        std::memcpy(b->line[y], v.row(y), bytes);
    return b;
}

gfx::image to_image(BITMAP* b)
{
    const int depth = bitmap_color_depth(b);
    auto made = gfx::image::make(b->w, b->h, depth);
    if (!made)
        throw std::runtime_error("no memory for a test picture");
    const size_t bytes = static_cast<size_t>(b->w) * static_cast<size_t>(gfx::bytes_per_pixel(depth));
    for (int y = 0; y < b->h; ++y)
        std::memcpy(made->view().row(y), b->line[y], bytes);
    return std::move(*made);
}

gfx::pixel_format allegro_format(int depth)
{
    gfx::pixel_format f;
    f.depth = depth;
    gfx::colour_layout& l = f.layout;
    l.r15 = _rgb_r_shift_15;
    l.g15 = _rgb_g_shift_15;
    l.b15 = _rgb_b_shift_15;
    l.r16 = _rgb_r_shift_16;
    l.g16 = _rgb_g_shift_16;
    l.b16 = _rgb_b_shift_16;
    l.r24 = _rgb_r_shift_24;
    l.g24 = _rgb_g_shift_24;
    l.b24 = _rgb_b_shift_24;
    l.r32 = _rgb_r_shift_32;
    l.g32 = _rgb_g_shift_32;
    l.b32 = _rgb_b_shift_32;
    l.a32 = _rgb_a_shift_32;
    if (depth == 8) {
        PALETTE in_use;
        get_palette(in_use);
        auto p = std::make_shared<gfx::palette>();
        for (int i = 0; i < 256; ++i)
            (*p)[static_cast<size_t>(i)] = gfx::palette_entry{in_use[i].r, in_use[i].g, in_use[i].b};
        f.colours = p;
    }
    return f;
}

#include "gfx/sprite.h"

BITMAP* sprite_bitmap(const gfx::sprite& s)
{
    auto made = gfx::image::make(s.width(), s.height(), s.depth());
    if (!made)
        throw std::runtime_error("no memory for a test picture");
    for (int y = 0; y < s.height(); ++y)
        for (int x = 0; x < s.width(); ++x)
            made->view().put(x, y, gfx::mask_colour(s.depth()));
    s.draw(*made, 0, 0);
    return to_bitmap(*made);
}
