/*
 * Exports a picture as BMP or PNG without holding all of it in memory. export_picture has a
 * band_source draw one band at a time into two alternating images, and band_pipeline passes each
 * drawn band to a band_sink on a second thread. The BMP sink converts rows into buffers that a
 * chunk_writer thread writes to the stream, while the PNG sink feeds RGB rows to a png_stream.
 * Bands are drawn in file order, so a BMP starts with the lowest one. A sink's failure travels
 * back through the pipeline, ends the drawing loop and becomes the result. export_map and
 * export_image supply the sources for maps and for finished pictures.
 */
#include "render/export_picture.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "render/bmp_writer.h"
#include "render/downscale.h"
#include "render/png_stream.h"
#include "gfx/tile_set.h"
#include "util/parallel.h"
#include "util/platform.h"

namespace {

std::string lower(std::string s)
{
    // std::tolower is undefined for negative values other than EOF, and a plain char can be
    // negative, hence the cast to unsigned char.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// An error of 0 means the failing call left no reason in errno. Callers therefore clear errno
// before the call they check, or an older, unrelated reason would be reported.
util::error write_error(int error)
{
    return util::error{"Can't write the picture", error ? std::strerror(error) : "the write failed"};
}

// Where finished bands go: BMP rows bottom-up, or PNG rows top-down.
class band_sink {
public:
    virtual ~band_sink() = default;
    // The band's first rows rows are the next ones of the picture.
    virtual util::result<void> take(gfx::image_view band, int rows) = 0;
    // Called after the last band was taken without error. When the export fails or is cancelled,
    // the sink is destroyed without this call.
    virtual util::result<void> finish() = 0;
};

// Buffers written in order on a thread of their own, so that converting the next rows
// overlaps the write of the last ones (both are bound by memory bandwidth).
class chunk_writer {
public:
    // The thread starts in the constructor's body, when all the members it uses exist and every
    // buffer is on the free list.
    explicit chunk_writer(FILE* out) : out_(out)
    {
        for (auto& b : buffers_)
            free_.push_back(&b);
        thread_ = std::thread([this] { run(); });
    }
    // Destroying a thread that is still joinable ends the program, so early exits must join here
    // too. The result is dropped because nobody is left to receive it.
    ~chunk_writer() { static_cast<void>(finish()); }
    chunk_writer(const chunk_writer&) = delete;
    chunk_writer& operator=(const chunk_writer&) = delete;

    // A buffer to fill, once one is free; null after a failed write.
    std::vector<unsigned char>* get()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return failed_ || !free_.empty(); });
        if (failed_)
            return nullptr;
        std::vector<unsigned char>* b = free_.back();
        free_.pop_back();
        return b;
    }

    // The buffer must have come from get. From here on it belongs to the writer's thread, and the
    // caller must not touch it until get returns it again. The queue is first in, first out, so
    // the order of put calls is the order in the file.
    void put(std::vector<unsigned char>* b)
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(b);
        changed_.notify_all();
    }

    util::result<void> finish()
    {
        if (thread_.joinable()) {
            {
                std::lock_guard lock(mutex_);
                stopping_ = true;
            }
            changed_.notify_all();
            thread_.join();
        }
        // With the thread joined, failed_ and error_ can be read without the lock. A second call
        // skips the join and returns the same result, which bmp_sink::take and the destructor rely
        // on.
        if (failed_)
            return write_error(error_);
        return {};
    }

private:
    void run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            // Checked after the wait instead of stopping_, so buffers queued before the stop
            // request are still written.
            if (queue_.empty())
                return;
            std::vector<unsigned char>* b = queue_.front();
            queue_.erase(queue_.begin());
            // After a failure the remaining buffers only go back to the free list, so nothing is
            // written after the gap.
            const bool skip = failed_;
            lock.unlock();
            // Cleared first because a short write need not set errno. The value is copied before
            // the lock is taken again, since locking may change it.
            errno = 0;
            const bool ok = skip || (std::fwrite(b->data(), 1, b->size(), out_) == b->size() && start_writeback());
            const int error = errno;
            lock.lock();
            if (!ok && !failed_) {
                failed_ = true;
                error_ = error;
            }
            free_.push_back(b);
            changed_.notify_all();
        }
    }

    // Hands what was written so far to the disk now, without waiting for it, so that the
    // disk works while the next bands are drawn and the closing fsync finds little left.
    // Only a regular file can; for anything else the call fails and changes nothing.
    bool start_writeback()
    {
        if (std::fflush(out_) != 0)
            return false;
        util::platform::start_writeback(out_, written_);
        // Only the flush decides success. Whatever the write-back request left in errno is
        // dropped, so it can't pass for the reason of a write error.
        errno = 0;
        return true;
    }

    FILE* out_;
    uint64_t written_ = 0;
    // Three buffers let one be written and one wait in the queue while the next is filled.
    std::vector<unsigned char> buffers_[3];
    std::vector<std::vector<unsigned char>*> free_, queue_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    bool failed_ = false;
    int error_ = 0;
    std::thread thread_;
};

