// A tile as drawn: its opaque pixels as spans of rows (start, length, pixels), copied into
// a view with the view's edges as the clip. Drawing makes no choice per pixel and never
// looks at rows the clip leaves out.
#pragma once

#include <cstdint>
#include <vector>

#include "gfx/coverage.h"
#include "gfx/image.h"

namespace gfx {

class sprite {
public:
    sprite() = default;
    // The pixels of picture whose value is not the mask colour of its depth
    // (mask_colour: 0 at 8 bits); every other pixel is left out.
    explicit sprite(image_view picture);

    // The same spans with every pixel put through convert(pixels, count, out), which
    // writes count pixels of depth's size for count of this sprite's: the sprite as the
    // rows of a file or a screen hold it, so that drawing it needs no conversion after.
    template <typename Convert>
    sprite recoloured(int depth, Convert&& convert) const
    {
        sprite s;
        s.w_ = w_;
        s.h_ = h_;
        s.depth_ = depth;
        s.rows_ = rows_;
        s.spans_ = spans_;
        const size_t in = static_cast<size_t>(bytes_per_pixel(depth_)), out = static_cast<size_t>(bytes_per_pixel(depth));
        for (span& sp : s.spans_)
            sp.offset = static_cast<uint32_t>(sp.offset / in * out);
        s.pixels_.resize(pixels_.size() / in * out);
        if (!pixels_.empty())
            convert(pixels_.data(), static_cast<int>(pixels_.size() / in), s.pixels_.data());
        return s;
    }

    int width() const { return w_; }
    int height() const { return h_; }
    int depth() const { return depth_; }
    // Bytes the sprite holds, for the tile budget.
    uint64_t bytes() const;

    // Copies the opaque pixels with the sprite's corner at (x, y) of target, clipped to
    // target; target has the sprite's depth.
    void draw(image_view target, int x, int y) const;
    // The same, front to back: only the pixels cover leaves uncovered are copied, and they
    // are covered then. cover has target's size.
    void draw_under(image_view target, int x, int y, coverage& cover) const;
    // Whether pixel (x, y) of the sprite is opaque; false outside it.
    bool opaque(int x, int y) const;
    // Pixel (x, y)'s value when opaque.
    uint32_t pixel(int x, int y) const;

private:
    struct span {
        uint16_t x = 0, length = 0;
        uint32_t offset = 0; // of its first pixel's bytes in pixels_
    };
    const span* find(int x, int y) const;
    template <int bytes>
    void build(image_view picture);
    template <int bytes>
    void draw_as(image_view target, int x, int y) const;
    template <int bytes>
    void draw_under_as(image_view target, int x, int y, coverage& cover) const;

    int w_ = 0, h_ = 0, depth_ = 32;
    std::vector<uint32_t> rows_;   // row y's spans are spans_[rows_[y]] .. spans_[rows_[y + 1]]
    std::vector<span> spans_;
    std::vector<uint8_t> pixels_;
};

} // namespace gfx
