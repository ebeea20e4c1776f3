#include "webapp/halving.h"

#include <cstring>

namespace {

// Two bytes of every pixel, in 16-bit lanes, so that sums of four keep their carries apart.
constexpr uint32_t even_bytes = 0x00ff00ffu;

uint32_t load(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void store(uint8_t* p, uint32_t v)
{
    std::memcpy(p, &v, 4);
}

// (a + b + c + d + 2) >> 2 of each byte.
uint32_t mean4(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    const uint32_t lo = (a & even_bytes) + (b & even_bytes) + (c & even_bytes) + (d & even_bytes) + 0x00020002u;
    const uint32_t hi = ((a >> 8) & even_bytes) + ((b >> 8) & even_bytes) + ((c >> 8) & even_bytes) +
                        ((d >> 8) & even_bytes) + 0x00020002u;
    return ((lo >> 2) & even_bytes) | (((hi >> 2) & even_bytes) << 8);
}

// (a + b + 1) >> 1 of each byte.
uint32_t mean2(uint32_t a, uint32_t b)
{
    const uint32_t lo = (a & even_bytes) + (b & even_bytes) + 0x00010001u;
    const uint32_t hi = ((a >> 8) & even_bytes) + ((b >> 8) & even_bytes) + 0x00010001u;
    return ((lo >> 1) & even_bytes) | (((hi >> 1) & even_bytes) << 8);
}

// Sixteen bytes, and eight 16-bit sums of bytes: four pixels of one row, or the sums of
// two pixels' bytes. The compilers make them the machine's vector registers (SSE, or
// WebAssembly's SIMD).
typedef uint8_t bytes16 __attribute__((vector_size(16)));
typedef uint8_t bytes8 __attribute__((vector_size(8)));
typedef uint16_t sums8 __attribute__((vector_size(16)));

bytes16 load16(const uint8_t* p)
{
    bytes16 v;
    std::memcpy(&v, p, 16);
    return v;
}

// Pixels 2i and 2i + 1 of rows a and b summed byte by byte, for i = 0, 1 of the four at p.
sums8 low_sums(bytes16 a, bytes16 b)
{
    return __builtin_convertvector(__builtin_shufflevector(a, a, 0, 1, 2, 3, 4, 5, 6, 7), sums8) +
           __builtin_convertvector(__builtin_shufflevector(b, b, 0, 1, 2, 3, 4, 5, 6, 7), sums8);
}

sums8 high_sums(bytes16 a, bytes16 b)
{
    return __builtin_convertvector(__builtin_shufflevector(a, a, 8, 9, 10, 11, 12, 13, 14, 15), sums8) +
           __builtin_convertvector(__builtin_shufflevector(b, b, 8, 9, 10, 11, 12, 13, 14, 15), sums8);
}

// The means of two blocks from the column sums of their four pixels (p, q: pixels 0, 1 and
// 2, 3 of a group of four): (sum of four + 2) >> 2 of each byte.
bytes8 means(sums8 p, sums8 q)
{
    const sums8 four = __builtin_shufflevector(p, q, 0, 1, 2, 3, 8, 9, 10, 11) + __builtin_shufflevector(p, q, 4, 5, 6, 7, 12, 13, 14, 15);
    return __builtin_convertvector((four + 2) >> 2, bytes8);
}

// One output row from two input rows; the pairs' loop is left free of the edge so that
// the compiler widens it.
void halve_pair_lanes(const uint8_t* __restrict a, const uint8_t* __restrict b, int width, uint8_t* __restrict out)
{
    const int pairs = width / 2;
    for (int x = 0; x < pairs; ++x)
        store(out + 4 * x, mean4(load(a + 8 * x), load(a + 8 * x + 4), load(b + 8 * x), load(b + 8 * x + 4)));
    if (width & 1)
        store(out + 4 * pairs, mean2(load(a + 8 * pairs), load(b + 8 * pairs)));
}

// One output row from two input rows: four output pixels at a time from eight of each row,
// then what is left a pixel at a time.
void halve_pair_vectors(const uint8_t* __restrict a, const uint8_t* __restrict b, int width, uint8_t* __restrict out)
{
    const int pairs = width / 2;
    int x = 0;
    for (; x + 4 <= pairs; x += 4) {
        const bytes16 a0 = load16(a + 8 * x), a1 = load16(a + 8 * x + 16), b0 = load16(b + 8 * x), b1 = load16(b + 8 * x + 16);
        const bytes8 first = means(low_sums(a0, b0), high_sums(a0, b0)), second = means(low_sums(a1, b1), high_sums(a1, b1));
        const bytes16 four = __builtin_shufflevector(first, second, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        std::memcpy(out + 4 * x, &four, 16);
    }
    for (; x < pairs; ++x)
        store(out + 4 * x, mean4(load(a + 8 * x), load(a + 8 * x + 4), load(b + 8 * x), load(b + 8 * x + 4)));
    if (width & 1)
        store(out + 4 * pairs, mean2(load(a + 8 * pairs), load(b + 8 * pairs)));
}

void halve_last(const uint8_t* __restrict a, int width, uint8_t* __restrict out)
{
    const int pairs = width / 2;
    for (int x = 0; x < pairs; ++x)
        store(out + 4 * x, mean2(load(a + 8 * x), load(a + 8 * x + 4)));
    if (width & 1)
        store(out + 4 * pairs, load(a + 8 * pairs));
}

using pair_halver = void (*)(const uint8_t*, const uint8_t*, int, uint8_t*);

void halve_with(pair_halver pair, const uint8_t* src, std::ptrdiff_t src_stride, int width, int rows, uint8_t* dst,
                std::ptrdiff_t dst_stride)
{
    for (int y = 0; y < rows; y += 2) {
        const uint8_t* a = src + src_stride * y;
        uint8_t* out = dst + dst_stride * (y / 2);
        if (y + 1 < rows)
            pair(a, a + src_stride, width, out);
        else
            halve_last(a, width, out);
    }
}

} // namespace

void halve_rgbx_lanes(const uint8_t* src, std::ptrdiff_t src_stride, int width, int rows, uint8_t* dst,
                      std::ptrdiff_t dst_stride)
{
    halve_with(halve_pair_lanes, src, src_stride, width, rows, dst, dst_stride);
}

void halve_rgbx_vectors(const uint8_t* src, std::ptrdiff_t src_stride, int width, int rows, uint8_t* dst,
                        std::ptrdiff_t dst_stride)
{
    halve_with(halve_pair_vectors, src, src_stride, width, rows, dst, dst_stride);
}

void halve_rgbx(const uint8_t* src, std::ptrdiff_t src_stride, int width, int rows, uint8_t* dst, std::ptrdiff_t dst_stride)
{
#ifdef __wasm_simd128__
    halve_rgbx_vectors(src, src_stride, width, rows, dst, dst_stride);
#else
    halve_rgbx_lanes(src, src_stride, width, rows, dst, dst_stride);
#endif
}
