// The 2 x 2 halving of the web app's zoomed-out tiles, made on the drawn band's own 32-bit
// pixels (R, G, B and a fourth byte each) instead of on packed R, G, B rows made from them
// first: each of the four bytes of a pixel the rounded mean of its block, as box_reducer
// gives the R, G and B of the same block, so that every level is the pyramid's.
#pragma once

#include <cstddef>
#include <cstdint>

// rows rows of width pixels from src (rows src_stride bytes apart) to (rows + 1) / 2 rows
// of (width + 1) / 2 pixels at dst: a block cut by the right or bottom edge is the mean of
// its pixels inside. src and dst do not overlap.
void halve_rgbx(const uint8_t* src, std::ptrdiff_t src_stride, int width, int rows, uint8_t* dst,
                std::ptrdiff_t dst_stride);

// The two ways halve_rgbx is made, the same bytes from each: two bytes of a pixel at a time
// in each half of a 32-bit number (which GCC widens well for x86), and four pixels at a
// time in 16-byte vectors (which clang makes WebAssembly's SIMD of). halve_rgbx is the
// first natively and the second in WebAssembly with SIMD.
void halve_rgbx_lanes(const uint8_t* src, std::ptrdiff_t src_stride, int width, int rows, uint8_t* dst,
                      std::ptrdiff_t dst_stride);
void halve_rgbx_vectors(const uint8_t* src, std::ptrdiff_t src_stride, int width, int rows, uint8_t* dst,
                        std::ptrdiff_t dst_stride);
