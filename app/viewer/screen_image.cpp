#include "app/viewer/screen_image.h"

#include <algorithm>
#include <cstring>
#include <memory>

gfx::colour_layout allegro_layout()
{
    gfx::colour_layout l;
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
    return l;
}

gfx::pixel_format screen_format()
{
    gfx::pixel_format f;
    f.depth = get_color_depth();
    f.layout = allegro_layout();
    if (f.depth == 8) {
        PALETTE in_use;
        get_palette(in_use);
        f.colours = std::make_shared<const gfx::palette>(from_allegro_palette(in_use));
    }
    return f;
}

void to_allegro_palette(const gfx::palette& from, RGB* to)
{
    for (size_t i = 0; i < from.size(); ++i) {
        to[i].r = from[i].r;
        to[i].g = from[i].g;
        to[i].b = from[i].b;
        to[i].filler = 0;
    }
}

gfx::palette from_allegro_palette(const RGB* from)
{
    gfx::palette p;
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = gfx::palette_entry{from[i].r, from[i].g, from[i].b};
    return p;
}

bitmap_factory_fn bitmap_factory_for(const std::string& type)
{
    if (type == "video")
        return create_video_bitmap;
    if (type == "memory")
        return create_bitmap;
    if (type == "system")
        return create_system_bitmap;
    return nullptr;
}

void blit_image(gfx::image_view src, BITMAP* dst, int sx, int sy, int dx, int dy, int w, int h)
{
    // Allegro's own clipping order: the source's edges first, then the target's clip.
    if (sx >= src.width() || sy >= src.height() || dx >= dst->cr || dy >= dst->cb)
        return;
    if (sx < 0) {
        w += sx;
        dx -= sx;
        sx = 0;
    }
    if (sy < 0) {
        h += sy;
        dy -= sy;
        sy = 0;
    }
    w = std::min(w, src.width() - sx);
    h = std::min(h, src.height() - sy);
    if (dx < dst->cl) {
        w -= dst->cl - dx;
        sx += dst->cl - dx;
        dx = dst->cl;
    }
    if (dy < dst->ct) {
        h -= dst->ct - dy;
        sy += dst->ct - dy;
        dy = dst->ct;
    }
    w = std::min(w, dst->cr - dx);
    h = std::min(h, dst->cb - dy);
    if (w <= 0 || h <= 0)
        return;
    const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(gfx::bytes_per_pixel(src.depth()));
    if (is_memory_bitmap(dst) && bitmap_color_depth(dst) == src.depth()) {
        for (int r = 0; r < h; ++r)
            std::memcpy(dst->line[dy + r] + static_cast<size_t>(dx) * gfx::bytes_per_pixel(src.depth()),
                        src.at(sx, sy + r), bytes);
        return;
    }
    // The screen's memory and other bitmaps take Allegro's own blit, from a memory copy.
    std::unique_ptr<BITMAP, void (*)(BITMAP*)> copy(create_bitmap_ex(src.depth(), w, h), destroy_bitmap);
    if (!copy)
        return;
    for (int r = 0; r < h; ++r)
        std::memcpy(copy->line[r], src.at(sx, sy + r), bytes);
    blit(copy.get(), dst, 0, 0, dx, dy, w, h);
}
