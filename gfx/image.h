// Pictures held by the program itself: pixels at 8, 15, 16, 24 or 32 bits, rows a stride
// apart, and views of rectangles of them, which are what everything draws into and reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "util/result.h"

namespace gfx {

// Bytes one pixel of that depth takes (24-bit pixels are 3 bytes, low byte first).
constexpr int bytes_per_pixel(int depth)
{
    return depth == 8 ? 1 : depth <= 16 ? 2 : depth == 24 ? 3 : 4;
}

// A pixel of that many bytes (1 to 4) as stored, little-endian, and back; inline, as the
// colour conversions call them for every pixel.
inline uint32_t load_pixel(const uint8_t* p, int bytes)
{
    switch (bytes) {
    case 1:
        return p[0];
    case 2: {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    case 3:
        return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16);
    default: {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    }
}

inline void store_pixel(uint8_t* p, int bytes, uint32_t value)
{
    switch (bytes) {
    case 1:
        p[0] = static_cast<uint8_t>(value);
        return;
    case 2: {
        const uint16_t v = static_cast<uint16_t>(value);
        std::memcpy(p, &v, 2);
        return;
    }
    case 3:
        p[0] = static_cast<uint8_t>(value);
        p[1] = static_cast<uint8_t>(value >> 8);
        p[2] = static_cast<uint8_t>(value >> 16);
        return;
    default:
        std::memcpy(p, &value, 4);
        return;
    }
}

// 8, 15, 16, 24 or 32.
constexpr bool valid_depth(int depth)
{
    return depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32;
}

struct rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const rect&) const = default;
};

// A rectangle of pixels in memory someone else owns; copying a view copies no pixels.
// Its own (0, 0) is the rectangle's top-left corner.
class image_view {
public:
    image_view() = default;
    image_view(uint8_t* pixels, int width, int height, int depth, std::ptrdiff_t stride)
        : pixels_(pixels), w_(width), h_(height), depth_(depth), stride_(stride)
    {
    }

    int width() const { return w_; }
    int height() const { return h_; }
    int depth() const { return depth_; }
    std::ptrdiff_t stride() const { return stride_; }
    bool empty() const { return w_ <= 0 || h_ <= 0; }
    // Row y's first pixel; y must be inside the view.
    uint8_t* row(int y) const { return pixels_ + stride_ * y; }
    uint8_t* at(int x, int y) const { return row(y) + static_cast<std::ptrdiff_t>(x) * bytes_per_pixel(depth_); }

    // The part of r (in this view's pixels) inside this view; empty when they do not meet.
    image_view sub(rect r) const;

    // Pixel (x, y) as a number (24 bits: the 3 bytes, low first); inside the view only.
    uint32_t get(int x, int y) const;
    void put(int x, int y, uint32_t value) const;
    // Every byte of the view's pixels zero (black, or index 0 at 8 bits).
    void clear() const;

private:
    uint8_t* pixels_ = nullptr;
    int w_ = 0, h_ = 0, depth_ = 32;
    std::ptrdiff_t stride_ = 0;
};

// A picture owning its pixels, rows packed with no gap (stride = width x bytes a pixel).
class image {
public:
    image() = default;
    // A width x height picture, every pixel zero; "out of memory" when it cannot be had.
    // huge_pages: a large picture touched once asks the system for 2 MiB pages.
    static util::result<image> make(int width, int height, int depth, bool huge_pages = false);

    image_view view() const { return view_; }
    operator image_view() const { return view_; }
    int width() const { return view_.width(); }
    int height() const { return view_.height(); }
    int depth() const { return view_.depth(); }
    explicit operator bool() const { return storage_ != nullptr; }
    uint64_t bytes() const { return bytes_; }

private:
    struct release {
        void operator()(uint8_t* p) const;
    };
    std::unique_ptr<uint8_t, release> storage_;
    image_view view_;
    uint64_t bytes_ = 0;
};

// Copies src into dst at (x, y) of dst, clipped to dst; both of one depth.
void copy_pixels(image_view src, image_view dst, int x = 0, int y = 0);

} // namespace gfx
