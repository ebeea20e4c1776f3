#include "render/bmp_writer.h"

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
    return gfx::scale6(std::min<unsigned>(v, 63));
}

// Blocks of whole BMP rows, written by the ordered writer's thread while the caller
// converts the next ones: converting a large picture costs about as much as the write
// itself (both are bound by memory bandwidth), so overlapping them nearly halves the save.
constexpr std::uint64_t block_bytes = 1 << 20;
constexpr std::size_t blocks_in_flight = 3;

} // namespace

std::uint64_t bmp_row_bytes(int width, int depth)
{
    const std::uint64_t bytes_per_pixel = depth == 8 ? 1 : 3;
    return (static_cast<std::uint64_t>(width) * bytes_per_pixel + 3) & ~std::uint64_t{3};
}

std::vector<unsigned char> bmp_header(int w, int h, int depth, const gfx::palette* palette)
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
        const gfx::palette black{};
        const gfx::palette& colours = palette ? *palette : black;
        for (const gfx::palette_entry& e : colours) {
            *p++ = scale_palette(e.b);
            *p++ = scale_palette(e.g);
            *p++ = scale_palette(e.r);
            *p++ = 0;
        }
    }
    return header;
}

bool write_bmp(FILE* out, gfx::image_view bmp, const gfx::pixel_format& format)
{
    const int depth = bmp.depth();
    const std::uint64_t height = static_cast<std::uint64_t>(bmp.height());
    const std::uint64_t stride = bmp_row_bytes(bmp.width(), depth);
    const std::vector<unsigned char> header = bmp_header(bmp.width(), bmp.height(), depth, format.colours.get());
    if (header.empty())
        return false;
    if (std::fwrite(header.data(), 1, header.size(), out) != header.size())
        return false;

    gfx::pixel_format f = format;
    f.depth = depth;
    const gfx::colour_rows converter(f);
    const std::uint64_t rows_per_block = std::max<std::uint64_t>(1, block_bytes / stride);
    // Zeroed once: conversion never touches the row padding, which stays zero.
    std::vector<std::vector<unsigned char>> blocks(blocks_in_flight,
                                                   std::vector<unsigned char>(rows_per_block * stride, 0));
    util::ordered_writer writer(blocks_in_flight);
    int error = 0;
    // BMP rows run bottom to top.
    for (std::uint64_t done = 0; done < height;) {
        const util::result<std::uint64_t> index = writer.reserve();
        if (!index)
            break;
        std::vector<unsigned char>& b = blocks[*index % blocks_in_flight];
        const std::uint64_t rows = std::min<std::uint64_t>(rows_per_block, height - done);
        for (std::uint64_t r = 0; r < rows; ++r) {
            const int y = static_cast<int>(height - 1 - (done + r));
            converter.to_bmp(bmp.row(y), bmp.width(), b.data() + r * stride);
        }
        const std::size_t size = static_cast<std::size_t>(rows * stride);
        writer.put(*index, [&, data = b.data(), size]() -> util::result<void> {
            if (std::fwrite(data, 1, size, out) == size)
                return {};
            error = errno;
            return util::error{"write", {}};
        });
        done += rows;
    }
    const bool written = writer.finish().ok();
    // The failed write's errno, for the caller's thread (errno is per thread).
    if (!written && error)
        errno = error;
    return written && std::fflush(out) == 0;
}