class bmp_sink : public band_sink {
public:
    // Only an unreduced 8-bit picture stays 8-bit: palette indices can't be averaged, so reducing
    // gives 24-bit rows. The initialisers build on each other in declaration order: width 10 at
    // scale 4 gives out_w_ 3, and then stride_ 9 rounded up to 12.
    bmp_sink(FILE* out, int width, const gfx::pixel_format& format, int scale, int threads)
        : out_(out), width_(width), scale_(scale), threads_(threads), out_w_(scaled_size(width, scale)),
          bmp_depth_(format.depth == 8 && scale == 1 ? 8 : 24), stride_(bmp_row_bytes(out_w_, bmp_depth_)),
          converter_(format), downscale_(width, scale)
    {
    }

    // Bands must arrive lowest first, because each call appends its rows to the file after those
    // of the call before.
    util::result<void> take(gfx::image_view band, int rows) override
    {
        if (scale_ == 1) {
            // BMP rows run bottom to top: the band's last row comes first, in chunks of
            // a few megabytes, each converted on every core (one thread would take three
            // times as long as the write of the largest map).
            const int per_chunk = static_cast<int>(std::max<std::size_t>(1, (4u << 20) / stride_));
            // A row of 12000 bytes gives 4194304 / 12000 = 349 rows a chunk. A row longer than 4
            // MiB still gets a chunk of its own.
            for (int done = 0; done < rows;) {
                std::vector<unsigned char>* chunk = writer_.get();
                // A null buffer means an earlier write failed. finish then joins the writer and
                // returns the error it stored.
                if (!chunk)
                    return writer_.finish();
                const int n = std::min(per_chunk, rows - done);
                // Zeroed padding: the converter leaves it as it finds it.
                chunk->assign(stride_ * static_cast<std::size_t>(n), 0);
                constexpr int rows_a_job = 8;
                // The job count is rounded up: 20 rows make 3 jobs, for rows 0-7, 8-15 and 16-19.
                // Each job writes its own rows of the chunk, so the jobs need no lock among
                // themselves.
                run_parallel((n + rows_a_job - 1) / rows_a_job, thread_count(threads_), [&](int job) {
                    for (int r = job * rows_a_job; r < std::min(n, (job + 1) * rows_a_job); ++r)
                        converter_.to_bmp(band.row(rows - 1 - done - r), width_,
                                          chunk->data() + stride_ * static_cast<std::size_t>(r));
                });
                writer_.put(chunk);
                done += n;
            }
            return {};
        }
        // Reduced: block rows at a time from the top of the band; BMP order puts each
        // block's output row at the bottom of what is left.
        const int out_rows = scaled_size(rows, scale_);
        std::vector<unsigned char>* chunk = writer_.get();
        if (!chunk)
            return writer_.finish();
        // The buffer may hold an older chunk. Zeroing it all also sets the row padding, which the
        // loop below never writes.
        chunk->assign(stride_ * static_cast<std::size_t>(out_rows), 0);
        rgb_in_.resize(static_cast<std::size_t>(width_) * 3 * static_cast<std::size_t>(scale_));
        rgb_out_.resize(static_cast<std::size_t>(out_w_) * 3);
        // With 10 rows at scale 4, the blocks start at rows 0, 4 and 8 and hold 4, 4 and 2 rows.
        // Their averages land in chunk rows 2, 1 and 0.
        for (int block = 0; block < out_rows; ++block) {
            const int y = block * scale_;
            const int n = std::min(scale_, rows - y);
            converter_.to_rgb(band.sub(gfx::rect{0, y, width_, n}), rgb_in_.data());
            downscale_.scale(rgb_in_.data(), n, rgb_out_.data());
            const std::uint8_t* src = rgb_out_.data();
            unsigned char* dst = chunk->data() + stride_ * static_cast<std::size_t>(out_rows - 1 - block);
            // The averaged pixels are red, green, blue, while BMP stores blue first.
            for (int x = 0; x < out_w_; ++x, src += 3, dst += 3) {
                dst[0] = src[2];
                dst[1] = src[1];
                dst[2] = src[0];
            }
        }
        writer_.put(chunk);
        return {};
    }

