#include "gfx/sprite.h"

#include <algorithm>
#include <cstring>

#include "gfx/colour.h"

namespace gfx {

namespace {

// A span's bytes copied inline, 16 at a time with the last 16 overlapping what came
// before: spans are tens of pixels long, where a call to memcpy costs as much as the copy.
// Only the span's own bytes are written.
inline void copy_span(uint8_t* to, const uint8_t* from, size_t n)
{
    if (n >= 16) {
        // For n = 20 this copies bytes 0 to 15 and the copy after it bytes 4 to 19; for n = 16
        // only that last copy runs.
        for (size_t i = 0; i + 16 < n; i += 16)
            std::memcpy(to + i, from + i, 16);
        std::memcpy(to + n - 16, from + n - 16, 16);
    } else if (n >= 8) {
        std::memcpy(to, from, 8);
        std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + n - 4, from + n - 4, 4);
    } else {
        for (size_t i = 0; i < n; ++i)
            to[i] = from[i];
    }
}

} // namespace

sprite::sprite(image_view picture) : w_(picture.width()), h_(picture.height()), depth_(picture.depth())
{
    switch (bytes_per_pixel(depth_)) {
    case 1:
        build<1>(picture);
        break;
    case 2:
        build<2>(picture);
        break;
    case 3:
        build<3>(picture);
        break;
    default:
        build<4>(picture);
        break;
    }
    spans_.shrink_to_fit();
    pixels_.shrink_to_fit();
}

template <int bytes>
void sprite::build(image_view picture)
{
    const uint32_t mask = mask_colour(depth_);
    // Counted first, so that each vector is allocated once at its size: a large tile never
    // holds a grown vector and its copy at once.
    size_t span_count = 0, opaque = 0;
    for (int y = 0; y < h_; ++y) {
        const uint8_t* row = picture.row(y);
        auto keyed = [&](int x) { return load_pixel(row + static_cast<ptrdiff_t>(x) * bytes, bytes) == mask; };
        for (int x = 0; x < w_;) {
            while (x < w_ && keyed(x))
                ++x;
            const int start = x;
            while (x < w_ && !keyed(x))
                ++x;
            span_count += x > start;
            opaque += static_cast<size_t>(x - start);
        }
    }
    rows_.reserve(static_cast<size_t>(h_) + 1);
    spans_.reserve(span_count);
    pixels_.reserve(opaque * static_cast<size_t>(bytes));
    for (int y = 0; y < h_; ++y) {
        rows_.push_back(static_cast<uint32_t>(spans_.size()));
        const uint8_t* row = picture.row(y);
        auto keyed = [&](int x) { return load_pixel(row + static_cast<ptrdiff_t>(x) * bytes, bytes) == mask; };
        int x = 0;
        while (x < w_) {
            while (x < w_ && keyed(x))
                ++x;
            const int start = x;
            while (x < w_ && !keyed(x))
                ++x;
            if (x == start)
                continue;
            span s;
            s.x = static_cast<uint16_t>(start);
            s.length = static_cast<uint16_t>(x - start);
            s.offset = static_cast<uint32_t>(pixels_.size());
            const uint8_t* from = row + static_cast<ptrdiff_t>(start) * bytes;
            pixels_.insert(pixels_.end(), from, from + static_cast<size_t>(x - start) * bytes);
            spans_.push_back(s);
        }
    }
    rows_.push_back(static_cast<uint32_t>(spans_.size()));
}

uint64_t sprite::bytes() const
{
    return rows_.size() * sizeof(uint32_t) + spans_.size() * sizeof(span) + pixels_.size();
}

// Pixels are copied without conversion, so target must have the sprite's depth.
void sprite::draw(image_view target, int x, int y) const
{
    switch (bytes_per_pixel(depth_)) {
    case 1:
        draw_as<1>(target, x, y);
        return;
    case 2:
        draw_as<2>(target, x, y);
        return;
    case 3:
        draw_as<3>(target, x, y);
        return;
    default:
        draw_as<4>(target, x, y);
        return;
    }
}

