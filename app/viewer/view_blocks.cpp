#include "app/viewer/view_blocks.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <optional>

#include "app/viewer/screen_image.h"
#include "render/view_maths.h"
#include "render/render_map.h"
#include "util/parallel.h"
#include "util/text.h"

namespace {

// 1:1 pixels a piece draws at most: big enough that drawing outweighs the walk over the
// cell rows, small enough that each core's scratch rows stay under half a megabyte.
constexpr int piece_side = 256;

// What each piece is drawn on: a piece is already one job of the program's pool, its
// siblings keeping the other workers busy, so it is drawn on the worker that took it in
// bands sized for one thread. Cut for every worker instead, it would walk the cell rows
// eight times as often for nothing. No workers: it starts no thread.
util::thread_pool& within_a_piece()
{
    static util::thread_pool none(0);
    return none;
}

// Scratch pictures and rows, one set per running piece, reused across pieces.
struct scratch {
    gfx::image picture;
    std::vector<std::uint8_t> rgb, reduced;
};

class scratch_pool {
public:
    explicit scratch_pool(int depth) : depth_(depth) {}
    std::unique_ptr<scratch> take()
    {
        {
            std::lock_guard lock(mutex_);
            if (!free_.empty()) {
                auto s = std::move(free_.back());
                free_.pop_back();
                return s;
            }
        }
        auto made = gfx::image::make(piece_side, piece_side, depth_);
        if (!made)
            throw std::bad_alloc();
        auto s = std::make_unique<scratch>();
        s->picture = std::move(*made);
        return s;
    }
    void give(std::unique_ptr<scratch> s)
    {
        std::lock_guard lock(mutex_);
        free_.push_back(std::move(s));
    }

private:
    int depth_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<scratch>> free_;
};

std::uint64_t picture_bytes(int w, int h, int depth)
{
    return static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) *
           static_cast<std::uint64_t>(gfx::bytes_per_pixel(depth));
}

} // namespace

namespace {

// The blocks in `missing`, allocated and not yet drawn.
util::result<std::vector<gfx::image>> allocate_blocks(const std::vector<block_key>& missing, picture_size whole,
                                                      int depth)
{
    std::vector<gfx::image> made;
    made.reserve(missing.size());
    for (const block_key& k : missing) {
        const gfx::rect area = block_area(k, whole);
        auto block = gfx::image::make(area.w, area.h, depth);
        if (!block)
            return util::error{util::format_text("Can't allocate memory for map image (%i x %i)", area.w, area.h), {}};
        made.push_back(std::move(*block));
    }
    return made;
}

// What every piece of one draw shares: the blocks it fills and the first failure.
struct piece_job {
    const prepared_map& prepared;
    const std::vector<block_key>& missing;
    std::vector<gfx::image>& made;
    const std::optional<gfx::colour_rows>& colours;
    scratch_pool& scratches;
    render_options options;
    std::mutex failure_mutex;
    std::optional<util::error> failure;

    void fail(util::error e)
    {
        std::lock_guard lock(failure_mutex);
        if (!failure)
            failure = std::move(e);
    }

    // Draws one piece into the blocks it falls in; a failure is kept, not thrown.
    void draw(const shared_piece& sp)
    {
        const gfx::rect& source = sp.source;
        const block_piece& first = sp.outputs.front();
        if (sp.outputs.size() == 1 && missing[first.block].level == 0) {
            // 1:1: drawn straight into its block.
            const gfx::image_view part = made[first.block].view().sub(first.out);
            auto drawn = render_prepared(prepared, options, within_a_piece(), source, part);
            if (!drawn)
                fail(drawn.err());
            return;
        }
        std::unique_ptr<scratch> s = scratches.take();
        const gfx::image_view drawn_part = s->picture.view().sub(gfx::rect{0, 0, sp.source.w, sp.source.h});
        auto drawn = render_prepared(prepared, options, within_a_piece(), source, drawn_part);
        if (!drawn) {
            fail(drawn.err());
        } else {
            const size_t row = static_cast<size_t>(sp.source.w) * 3;
            s->rgb.resize(row * static_cast<size_t>(sp.source.h));
            colours->to_rgb(drawn_part, s->rgb.data());
            for (const block_piece& p : sp.outputs)
                reduce_into(*s, p);
        }
        scratches.give(std::move(s));
    }

