#include "render/reduce.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "util/parallel.h"
#include "util/text.h"

bool offered_reduction(int n)
{
    return n == 1 || n == 2 || n == 4 || n == 8 || n == 16 || n == 32;
}

int reduced_size(int size, int n)
{
    return static_cast<int>((static_cast<long long>(size) + n - 1) / n);
}

namespace {

// The reduction by 2, which the pyramid and the web app make of every band they draw:
// the same means as the general loop, four times as fast for knowing its blocks.
void halve(const std::uint8_t* src, int width, int rows, std::uint8_t* dst)
{
    const int out_w = (width + 1) / 2, pairs = width / 2;
    const std::size_t stride = static_cast<std::size_t>(width) * 3;
    for (int y = 0; y < rows; y += 2) {
        const std::uint8_t* a = src + stride * static_cast<std::size_t>(y);
        std::uint8_t* o = dst + static_cast<std::size_t>(out_w) * 3 * static_cast<std::size_t>(y / 2);
        if (y + 1 < rows) {
            const std::uint8_t* b = a + stride;
            for (int x = 0; x < pairs; ++x, a += 6, b += 6, o += 3)
                for (int c = 0; c < 3; ++c)
                    o[c] = static_cast<std::uint8_t>((a[c] + a[c + 3] + b[c] + b[c + 3] + 2) >> 2);
            if (width & 1)
                for (int c = 0; c < 3; ++c)
                    o[c] = static_cast<std::uint8_t>((a[c] + b[c] + 1) >> 1);
        } else {
            for (int x = 0; x < pairs; ++x, a += 6, o += 3)
                for (int c = 0; c < 3; ++c)
                    o[c] = static_cast<std::uint8_t>((a[c] + a[c + 3] + 1) >> 1);
            if (width & 1)
                for (int c = 0; c < 3; ++c)
                    o[c] = a[c];
        }
    }
}

} // namespace

box_reducer::box_reducer(int width, int n) : width_(width), n_(n)
{
    // Only the general loop sums; the pyramid makes a reducer by 2 for every band.
    if (n_ > 2)
        sums_.resize(static_cast<std::size_t>(output_width()) * 3);
}

void box_reducer::reduce(const std::uint8_t* in, int rows, std::uint8_t* out) const
{
    const std::size_t in_stride = static_cast<std::size_t>(width_) * 3;
    const int out_w = output_width();
    if (n_ == 1) {
        std::memcpy(out, in, in_stride * static_cast<std::size_t>(rows));
        return;
    }
    if (n_ == 2) {
        halve(in, width_, rows, out);
        return;
    }
    for (int y0 = 0; y0 < rows; y0 += n_) {
        const int block_h = std::min(n_, rows - y0);
        std::fill(sums_.begin(), sums_.end(), 0u);
        for (int y = y0; y < y0 + block_h; ++y) {
            const std::uint8_t* p = in + in_stride * static_cast<std::size_t>(y);
            std::uint32_t* s = sums_.data();
            int x = 0;
            for (int ox = 0; ox < out_w; ++ox, s += 3) {
                const int end = std::min(width_, x + n_);
                std::uint32_t r = 0, g = 0, b = 0;
                for (; x < end; ++x, p += 3) {
                    r += p[0];
                    g += p[1];
                    b += p[2];
                }
                s[0] += r;
                s[1] += g;
                s[2] += b;
            }
        }
        std::uint8_t* o = out + static_cast<std::size_t>(out_w) * 3 * static_cast<std::size_t>(y0 / n_);
        for (int ox = 0; ox < out_w; ++ox) {
            const std::uint32_t block_w = static_cast<std::uint32_t>(std::min(n_, width_ - ox * n_));
            const std::uint32_t count = block_w * static_cast<std::uint32_t>(block_h);
            for (int c = 0; c < 3; ++c)
                o[ox * 3 + c] = static_cast<std::uint8_t>((sums_[ox * 3 + c] + count / 2) / count);
        }
    }
}

util::result<gfx::image> reduce_picture(gfx::image_view source, const gfx::pixel_format& format, int n,
                                        util::thread_pool& pool, const std::function<bool(double)>& progress)
{
    if (n < 1 || n > max_reduction)
        return util::error{"Can't reduce the map image", util::format_text("1:%i is not an offered reduction", n)};
    const int depth = source.depth();
    const int out_w = reduced_size(source.width(), n), out_h = reduced_size(source.height(), n);
    util::result<gfx::image> made = gfx::image::make(out_w, out_h, depth);
    if (!made)
        return util::error{util::format_text("Can't allocate memory for map image (%i x %i)", out_w, out_h), {}};
    gfx::image out = std::move(*made);
    try {
        gfx::pixel_format f = format;
        f.depth = depth;
        const gfx::colour_rows rows(f);
        // A band of output rows per job: enough source rows that each job is worth its
        // hand-over, few enough that every core gets many.
        const int out_rows_per_job = std::max(1, 64 / n);
        const int jobs = (out_h + out_rows_per_job - 1) / out_rows_per_job;
        std::atomic<int> done{0};
        std::atomic<bool> failed{false};
        auto job = [&](int j) {
            try {
                const int oy0 = j * out_rows_per_job;
                const int oy1 = std::min(out_h, oy0 + out_rows_per_job);
                const int y0 = oy0 * n;
                const int in_rows = std::min(source.height(), oy1 * n) - y0;
                std::vector<std::uint8_t> in(static_cast<size_t>(source.width()) * 3 * static_cast<size_t>(in_rows));
                rows.to_rgb(source.sub(gfx::rect{0, y0, source.width(), in_rows}), in.data());
                const box_reducer box(source.width(), n);
                std::vector<std::uint8_t> reduced(static_cast<size_t>(out_w) * 3 * static_cast<size_t>(oy1 - oy0));
                box.reduce(in.data(), in_rows, reduced.data());
                for (int oy = oy0; oy < oy1; ++oy)
                    rows.from_rgb(reduced.data() + static_cast<size_t>(out_w) * 3 * static_cast<size_t>(oy - oy0), out_w,
                                  out.view().row(oy));
            } catch (const std::bad_alloc&) {
                failed.store(true);
            }
            done.fetch_add(1);
        };
        std::function<bool()> poll;
        if (progress)
            poll = [&] { return progress(static_cast<double>(done.load()) / jobs); };
        const bool finished = pool.run(jobs, job, poll);
        if (!finished)
            return util::cancelled_error();
        if (failed.load())
            throw std::bad_alloc();
    } catch (const std::bad_alloc&) {
        return util::out_of_memory("Can't reduce the map image");
    }
    return out;
}
