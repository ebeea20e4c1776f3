#include "gfx/colour.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>

namespace gfx {

namespace {

// The 8-bit form of every palette index, made once per table when first needed: 64^3
// searches of 256 entries cost too much to make for rows that never need them.
struct index_cache {
    std::once_flag once;
    std::vector<uint8_t> table;
};

// Stores each pixel's blue-green-red as a 4-byte word, 3 bytes apart, so each later
// pixel overwrites the spare byte of the one before; the last pixel's spare byte would
// land in the row padding (which must stay as it is), so it is stored byte by byte.
template <typename Pixel>
void put_triples(uint8_t* row, int width, Pixel pixel)
{
    int x = 0;
    for (; x + 1 < width; ++x, row += 3) {
        const uint32_t v = pixel(x);
        std::memcpy(row, &v, 4);
    }
    if (x < width) {
        const uint32_t v = pixel(x);
        row[0] = static_cast<uint8_t>(v);
        row[1] = static_cast<uint8_t>(v >> 8);
        row[2] = static_cast<uint8_t>(v >> 16);
    }
}

} // namespace

uint32_t mask_colour(int depth)
{
    switch (depth) {
    case 8:
        return 0;
    case 15:
        return 0x7C1F;
    case 16:
        return 0xF81F;
    default:
        return 0xFF00FF;
    }
}

uint8_t scale5(uint32_t v)
{
    v &= 0x1F;
    return static_cast<uint8_t>((v << 3) | (v >> 2));
}

uint8_t scale6(uint32_t v)
{
    v &= 0x3F;
    return static_cast<uint8_t>((v << 2) | (v >> 4));
}

int bestfit_colour(const palette& p, int r, int g, int b)
{
    int best = 0;
    int64_t lowest = INT64_MAX;
    for (int i = (r == 63 && g == 0 && b == 63) ? 0 : 1; i < 256; ++i) {
        const int64_t dg = p[static_cast<size_t>(i)].g - g, dr = p[static_cast<size_t>(i)].r - r,
                      db = p[static_cast<size_t>(i)].b - b;
        const int64_t d = dg * dg * 59 * 59 + dr * dr * 30 * 30 + db * db * 11 * 11;
        if (d < lowest) {
            best = i;
            if (d == 0)
                break;
            lowest = d;
        }
    }
    return best;
}

palette palette_332()
{
    palette p;
    for (int c = 0; c < 256; ++c) {
        p[static_cast<size_t>(c)].r = static_cast<uint8_t>(((c >> 5) & 7) * 63 / 7);
        p[static_cast<size_t>(c)].g = static_cast<uint8_t>(((c >> 2) & 7) * 63 / 7);
        p[static_cast<size_t>(c)].b = static_cast<uint8_t>((c & 3) * 63 / 3);
    }
    // Entry 254 is black as well: the 3-3-2 rule would make it a light grey.
    p[254] = palette_entry{0, 0, 0};
    p[0] = palette_entry{0, 0, 0};
    return p;
}

uint32_t make_colour(const pixel_format& f, int r, int g, int b)
{
    const colour_layout& l = f.layout;
    const uint32_t ur = static_cast<uint32_t>(r), ug = static_cast<uint32_t>(g), ub = static_cast<uint32_t>(b);
    switch (f.depth) {
    case 8:
        return f.colours ? static_cast<uint32_t>(bestfit_colour(*f.colours, r >> 2, g >> 2, b >> 2)) : 0;
    case 15:
        return ((ur >> 3) << l.r15) | ((ug >> 3) << l.g15) | ((ub >> 3) << l.b15);
    case 16:
        return ((ur >> 3) << l.r16) | ((ug >> 2) << l.g16) | ((ub >> 3) << l.b16);
    case 24:
        return (ur << l.r24) | (ug << l.g24) | (ub << l.b24);
    default:
        return (ur << l.r32) | (ug << l.g32) | (ub << l.b32);
    }
}

uint32_t make_colour32(const colour_layout& l, int r, int g, int b, int a)
{
    return (static_cast<uint32_t>(r) << l.r32) | (static_cast<uint32_t>(g) << l.g32) |
           (static_cast<uint32_t>(b) << l.b32) | (static_cast<uint32_t>(a) << l.a32);
}

rgb8 colour_parts(const pixel_format& f, uint32_t c)
{
    const colour_layout& l = f.layout;
    switch (f.depth) {
    case 8: {
        if (!f.colours)
            return {};
        const palette_entry& e = (*f.colours)[c & 0xFF];
        return {scale6(std::min<uint32_t>(e.r, 63)), scale6(std::min<uint32_t>(e.g, 63)),
                scale6(std::min<uint32_t>(e.b, 63))};
    }
    case 15:
        return {scale5(c >> l.r15), scale5(c >> l.g15), scale5(c >> l.b15)};
    case 16:
        return {scale5(c >> l.r16), scale6(c >> l.g16), scale5(c >> l.b16)};
    case 24:
        return {static_cast<uint8_t>(c >> l.r24), static_cast<uint8_t>(c >> l.g24), static_cast<uint8_t>(c >> l.b24)};
    default:
        return {static_cast<uint8_t>(c >> l.r32), static_cast<uint8_t>(c >> l.g32), static_cast<uint8_t>(c >> l.b32)};
    }
}

namespace {

// 24 and 32 bits hold each component whole: moved by its shifts alone, with the bytes a
// pixel takes fixed where the loop is compiled.
template <int sb, int db>
void move_components_as(const uint8_t* s, const colour_layout& f, uint8_t* d, const colour_layout& t, int w)
{
    const int fr = sb == 3 ? f.r24 : f.r32, fg = sb == 3 ? f.g24 : f.g32, fb = sb == 3 ? f.b24 : f.b32;
    const int tr = db == 3 ? t.r24 : t.r32, tg = db == 3 ? t.g24 : t.g32, tb = db == 3 ? t.b24 : t.b32;
    for (int x = 0; x < w; ++x) {
        const uint32_t v = load_pixel(s + x * sb, sb);
        store_pixel(d + x * db, db, ((v >> fr & 0xFF) << tr) | ((v >> fg & 0xFF) << tg) | ((v >> fb & 0xFF) << tb));
    }
}

void move_components(const uint8_t* s, const colour_layout& f, int sb, uint8_t* d, const colour_layout& t, int db, int w)
{
    if (sb == 3)
        db == 3 ? move_components_as<3, 3>(s, f, d, t, w) : move_components_as<3, 4>(s, f, d, t, w);
    else
        db == 3 ? move_components_as<4, 3>(s, f, d, t, w) : move_components_as<4, 4>(s, f, d, t, w);
}

} // namespace

void convert_pixels(image_view src, const pixel_format& from, image_view dst, const pixel_format& to)
{
    const int w = std::min(src.width(), dst.width()), h = std::min(src.height(), dst.height());
    if (w <= 0 || h <= 0)
        return;
    if (src.depth() == dst.depth()) {
        copy_pixels(src.sub(rect{0, 0, w, h}), dst);
        return;
    }
    const int sb = bytes_per_pixel(src.depth()), db = bytes_per_pixel(dst.depth());
    const colour_rows to_rows(to);
    const colour_rows from_rows(dst.depth() == 8 ? from : pixel_format{});
    std::vector<uint8_t> rgb;
    if (dst.depth() == 8)
        rgb.resize(static_cast<size_t>(w) * 3);
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = src.row(y);
        uint8_t* d = dst.row(y);
        if (dst.depth() == 8) {
            from_rows.to_rgb(s, w, rgb.data());
            to_rows.from_rgb(rgb.data(), w, d);
            continue;
        }
        if (sb >= 3 && db >= 3) {
            move_components(s, from.layout, sb, d, to.layout, db, w);
            continue;
        }
        for (int x = 0; x < w; ++x) {
            const rgb8 c = colour_parts(from, load_pixel(s + x * sb, sb));
            store_pixel(d + x * db, db, make_colour(to, c.r, c.g, c.b));
        }
    }
}

