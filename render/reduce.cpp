#include "render/reduce.h"

#include <atomic>
#include <cstdint>
#include <new>
#include <optional>
#include <vector>

#include "render/downscale.h"
#include "util/parallel.h"
#include "util/text.h"

util::result<gfx::image> reduce_picture(gfx::image_view source, const gfx::pixel_format& format, int n,
                                        util::workers threads, const std::function<bool(double)>& progress)
{
    if (n < 1 || n > max_reduction)
        return util::error{"Can't reduce the map image", format_text("1:%i is not an offered reduction", n)};
    const int depth = source.depth();
    const int out_w = scaled_size(source.width(), n), out_h = scaled_size(source.height(), n);
    util::result<gfx::image> made = gfx::image::make(out_w, out_h, depth);
    if (!made)
        return util::error{format_text("Can't allocate memory for map image (%i x %i)", out_w, out_h), {}};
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
                const box_downscale box(source.width(), n);
                std::vector<std::uint8_t> reduced(static_cast<size_t>(out_w) * 3 * static_cast<size_t>(oy1 - oy0));
                box.scale(in.data(), in_rows, reduced.data());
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
        std::optional<util::thread_pool> pool;
        const bool finished = threads.get(pool).run(jobs, job, poll);
        if (!finished)
            return util::cancelled_error();
        if (failed.load())
            throw std::bad_alloc();
    } catch (const std::bad_alloc&) {
        return util::error{"Can't reduce the map image", "out of memory", util::error_kind::out_of_memory};
    }
    return out;
}
