#include "render/bmp_writer.h"

#include <allegro.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "util/ordered_writer.h"

namespace {

constexpr std::uint64_t file_header_size = 14;
constexpr std::uint64_t info_header_size = 40;
constexpr std::uint64_t palette_size = 256 * 4;
// 72 dots per inch, the resolution save_bmp records.
constexpr std::uint32_t pixels_per_metre = 2834;

void put16(unsigned char*& p, std::uint32_t v)
{
    *p++ = static_cast<unsigned char>(v);
    *p++ = static_cast<unsigned char>(v >> 8);
}

void put32(unsigned char*& p, std::uint32_t v)
{
    put16(p, v & 0xFFFF);
    put16(p, v >> 16);
}

// 6-bit palette component to 8 bits. Allegro's own save indexes its scale table with
// the raw value and reads past it for values above 63; those are taken as 63 here.
unsigned char scale_palette(unsigned char v)
{
    return static_cast<unsigned char>(_rgb_scale_6[std::min<int>(v, 63)]);
}

// Every 16-bit pixel value's blue, green and red bytes (the fourth byte is spare), so
// that a row of a 15- or 16-bit bitmap converts with one lookup per pixel.
std::vector<std::uint32_t> high_colour_table(int depth)
{
    std::vector<std::uint32_t> table(65536);
    for (int c = 0; c < 65536; ++c) {
        const int r = depth == 15 ? getr15(c) : getr16(c);
        const int g = depth == 15 ? getg15(c) : getg16(c);
        const int b = depth == 15 ? getb15(c) : getb16(c);
        table[c] = static_cast<std::uint32_t>(b | (g << 8) | (r << 16));
    }
    return table;
}

// Stores each pixel's blue-green-red as a 4-byte word, 3 bytes apart, so each later
// pixel overwrites the spare byte of the one before; the last pixel's spare byte would
// land in the row padding (which must stay zero), so it is stored byte by byte.
template <typename Pixel>
void put_triples(unsigned char* row, int width, Pixel pixel)
{
    int x = 0;
    for (; x + 1 < width; ++x, row += 3) {
        const std::uint32_t v = pixel(x);
        std::memcpy(row, &v, 4);
    }
    if (x < width) {
        const std::uint32_t v = pixel(x);
        row[0] = static_cast<unsigned char>(v);
        row[1] = static_cast<unsigned char>(v >> 8);
        row[2] = static_cast<unsigned char>(v >> 16);
    }
}

// Blocks of whole BMP rows, written by the ordered writer's thread while the caller
// converts the next ones: converting a large picture costs about as much as the write
// itself (both are bound by memory bandwidth), so overlapping them nearly halves the save.
constexpr std::uint64_t block_bytes = 1 << 20;
constexpr std::size_t blocks_in_flight = 3;

} // namespace

bmp_row_converter::bmp_row_converter(int depth) : depth_(depth)
{
    if (depth == 15 || depth == 16)
        table_ = high_colour_table(depth);
    const int r = depth == 24 ? _rgb_r_shift_24 : _rgb_r_shift_32;
    const int g = depth == 24 ? _rgb_g_shift_24 : _rgb_g_shift_32;
    const int b = depth == 24 ? _rgb_b_shift_24 : _rgb_b_shift_32;
    r_shift_ = r;
    g_shift_ = g;
    b_shift_ = b;
    // The usual layout already holds blue, green, red in the low three bytes.
    standard_layout_ = r == 16 && g == 8 && b == 0;
}

std::uint32_t bmp_row_converter::reorder(std::uint32_t c) const
{
    return ((c >> b_shift_) & 0xFF) | (((c >> g_shift_) & 0xFF) << 8) | (((c >> r_shift_) & 0xFF) << 16);
}

void bmp_row_converter::convert(const void* source, int width, unsigned char* row) const
{
    const auto* src = static_cast<const unsigned char*>(source);
    switch (depth_) {
    case 8:
        std::memcpy(row, src, static_cast<std::size_t>(width));
        return;
    case 15:
    case 16: {
        const std::uint32_t* table = table_.data();
        put_triples(row, width, [&](int x) {
            std::uint16_t c;
            std::memcpy(&c, src + 2 * x, 2);
            return table[c];
        });
        return;
    }
    case 24:
        if (standard_layout_) {
            std::memcpy(row, src, static_cast<std::size_t>(width) * 3);
            return;
        }
        put_triples(row, width, [&](int x) {
            const std::uint32_t c = src[3 * x] | (src[3 * x + 1] << 8) | (src[3 * x + 2] << 16);
            return reorder(c);
        });
        return;
    default:
        if (standard_layout_) {
            put_triples(row, width, [&](int x) {
                std::uint32_t c;
                std::memcpy(&c, src + 4 * x, 4);
                return c;
            });
            return;
        }
        put_triples(row, width, [&](int x) {
            std::uint32_t c;
            std::memcpy(&c, src + 4 * x, 4);
            return reorder(c);
        });
        return;
    }
}