    // The reduced part of the drawn piece that lands in one block.
    void reduce_into(scratch& s, const block_piece& p)
    {
        const size_t out_row = static_cast<size_t>(p.out.w) * 3;
        s.reduced.resize(out_row * static_cast<size_t>(p.out.h));
        reduce_piece(s.rgb.data(), p, missing[p.block].level, s.reduced.data());
        const gfx::image_view block = made[p.block].view();
        for (int y = 0; y < p.out.h; ++y)
            colours->from_rgb(s.reduced.data() + out_row * static_cast<size_t>(y), p.out.w,
                              block.at(p.out.x, p.out.y + y));
    }
};

// Draws the blocks in `missing` (none of them cached) by the pieces given, on every core,
// and puts them in the cache once all are made.
util::result<void> draw_blocks(view_block_cache& cache, const prepared_map& prepared, const view_request& r,
                               util::thread_pool& workers, const std::vector<block_key>& missing,
                               const std::vector<shared_piece>& pieces,
                               const std::function<bool(double)>& progress)
{
    return util::or_out_of_memory("Can't draw the map view", [&]() -> util::result<void> {
        const int depth = r.format.depth;
        auto made = TRY(allocate_blocks(missing, r.whole, depth));
        // The colours of reduced blocks, as the box filter takes them: at 15 and 16 bits a
        // table of every colour, made once for all pieces.
        std::optional<gfx::colour_rows> colours;
        if (std::any_of(missing.begin(), missing.end(), [](const block_key& k) { return k.level > 0; }))
            colours.emplace(r.format);
        scratch_pool scratches(depth);
        piece_job job{prepared, missing, made, colours, scratches, {}, {}, {}};
        job.options.layers = r.layers;
        std::atomic<int> done{0};
        auto run_piece = [&](int i) {
            try {
                job.draw(pieces[static_cast<size_t>(i)]);
            } catch (const std::bad_alloc&) {
                job.fail(util::out_of_memory("Can't draw the map view"));
            }
            done.fetch_add(1);
        };
        std::function<bool()> poll;
        if (progress)
            poll = [&] { return progress(static_cast<double>(done.load()) / static_cast<double>(pieces.size())); };
        // The pieces go to the pool a round at a time: a frame's blocks, asked for
        // meanwhile from another thread, then wait for one round of the overview's, not
        // for all of it.
        const int count = static_cast<int>(pieces.size());
        const int round = std::max(1, workers.size()) * 4;
        bool finished = true;
        for (int first = 0; first < count && finished; first += round) {
            const int n = std::min(round, count - first);
            finished = workers.run(n, [&](int i) { run_piece(first + i); }, poll, 20);
        }
        if (!finished)
            return util::cancelled_error();
        if (job.failure)
            return *job.failure;
        for (size_t i = 0; i < missing.size(); ++i) {
            const std::uint64_t bytes = picture_bytes(made[i].width(), made[i].height(), depth);
            cache.insert(missing[i], std::move(made[i]), bytes);
        }
        return {};
    });
}

} // namespace

util::result<void> draw_view_blocks(view_block_cache& cache, const prepared_map& prepared, const view_request& r,
                                    util::thread_pool& pool, const std::function<bool(double)>& progress)
{
    std::vector<block_key> missing;
    for (const block_key& k : blocks_in_view(r.level, r.layers, r.view, r.whole))
        if (!cache.find(k))
            missing.push_back(k);
    if (missing.empty())
        return {};
    std::vector<shared_piece> pieces;
    for (const block_piece& p : plan_pieces(missing, r.whole, std::int64_t{piece_side} * piece_side))
        pieces.push_back(shared_piece{p.source, {p}});
    return draw_blocks(cache, prepared, r, pool, missing, pieces, progress);
}

std::uint64_t overview_bytes(int first, int last, picture_size whole, int depth)
{
    std::uint64_t bytes = 0;
    for (int level = first; level <= last; ++level)
        bytes += picture_bytes(zoomed_size(whole.w, level), zoomed_size(whole.h, level), depth);
    return bytes;
}

util::result<void> draw_overview_blocks(view_block_cache& cache, const prepared_map& prepared, const view_request& r,
                                        util::thread_pool& pool, int first, int last,
                                        const std::function<bool(double)>& progress)
{
    std::vector<block_key> missing;
    for (int level = std::max(first, 1); level <= last; ++level) {
        const gfx::rect all{0, 0, zoomed_size(r.whole.w, level), zoomed_size(r.whole.h, level)};
        for (const block_key& k : blocks_in_view(level, r.layers, all, r.whole))
            if (!cache.find(k))
                missing.push_back(k);
    }
    if (missing.empty())
        return {};
    return draw_blocks(cache, prepared, r, pool, missing, plan_shared_pieces(missing, r.whole, piece_side), progress);
}

void blit_view_blocks(view_block_cache& cache, const view_request& r, BITMAP* target)
{
    for (const block_key& k : blocks_in_view(r.level, r.layers, r.view, r.whole)) {
        gfx::image* block = cache.find(k);
        if (!block)
            continue;
        const gfx::rect area = block_area(k, r.whole);
        const int x0 = std::max(area.x, r.view.x), y0 = std::max(area.y, r.view.y);
        const int x1 = std::min(area.x + area.w, r.view.x + r.view.w);
        const int y1 = std::min(area.y + area.h, r.view.y + r.view.h);
        if (x1 > x0 && y1 > y0)
            blit_image(*block, target, x0 - area.x, y0 - area.y, x0 - r.view.x, y0 - r.view.y, x1 - x0, y1 - y0);
    }
}