    util::result<void> finish() override
    {
        // The writer is joined before the flush, so no other thread of this sink still uses the
        // stream.
        util::result<void> written = writer_.finish();
        if (!written)
            return written;
        errno = 0;
        if (std::fflush(out_) != 0)
            return write_error(errno);
        return {};
    }

    // export_picture builds the file header from this depth, so the header agrees with the rows
    // even when an 8-bit picture is reduced to 24 bits.
    int bmp_depth() const { return bmp_depth_; }
    int out_width() const { return out_w_; }

private:
    FILE* out_;
    int width_, scale_, threads_, out_w_, bmp_depth_;
    std::size_t stride_;
    gfx::colour_rows converter_;
    box_downscale downscale_;
    std::vector<std::uint8_t> rgb_in_, rgb_out_;
    chunk_writer writer_{out_};
};

class png_sink : public band_sink {
public:
    png_sink(std::unique_ptr<png_stream> stream, int width, const gfx::pixel_format& format, int scale)
        : stream_(std::move(stream)), width_(width), scale_(scale), out_w_(scaled_size(width, scale)), rgb_(format),
          downscale_(width, scale)
    {
    }

    util::result<void> take(gfx::image_view band, int rows) override
    {
        // A few rows at a time (whole blocks when reducing), so the converted copy stays small.
        const int chunk = std::max(scale_, 16);
        // The chunk size is a multiple of every valid scale: 16 for scales up to 16, and 32 for
        // 32. No block is split between chunks, so only the end of the band can hold a partial
        // one. 40 rows at scale 4 go as 16, 16 and 8 rows and give 4, 4 and 2.
        for (int y = 0; y < rows; y += chunk) {
            const int n = std::min(chunk, rows - y);
            rgb_in_.resize(static_cast<std::size_t>(width_) * 3 * static_cast<std::size_t>(n));
            rgb_.to_rgb(band.sub(gfx::rect{0, y, width_, n}), rgb_in_.data());
            // At full size the converted rows go to the stream directly, without passing through
            // rgb_out_.
            const std::uint8_t* rows_out = rgb_in_.data();
            const int out_rows = scaled_size(n, scale_);
            if (scale_ > 1) {
                rgb_out_.resize(static_cast<std::size_t>(out_w_) * 3 * static_cast<std::size_t>(out_rows));
                downscale_.scale(rgb_in_.data(), n, rgb_out_.data());
                rows_out = rgb_out_.data();
            }
            util::result<void> r = stream_->write_rows(rows_out, out_rows);
            if (!r)
                return r;
        }
        return {};
    }

    util::result<void> finish() override { return stream_->finish(); }

private:
    std::unique_ptr<png_stream> stream_;
    int width_, scale_, out_w_;
    gfx::colour_rows rgb_;
    box_downscale downscale_;
    std::vector<std::uint8_t> rgb_in_, rgb_out_;
};

// Two band pictures: the source draws into one while the sink's thread writes the other,
// so drawing and writing overlap.
class band_pipeline {
public:
    explicit band_pipeline(band_sink& sink) : sink_(sink), thread_([this] { run(); }) {}

    // Covers exits that skip stop, such as an exception from the source. The thread must be gone
    // before the sink and the images it reads are destroyed.
    ~band_pipeline() { static_cast<void>(stop()); }

    // Waits for a free bitmap slot; false once the sink failed.
    bool wait_free(int slot)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return failed_ || !busy_[slot]; });
        return !failed_;
    }

    // Call it only after wait_free(slot) returned true. The band's pixels must then stay untouched
    // until wait_free returns true for that slot again, because the sink reads them on the other
    // thread.
    void hand_over(int slot, gfx::image_view band, int rows)
    {
        std::lock_guard lock(mutex_);
        busy_[slot] = true;
        queue_.push_back({slot, band, rows});
        changed_.notify_all();
    }

    // Waits for every band handed over; the sink's first error, if any.
    util::result<void> stop()
    {
        if (thread_.joinable()) {
            {
                std::lock_guard lock(mutex_);
                stopping_ = true;
            }
            changed_.notify_all();
            thread_.join();
        }
        // Read without the lock, since the only thread that writes these members has ended.
        // Calling stop again gives the same answer.
        if (failed_)
            return error_;
        return {};
    }

