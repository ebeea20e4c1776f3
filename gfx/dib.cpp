// Decoder of device-independent bitmaps: the information header, optional colour masks,
// the colour table and the pixel rows, read from one byte span with every access bounded.
#include "gfx/dib.h"

#include <array>
#include <bit>
#include <climits>
#include <cstring>

#include "gfx/colour.h"
#include "util/byte_reader.h"

namespace {

// Header sizes we know: the OS/2 core header, the Windows information header, the two
// variants that carry their colour masks inside it, and the V4 and V5 headers.
constexpr uint32_t core_header_size = 12;
constexpr uint32_t info_header_size = 40;
constexpr uint32_t v2_header_size = 52;
constexpr uint32_t v3_header_size = 56;
constexpr uint32_t v4_header_size = 108;
constexpr uint32_t v5_header_size = 124;

// Compression codes of the information header.
constexpr uint32_t bi_rgb = 0;
constexpr uint32_t bi_rle8 = 1;
constexpr uint32_t bi_rle4 = 2;
constexpr uint32_t bi_bitfields = 3;
constexpr uint32_t bi_jpeg = 4;
constexpr uint32_t bi_png = 5;

// Reasons for reads that earlier checks already cover, should those checks ever drift.
constexpr const char* header_short = "header extends beyond the data";
constexpr const char* rows_short = "pixel data shorter than the rows need";

// The fields of whichever header the picture has, in the information header's terms.
struct dib_header {
    uint32_t size = 0;
    int64_t width = 0;
    int64_t height = 0; // rows, always positive; top_down tells their order
    bool top_down = false;
    uint32_t planes = 0;
    uint32_t bits = 0;
    uint32_t compression = bi_rgb;
    uint32_t colours_used = 0;
    bool core = false;
    bool has_masks = false; // masks stored inside the header itself
    uint32_t masks[4] = {0, 0, 0, 0}; // red, green, blue, alpha
};

// One colour channel of a bit-field pixel: where it sits and how wide it is.
struct channel {
    uint32_t mask = 0;
    int shift = 0;
    uint32_t max = 0; // mask >> shift; 0 for an absent channel

    explicit channel(uint32_t m = 0) : mask(m)
    {
        if (m != 0) {
            shift = std::countr_zero(m);
            max = m >> shift;
        }
    }
    uint32_t raw(uint32_t px) const { return (px & mask) >> shift; }
    // Widened or narrowed to 8 bits with rounding, so that a full channel gives 255.
    uint32_t to8(uint32_t px) const
    {
        if (max == 0)
            return 0;
        return static_cast<uint32_t>((static_cast<uint64_t>(raw(px)) * 255 + max / 2) / max);
    }
};

bool contiguous(uint32_t m)
{
    const uint32_t s = m >> std::countr_zero(m);
    return (s & (s + 1)) == 0;
}

class decoder {
public:
    decoder(std::span<const uint8_t> data, const gfx::colour_layout& layout) : in_(data), layout_(layout)
    {
    }

    gfx::image run()
    {
        try {
            if (!read_header() || !check_picture() || !read_masks() || !read_colour_table())
                return {};
        } catch (const util::bounds_error& e) {
            return fail_null(e.what);
        }
        return decode_pixels();
    }

    // The picture's size from its header alone, checked as run checks it; nullopt when
    // run would refuse the picture on its header.
    std::optional<dib_extent> measure()
    {
        try {
            if (!read_header() || !check_picture())
                return std::nullopt;
        } catch (const util::bounds_error&) {
            return std::nullopt;
        }
        return dib_extent{static_cast<int>(h_.width), static_cast<int>(h_.height)};
    }

    // Why run gave an empty image.
    const util::error& refusal() const { return refusal_; }

private:
    util::byte_reader in_;
    util::error refusal_{"Not a bitmap", {}};
    gfx::colour_layout layout_;
    dib_header h_;
    uint64_t pos_ = 0; // where the next part after the header starts
    channel ch_[4];
    std::array<uint32_t, 256> palette_{}; // in the layout's 24-bit form; black beyond the table

    bool fail(const char* reason, util::error_kind kind = util::error_kind::failed)
    {
        refusal_.why = reason;
        refusal_.kind = kind;
        return false;
    }

