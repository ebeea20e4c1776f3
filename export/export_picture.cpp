#include "export/export_picture.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "codec/bmp_writer.h"
#include "codec/png_stream.h"
#include "render/reduce.h"
#include "gfx/tile_set.h"
#include "util/parallel.h"

namespace {

std::string lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Where finished bands go: BMP rows bottom-up, or PNG rows top-down.
class band_sink {
public:
    virtual ~band_sink() = default;
    // The band's first rows rows are the next ones of the picture. The sink may go on
    // reading the band after take returns, until wait(slot) does.
    virtual util::result<void> take(gfx::image_view band, int rows, int slot) = 0;
    // Waits until the sink is done with the band last taken for slot.
    virtual void wait(int /*slot*/) {}
    virtual util::result<void> finish() = 0;
};

// Conversion jobs still to run, by band slot. A mutex and a condition variable, not
// std::atomic::wait: libstdc++ 12 builds that on a waiter pool where the system has no
// futex (mingw-w64's threads), and the Windows build then lost the last wake-up now and
// then, leaving the export waiting for jobs long done.
class pending_jobs {
public:
    void add(int slot, int n)
    {
        std::lock_guard lock(mutex_);
        left_[slot] += n;
    }
    void one_done(int slot)
    {
        std::lock_guard lock(mutex_);
        if (--left_[slot] == 0)
            none_left_.notify_all();
    }
    void wait(int slot)
    {
        std::unique_lock lock(mutex_);
        none_left_.wait(lock, [&] { return left_[slot] == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable none_left_;
    int left_[2] = {0, 0};
};

// Whether rows of that format are packed R, G, B already, as the reduced bands are drawn.
bool packed_rgb(const gfx::pixel_format& f)
{
    return f.depth == 24 && f.layout.r24 == 0 && f.layout.g24 == 8 && f.layout.b24 == 16;
}

// rows rows of band from row y reduced into out: straight from the band when its rows
// are packed R, G, B, else converted first into rows of the thread's own.
void reduce_rows(const gfx::colour_rows& converter, bool packed, gfx::image_view band, int y, int rows, int reduction,
                 std::uint8_t* out)
{
    const int width = band.width();
    if (packed && band.stride() == static_cast<std::ptrdiff_t>(width) * 3) {
        box_reducer(width, reduction).reduce(band.row(y), rows, out);
        return;
    }
    thread_local std::vector<std::uint8_t> rgb_in;
    rgb_in.resize(static_cast<std::size_t>(width) * 3 * static_cast<std::size_t>(rows));
    converter.to_rgb(band.sub(gfx::rect{0, y, width, rows}), rgb_in.data());
    box_reducer(width, reduction).reduce(rgb_in.data(), rows, out);
}

// Bands into the BMP writer's chunks: at full size each row converted to the file's
// layout, reduced ones box-reduced and put in blue-green-red order.
class bmp_sink : public band_sink {
public:
    // band_rows: the rows of the longest band taken.
    bmp_sink(bmp_writer& writer, int width, const gfx::pixel_format& format, int reduction, int band_rows,
             util::thread_pool& pool)
        : writer_(writer), width_(width), reduction_(reduction), pool_(pool), out_w_(reduced_size(width, reduction)),
          per_chunk_(chunk_rows(band_rows, reduction, writer.row_bytes())), converter_(format),
          packed_(packed_rgb(format))
    {
    }

    util::result<void> take(gfx::image_view band, int rows, int slot) override
    {
        if (reduction_ == 1)
            return take_full(band, rows, slot);
        // Reduced: the whole band is one chunk, a block row a job on every core.
        const int out_rows = reduced_size(rows, reduction_);
        util::result<bmp_band> got = writer_.next(out_rows);
        if (!got)
            return got.err();
        bmp_band chunk = *got;
        const bmp_band_return unless_written{writer_, chunk};
        pool_.run(out_rows, [&](int block) {
            thread_local std::vector<std::uint8_t> rgb_out;
            rgb_out.resize(static_cast<std::size_t>(out_w_) * 3);
            const int y = block * reduction_;
            reduce_rows(converter_, packed_, band, y, std::min(reduction_, rows - y), reduction_, rgb_out.data());
            const std::uint8_t* src = rgb_out.data();
            unsigned char* dst = chunk.row(block);
            for (int x = 0; x < out_w_; ++x, src += 3, dst += 3) {
                dst[0] = src[2];
                dst[1] = src[1];
                dst[2] = src[0];
            }
        });
        writer_.write(chunk);
        return {};
    }

    void wait(int slot) override { pending_.wait(slot); }

    util::result<void> finish() override
    {
        wait(0);
        wait(1);
        return writer_.finish();
    }

    // A band's chunks and two more, at least six: taking a band then waits only for the
    // band before, whose conversion was queued before this band's drawing and so is over
    // or nearly, and the drawing of the next band starts at once instead of after the
    // conversion of this one.
    static std::size_t chunks_in_flight(int width, int depth, int band_rows, int reduction)
    {
        const int per_chunk = chunk_rows(band_rows, reduction, bmp_row_bytes(reduced_size(width, reduction), depth));
        const int per_band = reduction == 1 ? (band_rows + per_chunk - 1) / per_chunk : 1;
        return std::max<std::size_t>(6, static_cast<std::size_t>(per_band) + 2);
    }

private:
    // BMP rows run bottom to top: the band's last row comes first, in chunks of a few
    // megabytes, each converted on every core (one thread would take three times as long
    // as the write of the largest map).
    util::result<void> take_full(gfx::image_view band, int rows, int slot)
    {
        // A quarter of a chunk a job: the jobs fill the gaps of the next band's drawing,
        // so a few large ones serve, and each costs the posting thread a wake-up.
        const int rows_a_job = std::max(1, (per_chunk_ + 3) / 4);
        for (int done = 0; done < rows;) {
            // Waits while the writer is a whole ring behind.
            util::result<bmp_band> got = writer_.next(std::min(per_chunk_, rows - done));
            if (!got)
                return got.err();
            bmp_band chunk = *got;
            const int n = chunk.rows();
            const int top = rows - done - n; // the chunk's top row in the band
            // Converted on the pool while the next band is drawn, so that no core waits
            // for the last job of a band; the chunk's last job hands it to the writer.
            const int jobs = (n + rows_a_job - 1) / rows_a_job;
            auto left = std::make_shared<std::atomic<int>>(jobs);
            pending_.add(slot, jobs);
            for (int job = 0; job < jobs; ++job)
                pool_.post([this, band, top, n, job, rows_a_job, chunk, left, slot]() mutable {
                    for (int r = job * rows_a_job; r < std::min(n, (job + 1) * rows_a_job); ++r)
                        converter_.to_bmp(band.row(top + r), width_, chunk.row(r));
                    if (left->fetch_sub(1) == 1)
                        writer_.write(chunk);
                    pending_.one_done(slot);
                });
            done += n;
        }
        return {};
    }

    bmp_writer& writer_;
    int width_, reduction_;
    util::thread_pool& pool_;
    int out_w_;
    int per_chunk_; // output rows a chunk holds at most
    gfx::colour_rows converter_;
    bool packed_;
    pending_jobs pending_;

    // At full size a band is cut into equal chunks of about 4 MiB; a reduced band is one.
    static int chunk_rows(int band_rows, int reduction, std::size_t stride)
    {
        if (reduction != 1)
            return reduced_size(band_rows, reduction);
        const int most = static_cast<int>(std::max<std::size_t>(1, (4u << 20) / stride));
        const int chunks = (band_rows + most - 1) / most;
        return (band_rows + chunks - 1) / chunks;
    }
};

// Rows top-down as packed R,G,B, reduced when scaling, handed on: to the PNG stream, or
// to a caller that keeps them in memory.
class rgb_sink : public band_sink {
public:
    using finish_fn = std::function<util::result<void>()>;

    rgb_sink(rgb_rows_fn rows, finish_fn done, int width, const gfx::pixel_format& format, int reduction,
             util::thread_pool& pool)
        : rows_(std::move(rows)), done_(std::move(done)), width_(width), reduction_(reduction),
          out_w_(reduced_size(width, reduction)), rgb_(format), packed_(packed_rgb(format)), pool_(pool)
    {
    }

    util::result<void> take(gfx::image_view band, int rows, int /*slot*/) override
    {
        const bool packed = packed_ && band.stride() == static_cast<std::ptrdiff_t>(width_) * 3;
        // Rows already packed R, G, B go on as they are.
        if (packed && reduction_ == 1)
            return rows_(band.row(0), rows);
        // A few rows a job (whole blocks when reducing), converted and reduced on every core
        // into the band's packed rows, which the stream then copies into its own bands.
        const int per_job = std::max(reduction_, 16);
        const int jobs = (rows + per_job - 1) / per_job;
        const std::size_t out_stride = static_cast<std::size_t>(out_w_) * 3;
        rgb_out_.resize(out_stride * static_cast<std::size_t>(reduced_size(rows, reduction_)));
        pool_.run(jobs, [&](int job) {
            const int y = job * per_job;
            const int n = std::min(per_job, rows - y);
            std::uint8_t* to = rgb_out_.data() + out_stride * static_cast<std::size_t>(y / reduction_);
            if (reduction_ == 1)
                rgb_.to_rgb(band.sub(gfx::rect{0, y, width_, n}), to);
            else
                reduce_rows(rgb_, packed, band, y, n, reduction_, to);
        });
        return rows_(rgb_out_.data(), reduced_size(rows, reduction_));
    }

    util::result<void> finish() override { return done_ ? done_() : util::result<void>(); }

private:
    rgb_rows_fn rows_;
    finish_fn done_;
    int width_, reduction_, out_w_;
    gfx::colour_rows rgb_;
    bool packed_;
    util::thread_pool& pool_;
    std::vector<std::uint8_t> rgb_out_;
};

} // namespace

util::result<picture_format> format_by_name(const std::string& name)
{
    const std::string n = lower(name);
    if (n == "bmp")
        return picture_format::bmp;
    if (n == "png")
        return picture_format::png;
    return util::error{"Unknown picture format: " + name, "the formats are bmp and png"};
}

util::result<picture_format> format_for_extension(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return util::error{"Can't tell the picture format of " + path,
                           "name it .bmp or .png (or give --format for standard output)"};
    util::result<picture_format> f = format_by_name(path.substr(dot + 1));
    if (!f)
        return util::error{"Can't write " + path + ": unknown extension " + path.substr(dot),
                           "the formats are .bmp and .png"};
    return f;
}

int export_band_rows(int width, int depth, int reduction, std::uint64_t band_bytes)
{
    const std::uint64_t row = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>((depth + 7) / 8);
    const std::uint64_t rows = std::max<std::uint64_t>(1, band_bytes / std::max<std::uint64_t>(row, 1));
    const std::uint64_t blocks = std::max<std::uint64_t>(1, rows / static_cast<std::uint64_t>(reduction));
    return static_cast<int>(std::min<std::uint64_t>(blocks * static_cast<std::uint64_t>(reduction), 1 << 20));
}

namespace {

util::result<void> check_size(int width, int height, const export_options& options)
{
    if (width <= 0 || height <= 0)
        return util::output_error("Can't write the picture", "it has no pixels");
    if (!offered_reduction(options.reduction))
        return util::output_error("Can't write the picture", "the scale must be 1/1, 1/2, 1/4, 1/8, 1/16 or 1/32");
    return {};
}

// Draws the picture band by band into two band pictures in turn while sink takes the other.
util::result<void> run_bands(const band_source& source, int width, int height, const export_options& options,
                             band_sink& sink, bool bottom_up)
{
    const int depth = options.pixels.depth;
    const int band_rows = std::min(export_band_rows(width, depth, options.reduction, options.band_bytes), height);
    const int bands = (height + band_rows - 1) / band_rows;
    // Two band pictures: the sink may still convert one while the source draws into the
    // other, so that the pool always has work queued.
    util::result<gfx::image> slots[2] = {gfx::image::make(width, band_rows, depth),
                                         gfx::image::make(width, band_rows, depth)};
    if (!slots[0] || !slots[1])
        return util::output_error("Can't write the picture", "out of memory for its bands");
    // Whatever way this ends, the sink is done with both before they go.
    struct done_with_slots {
        band_sink& sink;
        ~done_with_slots()
        {
            sink.wait(0);
            sink.wait(1);
        }
    } done_with{sink};

    for (int i = 0; i < bands; ++i) {
        const int band = bottom_up ? bands - 1 - i : i;
        const int y = band * band_rows;
        const int rows = std::min(band_rows, height - y);
        const int slot = i % 2;
        sink.wait(slot);
        // The last band may be shorter: a view of the rows it has.
        const gfx::image_view band_view = slots[slot]->view().sub(gfx::rect{0, 0, width, rows});
        util::result<void> drawn = source(y, band_view);
        if (!drawn)
            return drawn;
        if (options.progress && !options.progress(static_cast<double>(i + 1) / bands))
            return util::cancelled_error();
        if (util::result<void> taken = sink.take(band_view, rows, slot); !taken)
            return taken;
    }
    return sink.finish();
}

util::result<void> export_bands(const band_source& source, int width, int height, const export_options& options,
                                util::thread_pool& pool, FILE* out)
{
    if (util::result<void> ok = check_size(width, height, options); !ok)
        return ok;
    const int reduction = options.reduction;
    const int out_w = reduced_size(width, reduction);
    const int out_h = reduced_size(height, reduction);

    // The writer outlasts the sink, whose jobs write into its chunks.
    std::unique_ptr<bmp_writer> bmp;
    std::unique_ptr<band_sink> sink;
    const bool bottom_up = options.format == picture_format::bmp;
    if (options.format == picture_format::bmp) {
        const int band_rows =
            std::min(export_band_rows(width, options.pixels.depth, reduction, options.band_bytes), height);
        // Reduced 8-bit pictures are means of colours, so 24-bit.
        const int depth = options.pixels.depth == 8 && reduction == 1 ? 8 : 24;
        bmp = TRY(bmp_writer::start(out, out_w, out_h, depth, options.pixels.colours.get(),
                                    bmp_sink::chunks_in_flight(width, depth, band_rows, reduction)));
        sink = std::make_unique<bmp_sink>(*bmp, width, options.pixels, reduction, band_rows, pool);
    } else {
        png_stream_options png;
        png.level = options.png_level;
        png.memory = 24ull << 20;
        std::shared_ptr<png_stream> shared = TRY(png_stream::start(out, out_w, out_h, pool, png));
        sink = std::make_unique<rgb_sink>(
            [shared](const std::uint8_t* rows, int n) { return shared->write_rows(rows, n); },
            [shared] { return shared->finish(); }, width, options.pixels, reduction, pool);
    }
    return run_bands(source, width, height, options, *sink, bottom_up);
}

// Calls run with the map's rectangle r as a band source and the options its bands are
// exported with: one pool for the drawing and the writing, the map resolved once. The
// bands are drawn as packed R, G, B, the rows the reduction reads, so that no pass
// converts them first.
util::result<void> with_map_source(const map_data& map, tile_set& tiles, const render_options& render, gfx::rect r,
                                   const export_options& options, util::thread_pool& pool,
                                   const std::function<util::result<void>(const band_source&, const export_options&)>& run)
{
    const gfx::pixel_format rgb{24, gfx::colour_layout{}, nullptr};
    const int rows = export_band_rows(r.w, rgb.depth, options.reduction, options.band_bytes);
    const int bands = std::max(1, (r.h + rows - 1) / rows);
    int band_index = 0;
    render_options band_render = render;
    band_render.layout = drawn_layout::rgb;
    band_render.progress = [&](double within) {
        return !options.progress || options.progress((band_index + within) / bands);
    };
    export_options o = options;
    o.pixels = rgb;
    o.progress = [&](double) {
        ++band_index;
        return true;
    };
    // Resolved once: the map's every cell, looked up for each band, would cost as much as
    // drawing a band.
    const prepared_map prepared = TRY(prepare_map(map, tiles, band_render, pool));
    return run(
        [&](int y, gfx::image_view band) {
            return render_prepared(prepared, band_render, pool, gfx::rect{r.x, r.y + y, r.w, band.height()}, band);
        },
        o);
}

// The map's rectangle drawn band by band straight into the memory its rows are written
// from, in the layout they have there, so that no pass converts them: place(y, rows)
// gives the view band [y, y + rows) is drawn into, taken(rows) hands it on. BMP bands go
// bottom first.
util::result<void> draw_in_place(const map_data& map, tile_set& tiles, const render_options& render, gfx::rect r,
                                 const export_options& options, util::thread_pool& pool, drawn_layout layout,
                                 bool bottom_up,
                                 const std::function<util::result<gfx::image_view>(int y, int rows)>& place,
                                 const std::function<util::result<void>(int rows)>& taken)
{
    const int depth = drawn_depth(layout, tiles.options().format.depth);
    // Bands of about 2 MiB a thread, 4 MiB at least, as the options allow at most: small
    // enough that a band drawn is still in the caches when it is written, and that the
    // memory it is drawn into is few pages to fault in; large enough that every thread
    // has blocks of it to draw. The largest map on one thread: 58 ms in bands of 4 MiB,
    // 85 to 100 ms in bands of 16.
    const std::uint64_t band_bytes =
        std::min(options.band_bytes, std::max<std::uint64_t>(4ull << 20, static_cast<std::uint64_t>(pool.size()) << 21));
    const int band_rows = std::min(export_band_rows(r.w, depth, 1, band_bytes), r.h);
    const int bands = (r.h + band_rows - 1) / band_rows;
    int band_index = 0;
    render_options band_render = render;
    band_render.layout = layout;
    band_render.progress = [&](double within) {
        return !options.progress || options.progress((band_index + within) / bands);
    };
    const prepared_map prepared = TRY(prepare_map(map, tiles, band_render, pool));
    for (; band_index < bands; ++band_index) {
        const int band = bottom_up ? bands - 1 - band_index : band_index;
        const int y = band * band_rows;
        const int rows = std::min(band_rows, r.h - y);
        const gfx::image_view view = TRY(place(y, rows));
        if (util::result<void> drawn =
                render_prepared(prepared, band_render, pool, gfx::rect{r.x, r.y + y, r.w, rows}, view);
            !drawn)
            return drawn;
        if (options.progress && !options.progress(static_cast<double>(band_index + 1) / bands))
            return util::cancelled_error();
        if (util::result<void> done = taken(rows); !done)
            return done;
    }
    return {};
}

// A full-size BMP: each band drawn straight into a chunk of the file, its bottom row
// first, and written while the next is drawn.
util::result<void> export_bmp_in_place(const map_data& map, tile_set& tiles, const render_options& render, gfx::rect r,
                                       const export_options& options, util::thread_pool& pool, FILE* out)
{
    const gfx::pixel_format& format = tiles.options().format;
    const int depth = drawn_depth(drawn_layout::bmp, format.depth);
    // Three chunks: one drawn, one written, one to spare for the writer's lag.
    std::unique_ptr<bmp_writer> writer = TRY(bmp_writer::start(out, r.w, r.h, depth, format.colours.get(), 3));
    bmp_band current;
    const bmp_band_return unless_written{*writer, current};
    auto place = [&](int, int rows) -> util::result<gfx::image_view> {
        current = TRY(writer->next(rows));
        return current.view(r.w, depth);
    };
    auto taken = [&](int) -> util::result<void> {
        writer->write(current);
        return {};
    };
    TRY(draw_in_place(map, tiles, render, r, options, pool, drawn_layout::bmp, true, place, taken));
    return writer->finish();
}

// Full-size R, G, B rows, drawn straight into the rows handed on.
util::result<void> export_rgb_in_place(const map_data& map, tile_set& tiles, const render_options& render, gfx::rect r,
                                       const export_options& options, util::thread_pool& pool, const rgb_rows_fn& rows)
{
    const std::size_t stride = static_cast<std::size_t>(r.w) * 3;
    std::vector<std::uint8_t> band;
    auto place = [&](int, int n) -> util::result<gfx::image_view> {
        band.resize(stride * static_cast<std::size_t>(n));
        return gfx::image_view(band.data(), r.w, n, 24, static_cast<std::ptrdiff_t>(stride));
    };
    auto taken = [&](int n) { return rows(band.data(), n); };
    return draw_in_place(map, tiles, render, r, options, pool, drawn_layout::rgb, false, place, taken);
}

util::result<void> export_png_in_place(const map_data& map, tile_set& tiles, const render_options& render, gfx::rect r,
                                       const export_options& options, util::thread_pool& pool, FILE* out)
{
    png_stream_options png;
    png.level = options.png_level;
    png.memory = 24ull << 20;
    const std::unique_ptr<png_stream> stream = TRY(png_stream::start(out, r.w, r.h, pool, png));
    png_stream& s = *stream;
    util::result<void> drawn = export_rgb_in_place(
        map, tiles, render, r, options, pool, [&](const std::uint8_t* rows, int n) { return s.write_rows(rows, n); });
    if (!drawn)
        return drawn;
    return s.finish();
}

} // namespace

util::result<void> export_picture(const band_source& source, int width, int height, const export_options& options,
                                  util::thread_pool& pool, FILE* out)
{
    // Memory runs out on any thread, the pool's and the writer's too: each hands the
    // exception back here.
    try {
        return export_bands(source, width, height, options, pool, out);
    } catch (const std::bad_alloc&) {
        return util::output_error("Can't write the picture", "out of memory");
    }
}

util::result<void> export_map(const map_data& map, tile_set& tiles, const render_options& render, gfx::rect r,
                              const export_options& options, util::thread_pool& pool, FILE* out)
{
    if (options.reduction == 1) {
        if (util::result<void> ok = check_size(r.w, r.h, options); !ok)
            return ok;
        try {
            if (options.format == picture_format::bmp)
                return export_bmp_in_place(map, tiles, render, r, options, pool, out);
            return export_png_in_place(map, tiles, render, r, options, pool, out);
        } catch (const std::bad_alloc&) {
            return util::output_error("Can't write the picture", "out of memory");
        }
    }
    return with_map_source(map, tiles, render, r, options, pool,
                           [&](const band_source& source, const export_options& o) {
                               return export_picture(source, r.w, r.h, o, pool, out);
                           });
}

util::result<void> export_map_rows(const map_data& map, tile_set& tiles, const render_options& render, gfx::rect r,
                                   const export_options& options, util::thread_pool& pool, const rgb_rows_fn& rows)
{
    if (util::result<void> ok = check_size(r.w, r.h, options); !ok)
        return ok;
    try {
        if (options.reduction == 1)
            return export_rgb_in_place(map, tiles, render, r, options, pool, rows);
        return with_map_source(map, tiles, render, r, options, pool,
                               [&](const band_source& source, const export_options& o) {
                                   rgb_sink sink(rows, {}, r.w, o.pixels, o.reduction, pool);
                                   return run_bands(source, r.w, r.h, o, sink, false);
                               });
    } catch (const std::bad_alloc&) {
        return util::output_error("Can't write the picture", "out of memory");
    }
}

util::result<void> export_image(gfx::image_view picture, const export_options& options, util::thread_pool& pool,
                                FILE* out)
{
    export_options o = options;
    o.pixels.depth = picture.depth();
    return export_picture(
        [&](int y, gfx::image_view band) {
            gfx::copy_pixels(picture.sub(gfx::rect{0, y, band.width(), band.height()}), band);
            return util::result<void>();
        },
        picture.width(), picture.height(), o, pool, out);
}
