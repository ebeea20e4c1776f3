/*
 * Allocates zeroed pixel storage and gives clipped, pixel-level and block access to it through
 * views. An image owns its storage, while a view only points into it, so a view is usable only as
 * long as that storage lives. Clipping happens in sub, which copy_pixels relies on; get and put go
 * straight to the address they are given.
 */
#include "gfx/image.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "util/huge_pages.h"

namespace gfx {

image_view image_view::sub(rect r) const
{
    // Edges are summed in 64 bits so that r.x + r.w cannot overflow. In a view 10 wide, x = -3 and
    // w = 8 give x0 = 0 and x1 = 5, so 5 columns remain.
    const int64_t x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
    const int64_t x1 = std::min(static_cast<int64_t>(r.x) + r.w, static_cast<int64_t>(w_));
    const int64_t y1 = std::min(static_cast<int64_t>(r.y) + r.h, static_cast<int64_t>(h_));
    if (x1 <= x0 || y1 <= y0)
        return image_view(pixels_, 0, 0, depth_, stride_);
    return image_view(at(static_cast<int>(x0), static_cast<int>(y0)), static_cast<int>(x1 - x0), static_cast<int>(y1 - y0), depth_,
                      stride_);
}

uint32_t image_view::get(int x, int y) const
{
    return load_pixel(at(x, y), bytes_per_pixel(depth_));
}

void image_view::put(int x, int y, uint32_t value) const
{
    store_pixel(at(x, y), bytes_per_pixel(depth_), value);
}

void image_view::clear() const
{
    if (empty())
        return;
    const size_t bytes = static_cast<size_t>(w_) * static_cast<size_t>(bytes_per_pixel(depth_));
    // Rows that touch are cleared in one go; otherwise the bytes between rows stay untouched, as
    // they may belong to a wider picture this view was cut from.
    if (stride_ == static_cast<std::ptrdiff_t>(bytes)) {
        std::memset(pixels_, 0, bytes * static_cast<size_t>(h_));
        return;
    }
    for (int y = 0; y < h_; ++y)
        std::memset(row(y), 0, bytes);
}

void image::release::operator()(uint8_t* p) const
{
    std::free(p);
}

// The pixels start as zero, which decode_dib needs for those its run-length data never reaches.
util::result<image> image::make(int width, int height, int depth, bool huge_pages)
{
    if (width < 0 || height < 0 || !valid_depth(depth))
        return util::error{"out of memory", {}, util::error_kind::out_of_memory};
    const uint64_t stride = static_cast<uint64_t>(width) * static_cast<uint64_t>(bytes_per_pixel(depth));
    const uint64_t bytes = stride * static_cast<uint64_t>(height);
    // Even two sides of 2^31 - 1 at 4 bytes a pixel stay below 2^64, so the product has not
    // wrapped before this test.
    if (bytes > (uint64_t{1} << 40))
        return util::error{"out of memory", {}, util::error_kind::out_of_memory};
    // One byte at least, so that an empty picture still has storage of its own.
    void* p = std::calloc(std::max<uint64_t>(bytes, 1), 1);
    if (!p)
        return util::error{"out of memory", {}, util::error_kind::out_of_memory};
    if (huge_pages)
        util::advise_huge_pages(p, bytes);
    image made;
    made.storage_.reset(static_cast<uint8_t*>(p));
    made.view_ = image_view(static_cast<uint8_t*>(p), width, height, depth, static_cast<std::ptrdiff_t>(stride));
    made.bytes_ = bytes;
    return made;
}

void copy_pixels(image_view src, image_view dst, int x, int y)
{
    const image_view to = dst.sub(rect{x, y, src.width(), src.height()});
    if (to.empty())
        return;
    // What was clipped off the left and top is skipped in src too: x = -3 starts reading at column
    // 3. Both views must have the same depth, as bytes are copied unconverted.
    const int sx = std::max(0, -x), sy = std::max(0, -y);
    const size_t bytes = static_cast<size_t>(to.width()) * static_cast<size_t>(bytes_per_pixel(dst.depth()));
    for (int r = 0; r < to.height(); ++r)
        std::memcpy(to.row(r), src.at(sx, sy + r), bytes);
}

} // namespace gfx