    gfx::image fail_null(const char* reason, util::error_kind kind = util::error_kind::failed)
    {
        fail(reason, kind);
        return {};
    }

    uint32_t rgb24(uint32_t r, uint32_t g, uint32_t b) const
    {
        return (r << layout_.r24) | (g << layout_.g24) | (b << layout_.b24);
    }

    bool read_header()
    {
        h_.size = in_.u32(0, "data too short for a header");
        switch (h_.size) {
        case core_header_size:
        case info_header_size:
        case v2_header_size:
        case v3_header_size:
        case v4_header_size:
        case v5_header_size:
            break;
        default:
            return fail("unknown header size");
        }
        const util::byte_reader p = in_.sub(0, h_.size, header_short);
        if (h_.size == core_header_size) {
            h_.core = true;
            h_.width = p.u16(4, header_short);
            h_.height = p.u16(6, header_short); // unsigned here: core pictures are always bottom-up
            h_.planes = p.u16(8, header_short);
            h_.bits = p.u16(10, header_short);
            return true;
        }
        h_.width = static_cast<int32_t>(p.u32(4, header_short));
        const int32_t height = static_cast<int32_t>(p.u32(8, header_short));
        if (height == INT_MIN)
            return fail("height out of range");
        h_.top_down = height < 0;
        h_.height = height < 0 ? -static_cast<int64_t>(height) : height;
        h_.planes = p.u16(12, header_short);
        h_.bits = p.u16(14, header_short);
        h_.compression = p.u32(16, header_short);
        // The image size field (offset 20) is not used: the rows' own size bounds every read.
        h_.colours_used = p.u32(32, header_short);
        if (h_.size >= v2_header_size) {
            h_.has_masks = true;
            for (int i = 0; i < 3; ++i)
                h_.masks[i] = p.u32(40 + 4 * i, header_short);
            if (h_.size >= v3_header_size)
                h_.masks[3] = p.u32(52, header_short);
        }
        return true;
    }

    bool check_picture()
    {
        if (h_.planes != 1)
            return fail("plane count is not 1");
        if (h_.width < 1 || h_.height < 1)
            return fail("empty or negative size");
        if (h_.width > dib_max_side || h_.height > dib_max_side || h_.width * h_.height > dib_max_pixels)
            return fail("picture too large");
        const uint32_t b = h_.bits;
        switch (h_.compression) {
        case bi_rgb:
            if (h_.core ? !(b == 1 || b == 4 || b == 8 || b == 24)
                        : !(b == 1 || b == 4 || b == 8 || b == 16 || b == 24 || b == 32))
                return fail("unsupported bit count");
            break;
        case bi_rle8:
        case bi_rle4:
            if (b != (h_.compression == bi_rle8 ? 8u : 4u))
                return fail("bit count does not fit the run-length compression");
            // Run-length data is defined for bottom-up rows only.
            if (h_.top_down)
                return fail("run-length picture stored top-down");
            break;
        case bi_bitfields:
            if (b != 16 && b != 32)
                return fail("bit fields need 16 or 32 bits a pixel");
            break;
        case bi_jpeg:
        case bi_png:
            return fail("embedded JPEG or PNG pictures are not supported");
        default:
            return fail("unknown compression");
        }
        return true;
    }

    bool read_masks()
    {
        pos_ = h_.size;
        if (h_.bits == 16 && h_.compression == bi_rgb) {
            ch_[0] = channel(0x7C00);
            ch_[1] = channel(0x03E0);
            ch_[2] = channel(0x001F);
            return true;
        }
        if (h_.compression != bi_bitfields)
            return true;
        uint32_t m[4] = {h_.masks[0], h_.masks[1], h_.masks[2], h_.masks[3]};
        if (!h_.has_masks) {
            const util::byte_reader stored = in_.sub(pos_, 12, "colour masks beyond the data");
            for (int i = 0; i < 3; ++i)
                m[i] = stored.u32(4 * i, "colour masks beyond the data");
            pos_ += 12;
        }
        const uint64_t limit = (uint64_t{1} << h_.bits) - 1;
        uint32_t seen = 0;
        for (int i = 0; i < 4; ++i) {
            if (m[i] == 0) {
                if (i < 3)
                    return fail("colour mask is zero");
                continue; // no alpha channel
            }
            if (!contiguous(m[i]))
                return fail("colour mask is not contiguous");
            if (m[i] > limit)
                return fail("colour mask beyond the pixel's bits");
            if (seen & m[i])
                return fail("colour masks overlap");
            seen |= m[i];
            ch_[i] = channel(m[i]);
        }
        return true;
    }

