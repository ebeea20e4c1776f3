#include "export/export_picture.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "codec/bmp_writer.h"
#include "render/reduce.h"
#include "codec/png_stream.h"
#include "gfx/tile_set.h"
#include "util/huge_pages.h"
#include "util/ordered_writer.h"
#include "util/parallel.h"
#include "util/platform.h"

namespace {

std::string lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

util::error write_error(int error)
{
    return util::output_error("Can't write the picture", error ? std::strerror(error) : "the write failed");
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

// A chunk of the file: bytes left as they are when it grows, since every byte of it is
// written before it goes out (a vector would zero them first, on the thread that asks).
struct chunk {
    std::unique_ptr<unsigned char[]> bytes;
    std::size_t capacity = 0, size = 0;

    unsigned char* data() { return bytes.get(); }
    void prepare(std::size_t n)
    {
        if (n > capacity) {
            bytes.reset(new unsigned char[n]);
            capacity = n;
            // Written once through: in 2 MiB pages it takes a fault per 512 small ones.
            util::advise_huge_pages(bytes.get(), n);
        }
        size = n;
    }
};

// Chunks of the file written in order on the ordered writer's thread, so that converting
// the next rows overlaps the write of the last ones (both are bound by memory bandwidth).
// A ring of them, each reused once its write is done.
class chunk_writer {
public:
    chunk_writer(FILE* out, std::size_t in_flight) : out_(out), buffers_(in_flight), writer_(in_flight) {}

    // A buffer to fill and its index, once one is free; an error after a failed write.
    util::result<std::pair<std::uint64_t, chunk*>> get()
    {
        const std::uint64_t index = TRY(writer_.reserve());
        return std::pair{index, &buffers_[index % buffers_.size()]};
    }

    // The buffer of that index, written after those before it (or not, when write is false).
    void put(std::uint64_t index, bool write = true)
    {
        if (!write) {
            writer_.put(index, {});
            return;
        }
        writer_.put(index, [this, b = &buffers_[index % buffers_.size()]]() -> util::result<void> {
            errno = 0;
            if (std::fwrite(b->data(), 1, b->size, out_) != b->size || !start_writeback())
                return write_error(errno);
            return {};
        });
    }

    util::result<void> finish() { return writer_.finish(); }

private:
    // Hands what was written so far to the disk now, without waiting for it, so that the
    // disk works while the next bands are drawn and the closing fsync finds little left.
    // Only a regular file can; for anything else the call fails and changes nothing.
    bool start_writeback()
    {
        if (std::fflush(out_) != 0)
            return false;
        util::platform::start_writeback(out_, written_);
        errno = 0;
        return true;
    }

    FILE* out_;
    uint64_t written_ = 0; // on the writer's thread only
    std::vector<chunk> buffers_;
    util::ordered_writer writer_; // last: it stops before the buffers go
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

class bmp_sink : public band_sink {
public:
    // band_rows: the rows of the longest band taken.
    bmp_sink(FILE* out, int width, const gfx::pixel_format& format, int reduction, int band_rows,
             util::thread_pool& pool)
        : out_(out), width_(width), reduction_(reduction), pool_(pool), out_w_(reduced_size(width, reduction)),
          bmp_depth_(format.depth == 8 && reduction == 1 ? 8 : 24), stride_(bmp_row_bytes(out_w_, bmp_depth_)),
          per_chunk_(chunk_rows(band_rows, reduction, stride_)), converter_(format),
          writer_(out, chunks_in_flight(band_rows, reduction, per_chunk_))
    {
    }

    util::result<void> take(gfx::image_view band, int rows, int slot) override
    {
        if (reduction_ == 1) {
            // BMP rows run bottom to top: the band's last row comes first, in chunks of
            // a few megabytes, each converted on every core (one thread would take three
            // times as long as the write of the largest map).
            // A quarter of a chunk a job: the jobs fill the gaps of the next band's drawing,
            // so a few large ones serve, and each costs the posting thread a wake-up.
            const int rows_a_job = std::max(1, (per_chunk_ + 3) / 4);
            // The converter writes the pixels only; the padding is zeroed here.
            const std::size_t used = static_cast<std::size_t>(width_) * (bmp_depth_ == 8 ? 1 : 3);
            for (int done = 0; done < rows;) {
                // Waits while the writer is a whole ring behind.
                auto got = writer_.get();
                if (!got)
                    return writer_.finish();
                auto [index, chunk] = *got;
                const int n = std::min(per_chunk_, rows - done);
                chunk->prepare(stride_ * static_cast<std::size_t>(n));
                // Converted on the pool while the next band is drawn, so that no core waits
                // for the last job of a band; the chunk's last job hands it to the writer.
                const int jobs = (n + rows_a_job - 1) / rows_a_job;
                auto left = std::make_shared<std::atomic<int>>(jobs);
                pending_.add(slot, jobs);
                for (int job = 0; job < jobs; ++job)
                    pool_.post([this, band, rows, done, n, job, rows_a_job, used, index = index, chunk = chunk, left,
                                slot] {
                        for (int r = job * rows_a_job; r < std::min(n, (job + 1) * rows_a_job); ++r) {
                            unsigned char* row = chunk->data() + stride_ * static_cast<std::size_t>(r);
                            converter_.to_bmp(band.row(rows - 1 - done - r), width_, row);
                            std::memset(row + used, 0, stride_ - used);
                        }
                        if (left->fetch_sub(1) == 1)
                            writer_.put(index);
                        pending_.one_done(slot);
                    });
                done += n;
            }
            return {};
        }
        // Reduced: block rows at a time from the top of the band; BMP order puts each
        // block's output row at the bottom of what is left.
        const int out_rows = reduced_size(rows, reduction_);
        auto got = writer_.get();
        if (!got)
            return writer_.finish();
        auto [index, chunk] = *got;
        chunk->prepare(stride_ * static_cast<std::size_t>(out_rows));
        const std::size_t used = static_cast<std::size_t>(out_w_) * 3;
        // A block row a job, on every core, each with rows and sums of its own.
        pool_.run(out_rows, [&, chunk = chunk](int block) {
            thread_local std::vector<std::uint8_t> rgb_in, rgb_out;
            rgb_in.resize(static_cast<std::size_t>(width_) * 3 * static_cast<std::size_t>(reduction_));
            rgb_out.resize(static_cast<std::size_t>(out_w_) * 3);
            const int y = block * reduction_;
            const int n = std::min(reduction_, rows - y);
            converter_.to_rgb(band.sub(gfx::rect{0, y, width_, n}), rgb_in.data());
            box_reducer(width_, reduction_).reduce(rgb_in.data(), n, rgb_out.data());
            const std::uint8_t* src = rgb_out.data();
            unsigned char* const row = chunk->data() + stride_ * static_cast<std::size_t>(out_rows - 1 - block);
            unsigned char* dst = row;
            for (int x = 0; x < out_w_; ++x, src += 3, dst += 3) {
                dst[0] = src[2];
                dst[1] = src[1];
                dst[2] = src[0];
            }
            std::memset(row + used, 0, stride_ - used);
        });
        writer_.put(index);
        return {};
    }

    void wait(int slot) override { pending_.wait(slot); }

    util::result<void> finish() override
    {
        wait(0);
        wait(1);
        util::result<void> written = writer_.finish();
        if (!written)
            return written;
        errno = 0;
        if (std::fflush(out_) != 0)
            return write_error(errno);
        return {};
    }

    int bmp_depth() const { return bmp_depth_; }
    int out_width() const { return out_w_; }

private:
    FILE* out_;
    int width_, reduction_;
    util::thread_pool& pool_;
    int out_w_, bmp_depth_;
    std::size_t stride_;
    int per_chunk_; // output rows a chunk holds at most
    gfx::colour_rows converter_;
    pending_jobs pending_;
    chunk_writer writer_; // last: its thread stops before the rest goes

    // At full size a band is cut into equal chunks of about 4 MiB; a reduced band is one.
    static int chunk_rows(int band_rows, int reduction, std::size_t stride)
    {
        if (reduction != 1)
            return reduced_size(band_rows, reduction);
        const int most = static_cast<int>(std::max<std::size_t>(1, (4u << 20) / stride));
        const int chunks = (band_rows + most - 1) / most;
        return (band_rows + chunks - 1) / chunks;
    }
    // A band's chunks and two more, at least six: taking a band then waits only for the
    // band before, whose conversion was queued before this band's drawing and so is over
    // or nearly, and the drawing of the next band starts at once instead of after the
    // conversion of this one.
    static std::size_t chunks_in_flight(int band_rows, int reduction, int per_chunk)
    {
        const int per_band = reduction == 1 ? (band_rows + per_chunk - 1) / per_chunk : 1;
        return std::max<std::size_t>(6, static_cast<std::size_t>(per_band) + 2);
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
          out_w_(reduced_size(width, reduction)), rgb_(format), pool_(pool)
    {
    }

    util::result<void> take(gfx::image_view band, int rows, int /*slot*/) override
    {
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
            const gfx::image_view rows_in = band.sub(gfx::rect{0, y, width_, n});
            if (reduction_ == 1) {
                rgb_.to_rgb(rows_in, to);
                return;
            }
            thread_local std::vector<std::uint8_t> rgb_in;
            rgb_in.resize(static_cast<std::size_t>(width_) * 3 * static_cast<std::size_t>(n));
            rgb_.to_rgb(rows_in, rgb_in.data());
            box_reducer(width_, reduction_).reduce(rgb_in.data(), n, to);
        });
        return rows_(rgb_out_.data(), reduced_size(rows, reduction_));
    }

    util::result<void> finish() override { return done_ ? done_() : util::result<void>(); }

private:
    rgb_rows_fn rows_;
    finish_fn done_;
    int width_, reduction_, out_w_;
    gfx::colour_rows rgb_;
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

    std::unique_ptr<band_sink> sink;
    const bool bottom_up = options.format == picture_format::bmp;
    if (options.format == picture_format::bmp) {
        const int band_rows =
            std::min(export_band_rows(width, options.pixels.depth, reduction, options.band_bytes), height);
        auto bmp = std::make_unique<bmp_sink>(out, width, options.pixels, reduction, band_rows, pool);
        const std::vector<unsigned char> header = bmp_header(out_w, out_h, bmp->bmp_depth(), options.pixels.colours.get());
        if (header.empty())
            return util::output_error("Can't write the picture", "it is too large for a BMP file");
        errno = 0;
        if (std::fwrite(header.data(), 1, header.size(), out) != header.size())
            return write_error(errno);
        sink = std::move(bmp);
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
// exported with: one pool for the drawing and the writing, the map resolved once.
util::result<void> with_map_source(const map_data& map, tile_set& tiles, const render_options& render, gfx::rect r,
                                   const export_options& options, util::thread_pool& pool,
                                   const std::function<util::result<void>(const band_source&, const export_options&)>& run)
{
    const int rows = export_band_rows(r.w, tiles.options().format.depth, options.reduction, options.band_bytes);
    const int bands = std::max(1, (r.h + rows - 1) / rows);
    int band_index = 0;
    render_options band_render = render;
    band_render.progress = [&](double within) {
        return !options.progress || options.progress((band_index + within) / bands);
    };
    export_options o = options;
    o.pixels = tiles.options().format;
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

// A full-size BMP: each band drawn into a chunk of the file, bottom row first (a view
// running up the chunk), its padding zeroed, and written while the next is drawn.
util::result<void> export_bmp_in_place(const map_data& map, tile_set& tiles, const render_options& render, gfx::rect r,
                                       const export_options& options, util::thread_pool& pool, FILE* out)
{
    const gfx::pixel_format& format = tiles.options().format;
    const int depth = drawn_depth(drawn_layout::bmp, format.depth);
    const std::vector<unsigned char> header = bmp_header(r.w, r.h, depth, format.colours.get());
    if (header.empty())
        return util::output_error("Can't write the picture", "it is too large for a BMP file");
    errno = 0;
    if (std::fwrite(header.data(), 1, header.size(), out) != header.size())
        return write_error(errno);
    const std::size_t stride = bmp_row_bytes(r.w, depth);
    const std::size_t used = static_cast<std::size_t>(r.w) * static_cast<std::size_t>(gfx::bytes_per_pixel(depth));
    // Three chunks: one drawn, one written, one to spare for the writer's lag.
    chunk_writer writer(out, 3);
    std::uint64_t index = 0;
    chunk* current = nullptr;
    bool held = false; // a chunk reserved and not yet handed back
    auto place = [&](int, int rows) -> util::result<gfx::image_view> {
        auto got = writer.get();
        if (!got) {
            util::result<void> failed = writer.finish();
            return failed ? util::output_error("Can't write the picture", "the write failed") : failed.err();
        }
        index = got->first;
        current = got->second;
        held = true;
        current->prepare(stride * static_cast<std::size_t>(rows));
        uint8_t* last_row = current->data() + stride * static_cast<std::size_t>(rows - 1);
        return gfx::image_view(last_row, r.w, rows, depth, -static_cast<std::ptrdiff_t>(stride));
    };
    auto taken = [&](int rows) -> util::result<void> {
        for (int y = 0; y < rows; ++y)
            std::memset(current->data() + stride * static_cast<std::size_t>(y) + used, 0, stride - used);
        writer.put(index);
        held = false;
        return {};
    };
    util::result<void> drawn =
        draw_in_place(map, tiles, render, r, options, pool, drawn_layout::bmp, true, place, taken);
    if (!drawn) {
        // Nothing more goes out; the writer waits for what it holds before it goes.
        if (held)
            writer.put(index, false);
        static_cast<void>(writer.finish());
        return drawn;
    }
    if (util::result<void> written = writer.finish(); !written)
        return written;
    errno = 0;
    if (std::fflush(out) != 0)
        return write_error(errno);
    return {};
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
