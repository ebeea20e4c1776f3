// Which pixels of a picture are drawn already, row by row as spans of covered columns, for
// drawing front to back: each pixel is written by the first thing that covers it, and
// nothing behind it is copied at all.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace gfx {

class coverage {
public:
    // Nothing covered in a width x height picture. The memory is kept from one use to the
    // next, so a thread drawing many blocks allocates once.
    void reset(int width, int height)
    {
        w_ = width;
        h_ = height;
        // Spans never touch (touching ones are merged), so a row holds at most half its width.
        cap_ = static_cast<size_t>(width) / 2 + 1;
        if (spans_.size() < cap_ * static_cast<size_t>(height))
            spans_.resize(cap_ * static_cast<size_t>(height));
        count_.assign(static_cast<size_t>(height), 0);
        full_.assign(static_cast<size_t>(height), 0);
        open_rows_ = height;
    }

    int width() const { return w_; }
    int height() const { return h_; }
    // Whether every pixel of the row is covered.
    bool full(int row) const { return full_[static_cast<size_t>(row)] != 0; }
    // Whether every pixel of every row is.
    bool all_full() const { return open_rows_ == 0; }

    // Covers columns [from, to) of the row (within the width), calling copy(a, b) for each
    // run [a, b) of them that was not covered before, left to right.
    template <typename Copy>
    void cover(int row, int from, int to, Copy&& copy)
    {
        if (from >= to || full(row))
            return;
        span* s = spans_.data() + cap_ * static_cast<size_t>(row);
        int& n = count_[static_cast<size_t>(row)];
        // The first span ending at or after from: those before it neither meet nor touch.
        int i = 0;
        if (n > 8) {
            i = static_cast<int>(std::lower_bound(s, s + n, from, [](const span& a, int x) { return a.to < x; }) - s);
        } else {
            while (i < n && s[i].to < from)
                ++i;
        }
        // Wholly under a span already covered: the common case of a tile behind others.
        if (i < n && s[i].from <= from && s[i].to >= to)
            return;
        int j = i, at = from, lo = from, hi = to;
        for (; j < n && s[j].from <= to; ++j) {
            if (s[j].from > at)
                copy(at, s[j].from);
            at = std::max(at, s[j].to);
            lo = std::min(lo, s[j].from);
            hi = std::max(hi, s[j].to);
        }
        if (at < to)
            copy(at, to);
        if (j == i) {
            std::copy_backward(s + i, s + n, s + n + 1);
            ++n;
        } else if (j > i + 1) {
            std::copy(s + j, s + n, s + i + 1);
            n -= j - i - 1;
        }
        s[i] = span{lo, hi};
        if (n == 1 && lo == 0 && hi == w_) {
            full_[static_cast<size_t>(row)] = 1;
            --open_rows_;
        }
    }

    // Calls gap(a, b) for each run [a, b) of the row that nothing covered, left to right.
    template <typename Gap>
    void each_gap(int row, Gap&& gap) const
    {
        const span* s = spans_.data() + cap_ * static_cast<size_t>(row);
        int at = 0;
        for (int i = 0, n = count_[static_cast<size_t>(row)]; i < n; ++i) {
            if (s[i].from > at)
                gap(at, s[i].from);
            at = s[i].to;
        }
        if (at < w_)
            gap(at, w_);
    }

private:
    struct span {
        int from = 0, to = 0;
    };
    int w_ = 0, h_ = 0;
    size_t cap_ = 0;
    int open_rows_ = 0;
    std::vector<span> spans_; // row r's spans start at spans_[cap_ * r]
    std::vector<int> count_;
    std::vector<uint8_t> full_; // per row: every pixel covered
};

} // namespace gfx