colour_rows::colour_rows(const pixel_format& f) : depth_(f.depth), format_(f)
{
    const colour_layout& l = f.layout;
    if (depth_ == 8) {
        rgb_table_.resize(256 * 3);
        for (uint32_t i = 0; i < 256; ++i) {
            const rgb8 c = colour_parts(f, i);
            rgb_table_[i * 3] = c.r;
            rgb_table_[i * 3 + 1] = c.g;
            rgb_table_[i * 3 + 2] = c.b;
        }
    } else if (depth_ == 15 || depth_ == 16) {
        rgb_table_.resize(65536 * 3);
        bgr_table_.resize(65536);
        for (uint32_t c = 0; c < 65536; ++c) {
            const rgb8 p = colour_parts(f, c);
            rgb_table_[c * 3] = p.r;
            rgb_table_[c * 3 + 1] = p.g;
            rgb_table_[c * 3 + 2] = p.b;
            bgr_table_[c] = p.b | (p.g << 8) | (p.r << 16);
        }
    } else if (depth_ == 24) {
        r_ = l.r24;
        g_ = l.g24;
        b_ = l.b24;
    } else {
        r_ = l.r32;
        g_ = l.g32;
        b_ = l.b32;
    }
    bgr_layout_ = r_ == 16 && g_ == 8 && b_ == 0;
    rgb_layout_ = r_ == 0 && g_ == 8 && b_ == 16;
}