    bool read_colour_table()
    {
        const uint64_t entry = h_.core ? 3 : 4;
        uint64_t count = h_.colours_used;
        if (h_.bits <= 8) {
            const uint64_t full = uint64_t{1} << h_.bits;
            if (h_.core || count == 0)
                count = full;
            else if (count > full)
                return fail("colour table larger than the bit count allows");
        }
        // Pictures of 16 bits and more may carry a table for display on palette screens;
        // it is skipped.
        const uint64_t bytes = count * entry;
        const char* table_short = "colour table beyond the data";
        const util::byte_reader table = in_.sub(pos_, bytes, table_short);
        if (h_.bits <= 8) {
            for (uint64_t i = 0; i < count; ++i) {
                const util::byte_reader q = table.sub(i * entry, entry, table_short);
                palette_[i] = rgb24(q.u8(2, table_short), q.u8(1, table_short), q.u8(0, table_short));
            }
        }
        pos_ += bytes;
        return true;
    }

    int output_depth() const
    {
        if (h_.bits <= 8)
            return 24;
        if (h_.bits == 16) {
            const uint32_t r = ch_[0].mask, g = ch_[1].mask, b = ch_[2].mask;
            if (r == 0xF800 && g == 0x07E0 && b == 0x001F)
                return 16;
            if (r == 0x7C00 && g == 0x03E0 && b == 0x001F)
                return 15;
            return 24;
        }
        return h_.bits == 24 ? 24 : 32;
    }

    gfx::image decode_pixels()
    {
        const int w = static_cast<int>(h_.width);
        const int hgt = static_cast<int>(h_.height);
        const bool rle = h_.compression == bi_rle8 || h_.compression == bi_rle4;
        const uint64_t stride = ((static_cast<uint64_t>(h_.width) * h_.bits + 31) / 32) * 4;
        util::byte_reader pixels;
        try {
            // Run-length data has no size of its own: the stream's codes say where it ends.
            pixels = rle ? in_.sub(pos_, in_.size() - pos_, rows_short)
                         : in_.sub(pos_, stride * static_cast<uint64_t>(h_.height), rows_short);
        } catch (const util::bounds_error& e) {
            return fail_null(e.what);
        }
        util::result<gfx::image> made = gfx::image::make(w, hgt, output_depth());
        if (!made)
            return fail_null("out of memory for the bitmap", util::error_kind::out_of_memory);
        gfx::image bmp = std::move(*made);
        try {
            if (rle) {
                decode_rle(pixels, bmp.view());
            } else {
                for (int i = 0; i < hgt; ++i) {
                    const int y = h_.top_down ? i : hgt - 1 - i;
                    decode_row(pixels.take(stride, rows_short), bmp.view().row(y), w);
                }
            }
        } catch (const util::bounds_error& e) {
            return fail_null(e.what);
        }
        return bmp;
    }

    static void put24(uint8_t* row, int x, uint32_t v)
    {
        row[3 * x] = static_cast<uint8_t>(v);
        row[3 * x + 1] = static_cast<uint8_t>(v >> 8);
        row[3 * x + 2] = static_cast<uint8_t>(v >> 16);
    }

    static void put16(uint8_t* row, int x, uint32_t v)
    {
        const uint16_t u = static_cast<uint16_t>(v);
        std::memcpy(row + 2 * x, &u, 2);
    }

    static void put32(uint8_t* row, int x, uint32_t v) { std::memcpy(row + 4 * x, &v, 4); }