private:
    struct item {
        int slot;
        gfx::image_view band;
        int rows;
    };

    void run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty())
                return;
            const item it = queue_.front();
            queue_.erase(queue_.begin());
            // Once the sink has failed, later bands are dropped, but their slots are still
            // released below.
            const bool skip = failed_;
            lock.unlock();
            // The lock is not held while the sink works. Otherwise hand_over and wait_free would
            // block, and drawing could not overlap writing.
            util::result<void> r = skip ? util::result<void>() : sink_.take(it.band, it.rows);
            lock.lock();
            // Keeps the first error only.
            if (!r && !failed_) {
                failed_ = true;
                error_ = r.err();
            }
            busy_[it.slot] = false;
            changed_.notify_all();
        }
    }

    band_sink& sink_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<item> queue_;
    bool busy_[2] = {false, false};
    bool stopping_ = false;
    bool failed_ = false;
    util::error error_;
    // Must stay the last member. The constructor starts the thread in its initialiser list, and
    // run uses the mutex, queue and flags at once, so they have to be initialised before it.
    std::thread thread_;
};

} // namespace

// Case is ignored, so "PNG" works, while the error quotes the name as it was given.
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
    // A dot before the last slash belongs to a directory: in "maps.d/out" the dot is at 4 and the
    // slash at 6, so the file has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return util::error{"Can't tell the picture format of " + path,
                           "name it .bmp or .png (or give --format for standard output)"};
    util::result<picture_format> f = format_by_name(path.substr(dot + 1));
    if (!f)
        return util::error{"Can't write " + path + ": unknown extension " + path.substr(dot),
                           "the formats are .bmp and .png"};
    return f;
}

int export_band_rows(int width, int depth, int scale, std::uint64_t band_bytes)
{
    // Depth is rounded up to whole bytes, so 15 bits count as 2.
    const std::uint64_t row = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>((depth + 7) / 8);
    const std::uint64_t rows = std::max<std::uint64_t>(1, band_bytes / std::max<std::uint64_t>(row, 1));
    // Cut down to whole blocks so that no block spans two bands. Width 1000 at 24 bits with
    // band_bytes 1000000 gives 333 rows, and at scale 8 that is 41 blocks or 328 rows. The result
    // is at least one block, even if that exceeds band_bytes. The cap of 1 << 20 rows is itself a
    // multiple of every valid scale.
    const std::uint64_t blocks = std::max<std::uint64_t>(1, rows / static_cast<std::uint64_t>(scale));
    return static_cast<int>(std::min<std::uint64_t>(blocks * static_cast<std::uint64_t>(scale), 1 << 20));
}

