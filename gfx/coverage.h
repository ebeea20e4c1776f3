// Which pixels of a picture are drawn already, a bit per pixel, for drawing front to back:
// each pixel is written by the first thing that covers it, and nothing behind it is copied
// at all. A bit per pixel makes "is this span wholly covered?" a word or two ANDed, where
// a list of covered spans per row would be searched and kept sorted span by span.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace gfx {

class coverage {
public:
    // Nothing covered in a width x height picture. The memory is kept from one use to the
    // next, so a thread drawing many blocks allocates once.
    void reset(int width, int height)
    {
        w_ = std::max(width, 0);
        h_ = std::max(height, 0);
        words_ = (static_cast<size_t>(w_) + 63) / 64;
        bits_.assign(words_ * static_cast<size_t>(h_), 0);
        // The bits past the width count as covered, so that no search runs beyond it.
        if (w_ % 64 != 0)
            for (size_t r = 0; r < static_cast<size_t>(h_); ++r)
                bits_[r * words_ + words_ - 1] = ~uint64_t{0} << (w_ % 64);
        left_.assign(static_cast<size_t>(h_), w_);
        open_rows_ = w_ > 0 ? h_ : 0;
    }

    int width() const { return w_; }
    int height() const { return h_; }
    // Whether every pixel of the row is covered.
    bool full(int row) const { return left_[static_cast<size_t>(row)] == 0; }
    // Whether every pixel of every row is.
    bool all_full() const { return open_rows_ == 0; }

    // Whether columns [from, to) of the row (within the width) are all covered.
    bool covered(int row, int from, int to) const
    {
        if (from >= to)
            return true;
        const uint64_t* bits = bits_.data() + words_ * static_cast<size_t>(row);
        const size_t first = static_cast<size_t>(from) >> 6, last = static_cast<size_t>(to - 1) >> 6;
        const uint64_t head = ~uint64_t{0} << (from & 63), tail = ~uint64_t{0} >> (63 - ((to - 1) & 63));
        if (first == last)
            return (head & tail & ~bits[first]) == 0;
        uint64_t open = (head & ~bits[first]) | (tail & ~bits[last]);
        for (size_t i = first + 1; i < last; ++i)
            open |= ~bits[i];
        return open == 0;
    }

    // Covers columns [from, to) of the row (within the width), calling copy(a, b) for each
    // run [a, b) of them that was not covered before, left to right.
    template <typename Copy>
    void cover(int row, int from, int to, Copy&& copy)
    {
        if (from >= to)
            return;
        uint64_t* bits = bits_.data() + words_ * static_cast<size_t>(row);
        const size_t first = static_cast<size_t>(from) >> 6, last = static_cast<size_t>(to - 1) >> 6;
        const uint64_t head = ~uint64_t{0} << (from & 63), tail = ~uint64_t{0} >> (63 - ((to - 1) & 63));
        // The fresh runs found, and their bits set, before any is copied: copy writes pixels,
        // which the compiler must assume may be these words.
        runs found;
        if (last <= first + 1) {
            // A span of a tile reaches two words at most: tested with as few branches as
            // may be, as most spans of the tiles behind others turn out covered already.
            const bool two = last != first;
            const uint64_t fresh_first = head & (two ? ~uint64_t{0} : tail) & ~bits[first];
            const uint64_t fresh_last = two ? tail & ~bits[last] : 0;
            if ((fresh_first | fresh_last) == 0)
                return;
            bits[first] |= fresh_first;
            bits[last] |= fresh_last;
            // One run, the usual case: handed out at once.
            const int base = static_cast<int>(first * 64);
            int a = -1, b = 0;
            if (fresh_last == 0 || fresh_first == 0) {
                const uint64_t f = fresh_first | fresh_last;
                const int s = std::countr_zero(f);
                const uint64_t run = f >> s;
                if ((run & (run + 1)) == 0) {
                    a = base + (fresh_first == 0 ? 64 : 0) + s;
                    b = a + std::countr_one(run);
                }
            } else if ((fresh_last & (fresh_last + 1)) == 0) {
                const int s = std::countr_zero(fresh_first);
                if ((fresh_first >> s) == (~uint64_t{0} >> s)) {
                    a = base + s;
                    b = base + 64 + std::countr_one(fresh_last);
                }
            }
            if (a >= 0) {
                int& left = left_[static_cast<size_t>(row)];
                left -= b - a;
                if (left == 0)
                    --open_rows_;
                copy(a, b);
                return;
            }
            found.add(fresh_first, static_cast<int>(first * 64), copy);
            found.add(fresh_last, static_cast<int>(last * 64), copy);
        } else {
            for (size_t i = first; i <= last; ++i) {
                const uint64_t want = (i == first ? head : ~uint64_t{0}) & (i == last ? tail : ~uint64_t{0});
                const uint64_t fresh = want & ~bits[i];
                bits[i] |= fresh;
                found.add(fresh, static_cast<int>(i * 64), copy);
            }
        }
        int& left = left_[static_cast<size_t>(row)];
        left -= found.total;
        if (found.total > 0 && left == 0)
            --open_rows_;
        found.flush(copy);
    }

    // Calls gap(a, b) for each run [a, b) of the row that nothing covered, left to right.
    template <typename Gap>
    void each_gap(int row, Gap&& gap) const
    {
        const uint64_t* bits = bits_.data() + words_ * static_cast<size_t>(row);
        int start = -1;
        for (size_t i = 0; i < words_; ++i) {
            uint64_t open = ~bits[i];
            const int base = static_cast<int>(i * 64);
            if (open == 0 || open == ~uint64_t{0}) {
                // Wholly covered ends a gap; wholly open starts or continues one.
                if (open == 0 && start >= 0) {
                    gap(start, base);
                    start = -1;
                } else if (open != 0 && start < 0) {
                    start = base;
                }
                continue;
            }
            for (int at = 0; at < 64;) {
                const uint64_t rest = open >> at;
                if (start < 0) {
                    if (rest == 0)
                        break;
                    at += std::countr_zero(rest);
                    start = base + at;
                } else {
                    const int run = std::countr_one(rest);
                    at += run;
                    if (at >= 64)
                        break;
                    gap(start, base + at);
                    start = -1;
                }
            }
        }
        if (start >= 0)
            gap(start, w_);
    }

private:
    // The runs of fresh columns one call finds, joined across words, handed out in order.
    struct runs {
        // Runs gathered before they go out; a longer list goes out in parts.
        static constexpr int most = 16;
        int at[2 * most];
        int n = 0, total = 0;

        template <typename Copy>
        void add(uint64_t fresh, int base, Copy& copy)
        {
            while (fresh != 0) {
                const int s = std::countr_zero(fresh);
                const int e = s + std::countr_one(fresh >> s);
                total += e - s;
                if (n > 0 && at[n - 1] == base + s) {
                    at[n - 1] = base + e; // goes on from the word before
                } else {
                    if (n == 2 * most)
                        flush(copy);
                    at[n++] = base + s;
                    at[n++] = base + e;
                }
                fresh = e >= 64 ? 0 : fresh & (~uint64_t{0} << e);
            }
        }
        template <typename Copy>
        void flush(Copy& copy)
        {
            for (int i = 0; i < n; i += 2)
                copy(at[i], at[i + 1]);
            n = 0;
        }
    };

    int w_ = 0, h_ = 0;
    size_t words_ = 0; // a row's words
    int open_rows_ = 0;
    std::vector<uint64_t> bits_; // row r's from bits_[words_ * r], column c its bit c % 64 of word c / 64
    std::vector<int> left_;      // per row: pixels not covered yet
};

} // namespace gfx