std::uint64_t bmp_row_bytes(int width, int depth)
{
    const std::uint64_t bytes_per_pixel = depth == 8 ? 1 : 3;
    return (static_cast<std::uint64_t>(width) * bytes_per_pixel + 3) & ~std::uint64_t{3};
}

std::vector<unsigned char> bmp_header(int w, int h, int depth, const RGB* palette)
{
    const std::uint64_t width = static_cast<std::uint64_t>(w);
    const std::uint64_t height = static_cast<std::uint64_t>(h);
    const std::uint64_t bytes_per_pixel = depth == 8 ? 1 : 3;
    const std::uint64_t image_size = bmp_row_bytes(w, depth) * height;
    const std::uint64_t offset = file_header_size + info_header_size + (depth == 8 ? palette_size : 0);
    // The header has 32-bit fields; a picture they cannot describe is refused rather
    // than written with sizes that wrapped.
    if (w <= 0 || h <= 0 || offset + image_size > UINT32_MAX)
        return {};

    std::vector<unsigned char> header(offset);
    unsigned char* p = header.data();
    *p++ = 'B';
    *p++ = 'M';
    put32(p, static_cast<std::uint32_t>(offset + image_size));
    put32(p, 0);
    put32(p, static_cast<std::uint32_t>(offset));
    put32(p, static_cast<std::uint32_t>(info_header_size));
    put32(p, static_cast<std::uint32_t>(width));
    put32(p, static_cast<std::uint32_t>(height));
    put16(p, 1);
    put16(p, static_cast<std::uint32_t>(bytes_per_pixel * 8));
    put32(p, 0);
    put32(p, static_cast<std::uint32_t>(image_size));
    put32(p, pixels_per_metre);
    put32(p, pixels_per_metre);
    put32(p, depth == 8 ? 256 : 0);
    put32(p, depth == 8 ? 256 : 0);
    if (depth == 8) {
        PALETTE current;
        if (!palette) {
            get_palette(current);
            palette = current;
        }
        for (int i = 0; i < 256; ++i) {
            *p++ = scale_palette(palette[i].b);
            *p++ = scale_palette(palette[i].g);
            *p++ = scale_palette(palette[i].r);
            *p++ = 0;
        }
    }
    return header;
}

bool write_bmp(FILE* out, BITMAP* bmp, const RGB* palette)
{
    const int depth = bitmap_color_depth(bmp);
    const std::uint64_t height = static_cast<std::uint64_t>(bmp->h);
    const std::uint64_t stride = bmp_row_bytes(bmp->w, depth);
    const std::vector<unsigned char> header = bmp_header(bmp->w, bmp->h, depth, palette);
    if (header.empty())
        return false;
    if (std::fwrite(header.data(), 1, header.size(), out) != header.size())
        return false;

    const bmp_row_converter converter(depth);
    const std::uint64_t rows_per_block = std::max<std::uint64_t>(1, block_bytes / stride);
    // Zeroed once: conversion never touches the row padding, which stays zero.
    std::vector<std::vector<unsigned char>> blocks(blocks_in_flight,
                                                   std::vector<unsigned char>(rows_per_block * stride, 0));
    util::ordered_writer writer(blocks_in_flight);
    int error = 0;
    acquire_bitmap(bmp);
    // BMP rows run bottom to top.
    for (std::uint64_t done = 0; done < height;) {
        const util::result<std::uint64_t> index = writer.reserve();
        if (!index)
            break;
        std::vector<unsigned char>& b = blocks[*index % blocks_in_flight];
        const std::uint64_t rows = std::min<std::uint64_t>(rows_per_block, height - done);
        for (std::uint64_t r = 0; r < rows; ++r) {
            const int y = static_cast<int>(height - 1 - (done + r));
            const auto* src = reinterpret_cast<const unsigned char*>(bmp_read_line(bmp, y));
            converter.convert(src, bmp->w, b.data() + r * stride);
        }
        bmp_unwrite_line(bmp);
        const std::size_t size = static_cast<std::size_t>(rows * stride);
        writer.put(*index, [&, data = b.data(), size]() -> util::result<void> {
            if (std::fwrite(data, 1, size, out) == size)
                return {};
            error = errno;
            return util::error{"write", {}};
        });
        done += rows;
    }
    release_bitmap(bmp);
    const bool written = writer.finish().ok();
    // The failed write's errno, for the caller's thread (errno is per thread).
    if (!written && error)
        errno = error;
    return written && std::fflush(out) == 0;
}
