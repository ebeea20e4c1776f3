#include "tests/support/dib_samples.h"

namespace {

void put(std::vector<uint8_t>& b, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A colour of the seed's own at (x, y): 8-bit components, never pink (255, 0, 255).
struct colour {
    int r, g, b;
};
colour colour_at(int x, int y, int seed)
{
    colour c{(x * 37 + seed * 11) & 255, (y * 53 + seed * 7 + 1) & 255, (x * y + seed * 29) & 255};
    if (c.r >= 248 && c.b >= 248 && c.g < 8)
        c.g = 8;  // pink at 15 or 16 bits too
    return c;
}

// The palette's index for (x, y), kept small enough for 16 entries.
int index_at(int x, int y, int seed, int colours)
{
    return (x + 2 * y + seed) % colours;
}

void put_header(std::vector<uint8_t>& b, int w, int h, int bits, uint32_t compression, uint32_t colours)
{
    put(b, 40, 4);
    put(b, static_cast<uint32_t>(w), 4);
    put(b, static_cast<uint32_t>(h), 4);
    put(b, 1, 2);
    put(b, static_cast<uint32_t>(bits), 2);
    put(b, compression, 4);
    put(b, 0, 4);  // image size: may be zero for uncompressed bits
    put(b, 2835, 4);
    put(b, 2835, 4);
    put(b, colours, 4);
    put(b, 0, 4);
}

void put_palette(std::vector<uint8_t>& b, int colours, int seed)
{
    for (int i = 0; i < colours; ++i) {
        colour c = colour_at(i, i * 3, seed);
        put(b, static_cast<uint32_t>(c.b | c.g << 8 | c.r << 16), 4);
    }
}

void pad_row(std::vector<uint8_t>& b, size_t row_start)
{
    while ((b.size() - row_start) % 4)
        b.push_back(0);
}

void put_rle8(std::vector<uint8_t>& b, int w, int h, int seed)
{
    const size_t start = b.size();
    for (int y = h - 1; y >= 0; --y) {
        // Runs of two where two neighbours share an index, else runs of one.
        for (int x = 0; x < w;) {
            const int index = index_at(x / 2, y, seed, 256);
            const int run = x + 1 < w ? 2 : 1;
            b.push_back(static_cast<uint8_t>(run));
            b.push_back(static_cast<uint8_t>(index));
            x += run;
        }
        b.push_back(0);
        b.push_back(0);  // end of line
    }
    b.push_back(0);
    b.push_back(1);  // end of bitmap
    const uint32_t size = static_cast<uint32_t>(b.size() - start);
    for (int i = 0; i < 4; ++i)
        b[20 + i] = static_cast<uint8_t>(size >> (8 * i));
}

} // namespace

std::string dib_form_name(dib_form form)
{
    const char* names[] = {"pal4", "pal8", "rle8", "rgb555", "rgb565", "rgb24", "rgb32"};
    return names[static_cast<int>(form)];
}

std::vector<uint8_t> sample_dib(dib_form form, int w, int h, int seed)
{
    std::vector<uint8_t> b;
    const int bits[] = {4, 8, 8, 16, 16, 24, 32};
    const int depth = bits[static_cast<int>(form)];
    const int colours = form == dib_form::pal4 ? 16 : depth == 8 ? 256 : 0;
    const uint32_t compression = form == dib_form::rle8 ? 1 : form == dib_form::rgb565 ? 3 : 0;
    put_header(b, w, h, depth, compression, static_cast<uint32_t>(colours));
    if (form == dib_form::rgb565) {
        put(b, 0xF800, 4);
        put(b, 0x07E0, 4);
        put(b, 0x001F, 4);
    }
    put_palette(b, colours, seed);
    if (form == dib_form::rle8) {
        put_rle8(b, w, h, seed);
        return b;
    }
    for (int y = h - 1; y >= 0; --y) {
        const size_t row = b.size();
        for (int x = 0; x < w; ++x) {
            const colour c = colour_at(x, y, seed);
            if (form == dib_form::pal4) {
                const int i = index_at(x, y, seed, 16);
                if (x % 2 == 0)
                    b.push_back(static_cast<uint8_t>(i << 4));
                else
                    b.back() = static_cast<uint8_t>(b.back() | i);
            } else if (form == dib_form::pal8) {
                b.push_back(static_cast<uint8_t>(index_at(x, y, seed, 256)));
            } else if (form == dib_form::rgb555) {
                put(b, static_cast<uint32_t>((c.r >> 3) << 10 | (c.g >> 3) << 5 | c.b >> 3), 2);
            } else if (form == dib_form::rgb565) {
                put(b, static_cast<uint32_t>((c.r >> 3) << 11 | (c.g >> 2) << 5 | c.b >> 3), 2);
            } else {
                put(b, static_cast<uint32_t>(c.b | c.g << 8 | c.r << 16), depth / 8);
            }
        }
        pad_row(b, row);
    }
    return b;
}