util::result<void> export_picture(const band_source& source, int width, int height, const export_options& options,
                                  FILE* out)
{
    if (width <= 0 || height <= 0)
        return util::error{"Can't write the picture", "it has no pixels"};
    // Has to precede scaled_size and export_band_rows, which divide by the scale.
    if (!valid_scale_factor(options.scale))
        return util::error{"Can't write the picture", "the scale must be 1/1, 1/2, 1/4, 1/8, 1/16 or 1/32"};
    const int scale = options.scale;
    const int out_w = scaled_size(width, scale);
    const int out_h = scaled_size(height, scale);
    const int depth = options.pixels.depth;
    const int band_rows = std::min(export_band_rows(width, depth, scale, options.band_bytes), height);
    // Rounded up: 1000 rows in bands of 328 make 4 bands, the last with 16 rows. A BMP export
    // starts with that short band, at y 984.
    const int bands = (height + band_rows - 1) / band_rows;

    std::unique_ptr<band_sink> sink;
    const bool bottom_up = options.format == picture_format::bmp;
    if (options.format == picture_format::bmp) {
        auto bmp = std::make_unique<bmp_sink>(out, width, options.pixels, scale, options.threads);
        const std::vector<unsigned char> header = bmp_header(out_w, out_h, bmp->bmp_depth(), options.pixels.colours.get());
        if (header.empty())
            return util::error{"Can't write the picture", "it is too large for a BMP file"};
        errno = 0;
        // Written from this thread before any band is handed over. The sink's writer thread is
        // already running, but its queue is empty, so the header comes first in the file.
        if (std::fwrite(header.data(), 1, header.size(), out) != header.size())
            return write_error(errno);
        sink = std::move(bmp);
    } else {
        png_stream_options png;
        png.threads = options.threads;
        png.level = options.png_level;
        png.memory = 24ull << 20;
        util::result<std::unique_ptr<png_stream>> stream = png_stream::start(out, out_w, out_h, png);
        if (!stream)
            return stream.err();
        sink = std::make_unique<png_sink>(std::move(*stream), width, options.pixels, scale);
    }

    util::result<gfx::image> slots[2] = {gfx::image::make(width, band_rows, depth),
                                         gfx::image::make(width, band_rows, depth)};
    if (!slots[0] || !slots[1])
        return util::error{"Can't write the picture", "out of memory for its bands"};

    // Declared after the sink and the slots, so it is destroyed before them and its thread never
    // outlives what it uses.
    band_pipeline pipeline(*sink);
    for (int i = 0; i < bands; ++i) {
        const int band = bottom_up ? bands - 1 - i : i;
        const int y = band * band_rows;
        const int rows = std::min(band_rows, height - y);
        const int slot = i % 2;
        // False means the sink failed. Leaving the loop lets stop below return the sink's error.
        if (!pipeline.wait_free(slot))
            break;
        const gfx::image_view target = slots[slot]->view();
        // The last band may be shorter: a view of the rows it has.
        util::result<void> drawn = source(y, target.sub(gfx::rect{0, 0, width, rows}));
        // Bands already handed over are still finished before the source's error is returned, so
        // the stream may hold part of a picture.
        if (!drawn) {
            static_cast<void>(pipeline.stop());
            return drawn;
        }
        // Reported when a band is drawn, not when it is written, so the value reaches 1 while the
        // last bands may still be on their way to the file. A cancelled band is not handed over.
        if (options.progress && !options.progress(static_cast<double>(i + 1) / bands)) {
            static_cast<void>(pipeline.stop());
            return util::error{"Cancelled", {}};
        }
        pipeline.hand_over(slot, target, rows);
    }
    util::result<void> written = pipeline.stop();
    if (!written)
        return written;
    // Only now has the pipeline's thread ended, so the sink is again used by one thread at a time.
    return sink->finish();
}

util::result<void> export_map(const map_data& map, tile_set& tiles, const render_options& render, region r,
                              const export_options& options, FILE* out)
{
    // Uses the same width, depth, scale and band size as export_picture will, so that bands
    // matches the number of bands it draws. Progress would be off if the two differed.
    const int rows = export_band_rows(r.w, tiles.options().format.depth, options.scale, options.band_bytes);
    const int bands = std::max(1, (r.h + rows - 1) / rows);
    int band_index = 0;
    render_options band_render = render;
    // Turns progress within one band into progress of the whole export: halfway through the third
    // of four bands is (2 + 0.5) / 4 = 0.625.
    band_render.progress = [&](double within) {
        return !options.progress || options.progress((band_index + within) / bands);
    };
    export_options o = options;
    o.pixels = tiles.options().format;
    // export_picture calls this once after each drawn band, which moves band_index on. It never
    // cancels, as the caller's own callback is asked through band_render.progress instead.
    o.progress = [&](double) {
        ++band_index;
        return true;
    };
    // Resolved once: the map's every cell, looked up for each band, would cost as much as
    // drawing a band.
    auto prepared = prepare_map(map, tiles, band_render);
    if (!prepared)
        return prepared.err();
    return export_picture(
        [&](int y, gfx::image_view band) {
            // y counts from the top of the region, so r.y is added to get map coordinates. The
            // height comes from the band because one band may be shorter than the rest.
            return render_prepared(*prepared, band_render, region{r.x, r.y + y, r.w, band.height()}, band);
        },
        r.w, r.h, o, out);
}

util::result<void> export_image(gfx::image_view picture, const export_options& options, FILE* out)
{
    export_options o = options;
    // The bands take the picture's own depth, so the copy below is between images of equal depth,
    // whatever depth the options held.
    o.pixels.depth = picture.depth();
    return export_picture(
        [&](int y, gfx::image_view band) {
            gfx::copy_pixels(picture.sub(gfx::rect{0, y, band.width(), band.height()}), band);
            return util::result<void>();
        },
        picture.width(), picture.height(), o, out);
}
