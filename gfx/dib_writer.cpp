/*
 * Reads how an existing bitmap stores its pixels and writes RGB pictures in that same form.
 * dib_storage_of turns a header with its masks and palette into a dib_storage; dib_encode takes
 * such a storage and a picture and returns a whole bitmap. It first makes sure that the colours
 * survive the storage, then builds header and pixel data in one byte vector and sets the data's
 * size last. Calls share no state.
 */
#include "gfx/dib_writer.h"

#include <algorithm>
#include <map>

#include "util/byte_reader.h"

namespace {

constexpr uint32_t info_header_size = 40;
constexpr uint32_t bi_rgb = 0, bi_rle8 = 1, bi_bitfields = 3;

// Compression is tested first because the masks stay zero under bi_rgb, where 16-bit pixels are
// 5-5-5 by definition of the format.
bool is_555(const dib_storage& s)
{
    return s.compression == bi_rgb || (s.red_mask == 0x7C00 && s.green_mask == 0x03E0 && s.blue_mask == 0x001F);
}

void put(std::vector<uint8_t>& b, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The shifts lose nothing here, since dib_encode has already refused colours that dib_holds
// rejects. Red 255, green 128, blue 0 would give 31 << 11 | 32 << 5 = 0xFC00 in 5-6-5 and 0x7E00
// in 5-5-5.
uint32_t pack16(const dib_storage& s, gfx::rgb8 c)
{
    return is_555(s) ? static_cast<uint32_t>((c.r >> 3) << 10 | (c.g >> 3) << 5 | c.b >> 3)
                     : static_cast<uint32_t>((c.r >> 3) << 11 | (c.g >> 2) << 5 | c.b >> 3);
}

// Palette indices of every pixel, or none when a colour has no entry.
std::optional<std::vector<uint8_t>> indices(const dib_storage& s, const uint8_t* rgb, uint64_t pixels)
{
    std::map<uint32_t, uint8_t> index;
    for (size_t i = s.palette.size(); i-- > 0;)  // the first entry of a colour wins
        index[static_cast<uint32_t>(s.palette[i].r << 16 | s.palette[i].g << 8 | s.palette[i].b)] =
            static_cast<uint8_t>(i);
    std::vector<uint8_t> out(pixels);
    for (uint64_t i = 0; i < pixels; ++i) {
        auto it = index.find(static_cast<uint32_t>(rgb[i * 3] << 16 | rgb[i * 3 + 1] << 8 | rgb[i * 3 + 2]));
        if (it == index.end())
            return std::nullopt;
        out[i] = it->second;
    }
    return out;
}

void put_header(std::vector<uint8_t>& b, const dib_storage& s, int w, int h)
{
    put(b, info_header_size, 4);
    put(b, static_cast<uint32_t>(w), 4);
    // A positive height means that the bottom row comes first, the order in which put_runs and
    // put_rows write.
    put(b, static_cast<uint32_t>(h), 4);
    put(b, 1, 2);
    put(b, static_cast<uint32_t>(s.bits), 2);
    put(b, s.compression, 4);
    put(b, 0, 4);  // the size of the bits, set once they are written
    put(b, 0, 8);  // no resolution
    put(b, static_cast<uint32_t>(s.palette.size()), 4);
    put(b, 0, 4);
    // The masks go between header and palette, at offset 40, where dib_storage_of reads them.
    if (s.compression == bi_bitfields) {
        put(b, s.red_mask, 4);
        put(b, s.green_mask, 4);
        put(b, s.blue_mask, 4);
    }
    for (const gfx::rgb8& c : s.palette)
        put(b, static_cast<uint32_t>(c.b | c.g << 8 | c.r << 16), 4);
}

// Writes pairs of count and index: a row 5 5 5 7 becomes 3 5, 1 7, then 0 0. A count is one byte
// and zero introduces a marker, so runs stay within 1 to 255; 300 equal pixels become runs of 255
// and 45.
void put_runs(std::vector<uint8_t>& b, const std::vector<uint8_t>& index, int w, int h)
{
    for (int y = h - 1; y >= 0; --y) {
        const uint8_t* row = &index[static_cast<size_t>(y) * static_cast<size_t>(w)];
        for (int x = 0; x < w;) {
            int run = 1;
            while (x + run < w && run < 255 && row[x + run] == row[x])
                ++run;
            b.push_back(static_cast<uint8_t>(run));
            b.push_back(row[x]);
            x += run;
        }
        b.push_back(0);
        b.push_back(0);  // end of the line
    }
    b.push_back(0);
    b.push_back(1);  // end of the bitmap
}

void put_rows(std::vector<uint8_t>& b, const dib_storage& s, const uint8_t* rgb, const std::vector<uint8_t>& index,
              int w, int h)
{
    for (int y = h - 1; y >= 0; --y) {
        const size_t start = b.size();
        const size_t first = static_cast<size_t>(y) * static_cast<size_t>(w);
        uint32_t bits = 0;
        int filled = 0;
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = rgb + (first + static_cast<size_t>(x)) * 3;
            if (s.bits < 8) {
                // The leftmost pixel ends up in the highest bits: at 4 bits, indices 2 and 9 make
                // 0x29. An index must fit in s.bits, or it would spill into its neighbour.
                bits = bits << s.bits | index[first + static_cast<size_t>(x)];
                if ((filled += s.bits) == 8)
                    b.push_back(static_cast<uint8_t>(bits)), bits = 0, filled = 0;
            } else if (s.bits == 8) {
                b.push_back(index[first + static_cast<size_t>(x)]);
            } else if (s.bits == 16) {
                put(b, pack16(s, {p[0], p[1], p[2]}), 2);
            } else {
                put(b, static_cast<uint32_t>(p[2] | p[1] << 8 | p[0] << 16), s.bits / 8);
            }
        }
        // A row of 10 pixels at 1 bit leaves 2 bits over, moved up by 6 so that they lead the last
        // byte.
        if (filled)
            b.push_back(static_cast<uint8_t>(bits << (8 - filled)));
        // Rows fill a multiple of 4 bytes, counted from the row's own start: 3 pixels at 24 bits
        // take 9 bytes and 3 of padding.
        while ((b.size() - start) % 4)
            b.push_back(0);
    }
}

} // namespace

