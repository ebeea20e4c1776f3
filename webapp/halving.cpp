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

// One output row from two input rows; the pairs' loop is left free of the edge so that
// the compiler widens it.
void halve_pair(const uint8_t* __restrict a, const uint8_t* __restrict b, int width, uint8_t* __restrict out)
{
    const int pairs = width / 2;
    for (int x = 0; x < pairs; ++x)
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

} // namespace

void halve_rgbx(const uint8_t* src, std::ptrdiff_t src_stride, int width, int rows, uint8_t* dst,
                std::ptrdiff_t dst_stride)
{
    for (int y = 0; y < rows; y += 2) {
        const uint8_t* a = src + src_stride * y;
        uint8_t* out = dst + dst_stride * (y / 2);
        if (y + 1 < rows)
            halve_pair(a, a + src_stride, width, out);
        else
            halve_last(a, width, out);
    }
}