template <int bytes>
void sprite::draw_as(image_view target, int x, int y) const
{
    // Only the rows inside the target are visited, found straight from the row index.
    const int first = std::max(0, -y), last = std::min(h_, target.height() - y);
    // With y = -3, 10 rows and a target 5 high, first is 3 and last is 8, so sprite rows 3 to 7
    // land on target rows 0 to 4.
    if (first >= last || x >= target.width() || x + w_ <= 0)
        return;
    const uint8_t* pixels = pixels_.data();
    const span* spans = spans_.data();
    const uint32_t* rows = rows_.data();
    if (x >= 0 && x + w_ <= target.width()) {
        // Wholly inside sideways: every span goes in as it is.
        uint8_t* row = target.at(x, y + first);
        for (int r = first; r < last; ++r, row += target.stride())
            for (uint32_t i = rows[r], end = rows[r + 1]; i < end; ++i) {
                const span& s = spans[i];
                copy_span(row + static_cast<size_t>(s.x) * bytes, pixels + s.offset, static_cast<size_t>(s.length) * bytes);
            }
        return;
    }
    const int left = -x, right = target.width() - x; // the columns of the sprite inside
    for (int r = first; r < last; ++r) {
        uint8_t* row = target.row(y + r);
        for (uint32_t i = rows[r], end = rows[r + 1]; i < end; ++i) {
            const span& s = spans[i];
            // With x = -3 and a target 10 wide, left is 3 and right 13: a span at 1 of length 5 is
            // cut to sprite columns 3 to 5, which land on target columns 0 to 2.
            const int from = std::max<int>(s.x, left), to = std::min<int>(s.x + s.length, right);
            if (from >= to)
                continue;
            copy_span(row + static_cast<ptrdiff_t>(x + from) * bytes,
                      pixels + s.offset + static_cast<size_t>(from - s.x) * bytes, static_cast<size_t>(to - from) * bytes);
        }
    }
}

void sprite::draw_under(image_view target, int x, int y, coverage& cover) const
{
    switch (bytes_per_pixel(depth_)) {
    case 1:
        draw_under_as<1>(target, x, y, cover);
        return;
    case 2:
        draw_under_as<2>(target, x, y, cover);
        return;
    case 3:
        draw_under_as<3>(target, x, y, cover);
        return;
    default:
        draw_under_as<4>(target, x, y, cover);
        return;
    }
}

template <int bytes>
void sprite::draw_under_as(image_view target, int x, int y, coverage& cover) const
{
    const int first = std::max(0, -y), last = std::min(h_, target.height() - y);
    if (first >= last || x >= target.width() || x + w_ <= 0)
        return;
    // Held in locals: the copies write bytes, which the compiler must otherwise assume
    // may be any member read after them.
    const int left = -x, right = target.width() - x; // the columns of the sprite inside
    const uint32_t* rows = rows_.data();
    const span* spans = spans_.data();
    const uint8_t* pixels = pixels_.data();
    const ptrdiff_t stride = target.stride();
    uint8_t* row = target.row(y + first);
    // A row whose columns under the sprite are all covered has nothing to copy: found from
    // the coverage alone, without reading the sprite's spans.
    const int box_from = std::max(x, 0), box_to = std::min(x + w_, target.width());
    for (int r = first; r < last; ++r, row += stride) {
        const int ty = y + r;
        if (cover.covered(ty, box_from, box_to))
            continue;
        for (uint32_t i = rows[r], end = rows[r + 1]; i < end; ++i) {
            const span s = spans[i];
            const int from = std::max<int>(s.x, left), to = std::min<int>(s.x + s.length, right);
            // Target column a is the span's pixel a - x - s.x.
            const ptrdiff_t shift = static_cast<ptrdiff_t>(s.offset) - static_cast<ptrdiff_t>(x + s.x) * bytes;
            cover.cover(ty, x + from, x + to, [row, pixels, shift](int a, int b) {
                copy_span(row + static_cast<ptrdiff_t>(a) * bytes, pixels + (shift + static_cast<ptrdiff_t>(a) * bytes),
                          static_cast<size_t>(b - a) * bytes);
            });
        }
    }
}

const sprite::span* sprite::find(int x, int y) const
{
    if (x < 0 || y < 0 || x >= w_ || y >= h_)
        return nullptr;
    for (uint32_t i = rows_[static_cast<size_t>(y)]; i < rows_[static_cast<size_t>(y) + 1]; ++i) {
        const span& s = spans_[i];
        // Later spans start further right still, so x lies in a masked gap.
        if (x < s.x)
            return nullptr;
        if (x < s.x + s.length)
            return &s;
    }
    return nullptr;
}

bool sprite::opaque(int x, int y) const
{
    return find(x, y) != nullptr;
}

uint32_t sprite::pixel(int x, int y) const
{
    // Points outside the picture also find no span and read as the mask colour.
    const span* s = find(x, y);
    if (!s)
        return mask_colour(depth_);
    const int bytes = bytes_per_pixel(depth_);
    image_view one(const_cast<uint8_t*>(pixels_.data() + s->offset + static_cast<size_t>(x - s->x) * bytes), 1, 1,
                   depth_, bytes);
    return one.get(0, 0);
}

} // namespace gfx