bool dib_storage::operator==(const dib_storage& o) const
{
    auto same = [](const gfx::rgb8& a, const gfx::rgb8& b) { return a.r == b.r && a.g == b.g && a.b == b.b; };
    return bits == o.bits && compression == o.compression && red_mask == o.red_mask && green_mask == o.green_mask &&
           blue_mask == o.blue_mask && std::equal(palette.begin(), palette.end(), o.palette.begin(), o.palette.end(), same);
}

std::optional<dib_storage> dib_storage_of(std::span<const uint8_t> dib)
{
    // A header, mask or palette that is cut short ends in the catch as nullopt; the pixel data is
    // not looked at.
    try {
        const util::byte_reader r(dib);
        if (r.u32(0, "header") != info_header_size)
            return std::nullopt;
        dib_storage s;
        s.bits = r.u16(14, "header");
        s.compression = r.u32(16, "header");
        const bool palette = s.bits == 1 || s.bits == 4 || s.bits == 8;
        const bool fits = (palette && (s.compression == bi_rgb || (s.compression == bi_rle8 && s.bits == 8))) ||
                          (s.bits == 16 && (s.compression == bi_rgb || s.compression == bi_bitfields)) ||
                          ((s.bits == 24 || s.bits == 32) && s.compression == bi_rgb);
        if (!fits)
            return std::nullopt;
        uint64_t at = info_header_size;
        if (s.compression == bi_bitfields) {
            s.red_mask = r.u32(at, "masks"), s.green_mask = r.u32(at + 4, "masks"), s.blue_mask = r.u32(at + 8, "masks");
            at += 12;
            const bool m565 = s.red_mask == 0xF800 && s.green_mask == 0x07E0 && s.blue_mask == 0x001F;
            if (!m565 && !is_555(s))
                return std::nullopt;
        }
        if (palette) {
            // Zero stands for a full palette, and a larger count is cut to one: at 4 bits, 0 and
            // 300 both give 16.
            uint64_t count = r.u32(32, "header");
            if (count == 0 || count > (1u << s.bits))
                count = uint64_t{1} << s.bits;
            for (uint64_t i = 0; i < count; ++i, at += 4)
                s.palette.push_back({r.u8(at + 2, "palette"), r.u8(at + 1, "palette"), r.u8(at, "palette")});
        }
        return s;
    } catch (const util::bounds_error&) {
        return std::nullopt;
    }
}

bool dib_holds(const dib_storage& s, gfx::rgb8 c)
{
    if (!s.palette.empty())
        return std::any_of(s.palette.begin(), s.palette.end(),
                           [&](const gfx::rgb8& p) { return p.r == c.r && p.g == c.g && p.b == c.b; });
    if (s.bits != 16)
        return true;
    const bool green6 = !is_555(s);
    // Each channel is reduced as pack16 does, widened again and compared, so only colours that
    // come back identical pass.
    return gfx::scale5(c.r >> 3) == c.r && gfx::scale5(c.b >> 3) == c.b &&
           (green6 ? gfx::scale6(c.g >> 2) : gfx::scale5(c.g >> 3)) == c.g;
}

std::optional<std::vector<uint8_t>> dib_encode(const dib_storage& s, const uint8_t* rgb, int w, int h)
{
    if (w <= 0 || h <= 0)
        return std::nullopt;
    // Widened before multiplying, so that large sides cannot overflow int.
    const uint64_t pixels = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    std::vector<uint8_t> index;
    // For palettes the index lookup doubles as the colour check; 24 and 32 bits hold every colour
    // and need none.
    if (!s.palette.empty()) {
        std::optional<std::vector<uint8_t>> found = indices(s, rgb, pixels);
        if (!found)
            return std::nullopt;
        index = std::move(*found);
    } else if (s.bits == 16) {
        for (uint64_t i = 0; i < pixels; ++i)
            if (!dib_holds(s, {rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2]}))
                return std::nullopt;
    }
    std::vector<uint8_t> b;
    put_header(b, s, w, h);
    const size_t bits_start = b.size();
    if (s.compression == bi_rle8)
        put_runs(b, index, w, h);
    else
        put_rows(b, s, rgb, index, w, h);
    const uint32_t size = static_cast<uint32_t>(b.size() - bits_start);
    // Offset 20 is the size field that put_header left zero, after 4 + 4 + 4 + 2 + 2 + 4 bytes.
    for (int i = 0; i < 4; ++i)
        b[20 + static_cast<size_t>(i)] = static_cast<uint8_t>(size >> (8 * i));
    return b;
}