    void decode_row(const util::byte_reader& src, uint8_t* dst, int w) const
    {
        switch (h_.bits) {
        case 1:
        case 4:
        case 8: {
            const int per_byte = 8 / h_.bits;
            const uint32_t index_mask = (1u << h_.bits) - 1;
            for (int x = 0; x < w; ++x) {
                const int shift = 8 - h_.bits * (x % per_byte + 1);
                put24(dst, x, palette_[(src.u8(x / per_byte, rows_short) >> shift) & index_mask]);
            }
            break;
        }
        case 16:
            decode_row16(src, dst, w);
            break;
        case 24:
            for (int x = 0; x < w; ++x)
                put24(dst, x, rgb24(src.u8(3 * x + 2, rows_short), src.u8(3 * x + 1, rows_short), src.u8(3 * x, rows_short)));
            break;
        case 32:
            for (int x = 0; x < w; ++x) {
                const uint32_t px = src.u32(4 * x, rows_short);
                uint32_t v;
                if (h_.compression == bi_rgb) {
                    // The top byte is no channel, but it is kept as it was stored.
                    v = gfx::make_colour32(layout_, (px >> 16) & 0xFF, (px >> 8) & 0xFF, px & 0xFF, px >> 24);
                } else {
                    v = gfx::make_colour32(layout_, ch_[0].to8(px), ch_[1].to8(px), ch_[2].to8(px), ch_[3].to8(px));
                }
                put32(dst, x, v);
            }
            break;
        }
    }

    void decode_row16(const util::byte_reader& src, uint8_t* dst, int w) const
    {
        const int depth = output_depth();
        for (int x = 0; x < w; ++x) {
            const uint32_t px = src.u16(2 * x, rows_short);
            if (depth == 16) {
                put16(dst, x, (ch_[0].raw(px) << layout_.r16) | (ch_[1].raw(px) << layout_.g16) |
                                  (ch_[2].raw(px) << layout_.b16));
            } else if (depth == 15) {
                put16(dst, x, (ch_[0].raw(px) << layout_.r15) | (ch_[1].raw(px) << layout_.g15) |
                                  (ch_[2].raw(px) << layout_.b15));
            } else {
                put24(dst, x, rgb24(ch_[0].to8(px), ch_[1].to8(px), ch_[2].to8(px)));
            }
        }
    }

    // Run-length rows: pixels the stream never reaches stay black, and pixels it places
    // outside the picture are dropped. The stream must end with its end-of-bitmap code.
    void decode_rle(util::byte_reader stream, gfx::image_view bmp)
    {
        const bool four = h_.compression == bi_rle4;
        const int64_t w = h_.width, hgt = h_.height;
        int64_t x = 0, y = 0; // y counts rows from the bottom
        auto plot = [&](uint32_t index) {
            if (x < w && y < hgt)
                put24(bmp.row(static_cast<int>(hgt - 1 - y)), static_cast<int>(x), palette_[index & 0xFF]);
            ++x;
        };
        for (;;) {
            const util::byte_reader code = stream.take(2, "run-length data ends before its end code");
            const uint8_t count = code.u8(0, rows_short), value = code.u8(1, rows_short);
            if (count > 0) {
                for (int i = 0; i < count; ++i)
                    plot(four ? ((i & 1) ? value & 0x0F : value >> 4) : value);
                continue;
            }
            switch (value) {
            case 0: // end of line
                x = 0;
                ++y;
                break;
            case 1: // end of bitmap
                return;
            case 2: { // move right and up
                const util::byte_reader step = stream.take(2, "run-length data ends inside a move");
                x += step.u8(0, rows_short);
                y += step.u8(1, rows_short);
                break;
            }
            default: { // a literal run, padded to an even byte count
                const uint64_t bytes = four ? (value + 1u) / 2 : value;
                const uint64_t padded = (bytes + 1) & ~uint64_t{1};
                const util::byte_reader run = stream.take(padded, "run-length data ends inside a literal run");
                for (int i = 0; i < value; ++i) {
                    const uint8_t b = run.u8(four ? i / 2 : i, rows_short);
                    plot(four ? ((i & 1) ? b & 0x0F : b >> 4) : b);
                }
                break;
            }
            }
        }
    }
};

} // namespace

std::optional<dib_extent> dib_size(const uint8_t* data, size_t size)
{
    if (!data)
        size = 0;
    return decoder(std::span<const uint8_t>(data, size), gfx::colour_layout{}).measure();
}

util::result<gfx::image> decode_dib(const uint8_t* data, size_t size, const gfx::colour_layout& layout)
{
    if (!data)
        size = 0;
    decoder d(std::span<const uint8_t>(data, size), layout);
    gfx::image picture = d.run();
    if (!picture)
        return d.refusal();
    return picture;
}
