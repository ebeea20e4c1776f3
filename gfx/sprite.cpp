#include "gfx/sprite.h"

#include <algorithm>
#include <cstring>

#include "gfx/colour.h"

namespace gfx {

sprite::sprite(image_view picture) : w_(picture.width()), h_(picture.height()), depth_(picture.depth())
{
    const uint32_t mask = mask_colour(depth_);
    const int bytes = bytes_per_pixel(depth_);
    rows_.reserve(static_cast<size_t>(h_) + 1);
    for (int y = 0; y < h_; ++y) {
        rows_.push_back(static_cast<uint32_t>(spans_.size()));
        int x = 0;
        while (x < w_) {
            while (x < w_ && picture.get(x, y) == mask)
                ++x;
            const int start = x;
            while (x < w_ && picture.get(x, y) != mask)
                ++x;
            if (x == start)
                continue;
            span s;
            s.x = static_cast<uint16_t>(start);
            s.length = static_cast<uint16_t>(x - start);
            s.offset = static_cast<uint32_t>(pixels_.size());
            const uint8_t* from = picture.at(start, y);
            pixels_.insert(pixels_.end(), from, from + static_cast<size_t>(x - start) * static_cast<size_t>(bytes));
            spans_.push_back(s);
        }
    }
    rows_.push_back(static_cast<uint32_t>(spans_.size()));
    spans_.shrink_to_fit();
    pixels_.shrink_to_fit();
}

uint64_t sprite::bytes() const
{
    return rows_.size() * sizeof(uint32_t) + spans_.size() * sizeof(span) + pixels_.size();
}

void sprite::draw(image_view target, int x, int y) const
{
    // Only the rows inside the target are visited, found straight from the row index.
    const int first = std::max(0, -y), last = std::min(h_, target.height() - y);
    if (first >= last || x >= target.width() || x + w_ <= 0)
        return;
    const int bytes = bytes_per_pixel(depth_);
    const uint8_t* pixels = pixels_.data();
    if (x >= 0 && x + w_ <= target.width()) {
        // Wholly inside sideways: every span goes in as it is.
        for (int r = first; r < last; ++r) {
            uint8_t* row = target.at(x, y + r);
            for (uint32_t i = rows_[static_cast<size_t>(r)]; i < rows_[static_cast<size_t>(r) + 1]; ++i) {
                const span& s = spans_[i];
                std::memcpy(row + static_cast<size_t>(s.x) * bytes, pixels + s.offset,
                            static_cast<size_t>(s.length) * bytes);
            }
        }
        return;
    }
    const int left = -x, right = target.width() - x; // the columns of the sprite inside
    for (int r = first; r < last; ++r) {
        uint8_t* row = target.row(y + r);
        for (uint32_t i = rows_[static_cast<size_t>(r)]; i < rows_[static_cast<size_t>(r) + 1]; ++i) {
            const span& s = spans_[i];
            const int from = std::max<int>(s.x, left), to = std::min<int>(s.x + s.length, right);
            if (from >= to)
                continue;
            std::memcpy(row + static_cast<ptrdiff_t>(x + from) * bytes, pixels + s.offset + static_cast<size_t>(from - s.x) * bytes,
                        static_cast<size_t>(to - from) * bytes);
        }
    }
}

const sprite::span* sprite::find(int x, int y) const
{
    if (x < 0 || y < 0 || x >= w_ || y >= h_)
        return nullptr;
    for (uint32_t i = rows_[static_cast<size_t>(y)]; i < rows_[static_cast<size_t>(y) + 1]; ++i) {
        const span& s = spans_[i];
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
    const span* s = find(x, y);
    if (!s)
        return mask_colour(depth_);
    const int bytes = bytes_per_pixel(depth_);
    image_view one(const_cast<uint8_t*>(pixels_.data() + s->offset + static_cast<size_t>(x - s->x) * bytes), 1, 1,
                   depth_, bytes);
    return one.get(0, 0);
}

} // namespace gfx
