/*
 * Turns bitmap rows of one colour depth into packed R,G,B bytes. The constructor does the depth's
 * colour work once, as a lookup table up to 16 bits or as three shifts above that, and the row
 * conversion then only looks up or shifts. The bitmap overload feeds it one row at a time.
 */
#include "render/rgb_rows.h"

#include <allegro.h>

#include <algorithm>
#include <cstring>

rgb_rows::rgb_rows(int depth, const RGB* palette) : depth_(depth)
{
    if (depth == 8) {
        PALETTE current;
        if (!palette) {
            get_palette(current);
            palette = current;
        }
        table_.resize(256 * 3);
        // save_bmp scales with _rgb_scale_6 and indexes it with the raw component; values
        // above 63 read past the table there and are taken as 63 here.
        for (int i = 0; i < 256; ++i) {
            table_[i * 3] = static_cast<std::uint8_t>(_rgb_scale_6[std::min<int>(palette[i].r, 63)]);
            table_[i * 3 + 1] = static_cast<std::uint8_t>(_rgb_scale_6[std::min<int>(palette[i].g, 63)]);
            table_[i * 3 + 2] = static_cast<std::uint8_t>(_rgb_scale_6[std::min<int>(palette[i].b, 63)]);
        }
    } else if (depth == 15 || depth == 16) {
        // Sized for 16 bits at depth 15 too, so a pixel with its top bit set still indexes inside
        // the table.
        table_.resize(65536 * 3);
        for (int c = 0; c < 65536; ++c) {
            table_[c * 3] = static_cast<std::uint8_t>(depth == 15 ? getr15(c) : getr16(c));
            table_[c * 3 + 1] = static_cast<std::uint8_t>(depth == 15 ? getg15(c) : getg16(c));
            table_[c * 3 + 2] = static_cast<std::uint8_t>(depth == 15 ? getb15(c) : getb16(c));
        }
    } else if (depth == 24) {
        // Copied here, so a later change to Allegro's shifts does not reach this object.
        r_shift_ = _rgb_r_shift_24;
        g_shift_ = _rgb_g_shift_24;
        b_shift_ = _rgb_b_shift_24;
    } else {
        r_shift_ = _rgb_r_shift_32;
        g_shift_ = _rgb_g_shift_32;
        b_shift_ = _rgb_b_shift_32;
    }
}

void rgb_rows::convert(const void* src_row, int width, std::uint8_t* out) const
{
    const auto* src = static_cast<const std::uint8_t*>(src_row);
    switch (depth_) {
    case 8:
        for (int x = 0; x < width; ++x, out += 3)
            std::memcpy(out, &table_[src[x] * 3], 3);
        return;
    case 15:
    case 16:
        for (int x = 0; x < width; ++x, out += 3) {
            std::uint16_t c;
            // Copied out bytewise, as src need not be aligned for 16-bit reads. Pixel value 1000
            // takes its colour from table bytes 3000 to 3002.
            std::memcpy(&c, src + 2 * x, 2);
            std::memcpy(out, &table_[c * 3u], 3);
        }
        return;
    case 24:
        for (int x = 0; x < width; ++x, out += 3, src += 3) {
            const std::uint32_t c = src[0] | (src[1] << 8) | (src[2] << 16);
            // The cast keeps the low 8 bits: with c 0x123456, a shift of 8 leaves 0x1234 and
            // stores 0x34.
            out[0] = static_cast<std::uint8_t>(c >> r_shift_);
            out[1] = static_cast<std::uint8_t>(c >> g_shift_);
            out[2] = static_cast<std::uint8_t>(c >> b_shift_);
        }
        return;
    default:
        for (int x = 0; x < width; ++x, out += 3, src += 4) {
            std::uint32_t c;
            std::memcpy(&c, src, 4);
            out[0] = static_cast<std::uint8_t>(c >> r_shift_);
            out[1] = static_cast<std::uint8_t>(c >> g_shift_);
            out[2] = static_cast<std::uint8_t>(c >> b_shift_);
        }
        return;
    }
}

void rgb_rows::convert(BITMAP* bmp, int y0, int rows, std::uint8_t* out) const
{
    // No padding between rows: at width 10, row 2 starts at byte 60. The caller keeps y0 + rows
    // within the bitmap, as nothing here checks it.
    const std::size_t stride = static_cast<std::size_t>(bmp->w) * 3;
    for (int r = 0; r < rows; ++r)
        convert(bmp->line[y0 + r], bmp->w, out + stride * static_cast<std::size_t>(r));
}