void colour_rows::to_rgb(const uint8_t* src, int width, uint8_t* out) const
{
    switch (depth_) {
    case 8:
        for (int x = 0; x < width; ++x, out += 3)
            std::memcpy(out, &rgb_table_[src[x] * 3u], 3);
        return;
    case 15:
    case 16:
        for (int x = 0; x < width; ++x, out += 3) {
            uint16_t c;
            std::memcpy(&c, src + 2 * x, 2);
            std::memcpy(out, &rgb_table_[c * 3u], 3);
        }
        return;
    case 24:
        if (rgb_layout_) {
            std::memcpy(out, src, static_cast<size_t>(width) * 3);
            return;
        }
        for (int x = 0; x < width; ++x, out += 3, src += 3) {
            const uint32_t c = src[0] | (src[1] << 8) | (src[2] << 16);
            out[0] = static_cast<uint8_t>(c >> r_);
            out[1] = static_cast<uint8_t>(c >> g_);
            out[2] = static_cast<uint8_t>(c >> b_);
        }
        return;
    default:
        if (rgb_layout_) {
            // Red, green, blue already in the low three bytes, in that order.
            put_triples(out, width, [&](int x) {
                uint32_t c;
                std::memcpy(&c, src + 4 * x, 4);
                return c;
            });
            return;
        }
        for (int x = 0; x < width; ++x, out += 3, src += 4) {
            uint32_t c;
            std::memcpy(&c, src, 4);
            out[0] = static_cast<uint8_t>(c >> r_);
            out[1] = static_cast<uint8_t>(c >> g_);
            out[2] = static_cast<uint8_t>(c >> b_);
        }
        return;
    }
}

void colour_rows::to_rgb(image_view v, uint8_t* out) const
{
    const size_t stride = static_cast<size_t>(v.width()) * 3;
    for (int y = 0; y < v.height(); ++y)
        to_rgb(v.row(y), v.width(), out + stride * static_cast<size_t>(y));
}

void colour_rows::to_bmp(const uint8_t* src, int width, uint8_t* row) const
{
    auto reorder = [&](uint32_t c) {
        return ((c >> b_) & 0xFF) | (((c >> g_) & 0xFF) << 8) | (((c >> r_) & 0xFF) << 16);
    };
    switch (depth_) {
    case 8:
        std::memcpy(row, src, static_cast<size_t>(width));
        return;
    case 15:
    case 16: {
        const uint32_t* table = bgr_table_.data();
        put_triples(row, width, [&](int x) {
            uint16_t c;
            std::memcpy(&c, src + 2 * x, 2);
            return table[c];
        });
        return;
    }
    case 24:
        if (bgr_layout_) {
            std::memcpy(row, src, static_cast<size_t>(width) * 3);
            return;
        }
        if (rgb_layout_) {
            put_triples(row, width, [&](int x) {
                return __builtin_bswap32(src[3 * x] | (src[3 * x + 1] << 8) | (src[3 * x + 2] << 16)) >> 8;
            });
            return;
        }
        put_triples(row, width, [&](int x) {
            return reorder(src[3 * x] | (src[3 * x + 1] << 8) | (src[3 * x + 2] << 16));
        });
        return;
    default:
        if (bgr_layout_) {
            put_triples(row, width, [&](int x) {
                uint32_t c;
                std::memcpy(&c, src + 4 * x, 4);
                return c;
            });
            return;
        }
        if (rgb_layout_) {
            // Red in the low byte: the three bytes the other way round.
            put_triples(row, width, [&](int x) {
                uint32_t c;
                std::memcpy(&c, src + 4 * x, 4);
                return __builtin_bswap32(c) >> 8;
            });
            return;
        }
        put_triples(row, width, [&](int x) {
            uint32_t c;
            std::memcpy(&c, src + 4 * x, 4);
            return reorder(c);
        });
        return;
    }
}

void colour_rows::from_rgb(const uint8_t* rgb, int width, uint8_t* dst) const
{
    if (depth_ == 8) {
        // Every 6-bit colour's entry, found once per palette and shared by every row.
        static std::mutex caches_mutex;
        static std::vector<std::pair<palette, std::shared_ptr<index_cache>>> caches;
        std::shared_ptr<index_cache> cache;
        const palette p = format_.colours ? *format_.colours : palette{};
        {
            std::lock_guard lock(caches_mutex);
            for (auto& [key, c] : caches)
                if (key == p)
                    cache = c;
            if (!cache) {
                cache = std::make_shared<index_cache>();
                caches.emplace_back(p, cache);
            }
        }
        std::call_once(cache->once, [&] {
            cache->table.resize(64 * 64 * 64);
            for (int r = 0; r < 64; ++r)
                for (int g = 0; g < 64; ++g)
                    for (int b = 0; b < 64; ++b)
                        cache->table[static_cast<size_t>((r << 12) | (g << 6) | b)] =
                            static_cast<uint8_t>(format_.colours ? bestfit_colour(p, r, g, b) : 0);
        });
        for (int x = 0; x < width; ++x, rgb += 3)
            dst[x] = cache->table[static_cast<size_t>(((rgb[0] >> 2) << 12) | ((rgb[1] >> 2) << 6) | (rgb[2] >> 2))];
        return;
    }
    const int bytes = bytes_per_pixel(depth_);
    for (int x = 0; x < width; ++x, rgb += 3)
        store_pixel(dst + x * bytes, bytes, make_colour(format_, rgb[0], rgb[1], rgb[2]));
}

} // namespace gfx
