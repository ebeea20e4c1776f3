#include "render/reduce.h"

#include <allegro.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "render/downscale.h"
#include "render/rgb_rows.h"
#include "util/parallel.h"
#include "util/text.h"

namespace {

void write_row(BITMAP* out, int y, const std::uint8_t* rgb)
{
    const int depth = bitmap_color_depth(out);
    std::uint8_t* line = out->line[y];
    for (int x = 0; x < out->w; ++x, rgb += 3) {
        const int c = makecol_depth(depth, rgb[0], rgb[1], rgb[2]);
        switch (depth) {
        case 8:
            line[x] = static_cast<std::uint8_t>(c);
            break;
        case 15:
        case 16:
            reinterpret_cast<std::uint16_t*>(line)[x] = static_cast<std::uint16_t>(c);
            break;
        case 24: {
            // Allegro's own byte order for 24-bit memory bitmaps.
            const std::uint32_t v = static_cast<std::uint32_t>(c);
            std::memcpy(line + 3 * x, &v, 3);
            break;
        }
        default:
            reinterpret_cast<std::uint32_t*>(line)[x] = static_cast<std::uint32_t>(c);
        }
    }
}

} // namespace

util::result<BITMAP*> reduce_picture(BITMAP* source, int n, const RGB* palette, util::workers threads,
                                     const std::function<bool(double)>& progress)
{
    if (n < 1 || n > max_reduction)
        return util::error{"Can't reduce the map image", format_text("1:%i is not an offered reduction", n)};
    const int depth = bitmap_color_depth(source);
    const int out_w = scaled_size(source->w, n), out_h = scaled_size(source->h, n);
    BITMAP* out = create_bitmap_ex(depth, out_w, out_h);
    if (!out)
        return util::error{format_text("Can't allocate memory for map image (%i x %i)", out_w, out_h), {}};
    try {
        const rgb_rows rows(depth, palette);
        // An 8-bit colour without a colour table is found by bestfit_color, which fills
        // its own table at the first call: that call happens here, before any thread.
        makecol_depth(depth, 0, 0, 0);
        const bool memory = is_memory_bitmap(source);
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
                const int in_rows = std::min(source->h, oy1 * n) - y0;
                std::vector<std::uint8_t> in(static_cast<size_t>(source->w) * 3 * static_cast<size_t>(in_rows));
                if (memory) {
                    rows.convert(source, y0, in_rows, in.data());
                } else {
                    // Other bitmaps may live in the screen's memory: copied out first.
                    std::unique_ptr<BITMAP, void (*)(BITMAP*)> copy(create_bitmap_ex(depth, source->w, in_rows),
                                                                    destroy_bitmap);
                    if (!copy)
                        throw std::bad_alloc();
                    blit(source, copy.get(), 0, y0, 0, 0, source->w, in_rows);
                    rows.convert(copy.get(), 0, in_rows, in.data());
                }
                const box_downscale box(source->w, n);
                std::vector<std::uint8_t> reduced(static_cast<size_t>(out_w) * 3 * static_cast<size_t>(oy1 - oy0));
                box.scale(in.data(), in_rows, reduced.data());
                for (int oy = oy0; oy < oy1; ++oy)
                    write_row(out, oy, reduced.data() + static_cast<size_t>(out_w) * 3 * static_cast<size_t>(oy - oy0));
            } catch (const std::bad_alloc&) {
                failed.store(true);
            }
            done.fetch_add(1);
        };
        std::function<bool()> poll;
        if (progress)
            poll = [&] { return progress(static_cast<double>(done.load()) / jobs); };
        // Other bitmaps are read on this thread alone.
        std::optional<util::thread_pool> pool;
        const bool finished = (memory ? threads.get(pool) : pool.emplace(0)).run(jobs, job, poll);
        if (!finished) {
            destroy_bitmap(out);
            return util::error{"Cancelled", {}};
        }
        if (failed.load())
            throw std::bad_alloc();
    } catch (const std::bad_alloc&) {
        destroy_bitmap(out);
        return util::error{"Can't reduce the map image", "out of memory"};
    }
    return out;
}
