#include "render/bmp_writer.h"

#include <allegro.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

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

// One bitmap row as BMP bytes: indices at 8 bits, blue-green-red triples otherwise.
// The padding at the end of row stays as the caller zeroed it.
void convert_row(const unsigned char* src, int width, int depth, unsigned char* row)
{
    switch (depth) {
    case 8:
        std::memcpy(row, src, static_cast<std::size_t>(width));
        return;
    case 15: {
        const auto* px = reinterpret_cast<const std::uint16_t*>(src);
        for (int x = 0; x < width; ++x, row += 3) {
            row[0] = static_cast<unsigned char>(getb15(px[x]));
            row[1] = static_cast<unsigned char>(getg15(px[x]));
            row[2] = static_cast<unsigned char>(getr15(px[x]));
        }
        return;
    }
    case 16: {
        const auto* px = reinterpret_cast<const std::uint16_t*>(src);
        for (int x = 0; x < width; ++x, row += 3) {
            row[0] = static_cast<unsigned char>(getb16(px[x]));
            row[1] = static_cast<unsigned char>(getg16(px[x]));
            row[2] = static_cast<unsigned char>(getr16(px[x]));
        }
        return;
    }
    case 24:
        for (int x = 0; x < width; ++x, row += 3, src += 3) {
            const int c = src[0] | (src[1] << 8) | (src[2] << 16);
            row[0] = static_cast<unsigned char>(getb24(c));
            row[1] = static_cast<unsigned char>(getg24(c));
            row[2] = static_cast<unsigned char>(getr24(c));
        }
        return;
    default: {
        const auto* px = reinterpret_cast<const std::uint32_t*>(src);
        for (int x = 0; x < width; ++x, row += 3) {
            const int c = static_cast<int>(px[x]);
            row[0] = static_cast<unsigned char>(getb32(c));
            row[1] = static_cast<unsigned char>(getg32(c));
            row[2] = static_cast<unsigned char>(getr32(c));
        }
        return;
    }
    }
}

} // namespace

bool write_bmp(FILE* out, BITMAP* bmp, const RGB* palette)
{
    const int depth = bitmap_color_depth(bmp);
    const std::uint64_t width = static_cast<std::uint64_t>(bmp->w);
    const std::uint64_t height = static_cast<std::uint64_t>(bmp->h);
    const std::uint64_t bytes_per_pixel = depth == 8 ? 1 : 3;
    const std::uint64_t stride = (width * bytes_per_pixel + 3) & ~std::uint64_t{3};
    const std::uint64_t image_size = stride * height;
    const std::uint64_t offset = file_header_size + info_header_size + (depth == 8 ? palette_size : 0);
    // The header has 32-bit fields; a picture they cannot describe is refused rather
    // than written with sizes that wrapped.
    if (offset + image_size > UINT32_MAX)
        return false;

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
    if (std::fwrite(header.data(), 1, header.size(), out) != header.size())
        return false;

    // Rows are batched so that each fwrite hands the stream a large block; a single
    // row of a narrow picture would leave the per-call cost dominant.
    constexpr std::uint64_t batch_bytes = 1 << 20;
    const std::uint64_t rows_per_batch = std::max<std::uint64_t>(1, batch_bytes / std::max<std::uint64_t>(stride, 1));
    std::vector<unsigned char> buffer(rows_per_batch * stride, 0);

    bool ok = true;
    acquire_bitmap(bmp);
    // BMP rows run bottom to top.
    for (std::uint64_t done = 0; done < height && ok;) {
        const std::uint64_t rows = std::min(rows_per_batch, height - done);
        for (std::uint64_t r = 0; r < rows; ++r) {
            const int y = static_cast<int>(height - 1 - (done + r));
            const auto* src = reinterpret_cast<const unsigned char*>(bmp_read_line(bmp, y));
            convert_row(src, bmp->w, depth, buffer.data() + r * stride);
        }
        bmp_unwrite_line(bmp);
        const std::size_t n = static_cast<std::size_t>(rows * stride);
        ok = std::fwrite(buffer.data(), 1, n, out) == n;
        done += rows;
    }
    release_bitmap(bmp);
    return ok && std::fflush(out) == 0;
}
