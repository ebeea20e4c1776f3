#include "render/bmp_writer.h"

#include <algorithm>
#include <cerrno>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr std::uint64_t file_header_size = 14;
constexpr std::uint64_t info_header_size = 40;
constexpr std::uint64_t palette_size = 256 * 4;
// 72 dots per inch, the resolution save_bmp records.
constexpr std::uint32_t pixels_per_metre = 2834;

void put16(unsigned char*& p, std::uint32_t v)
{
    *p++ = static_cast<unsigned char>(v);
    *p++ = static_cast<unsigned char>(v >> 8);
}

void put32(unsigned char*& p, std::uint32_t v)
{
    put16(p, v & 0xFFFF);
    put16(p, v >> 16);
}

// 6-bit palette component to 8 bits. Allegro's own save indexes its scale table with
// the raw value and reads past it for values above 63; those are taken as 63 here.
unsigned char scale_palette(unsigned char v)
{
    return gfx::scale6(std::min<unsigned>(v, 63));
}

// Blocks of whole BMP rows, written by a thread of their own while the caller converts
// the next ones: converting a large picture costs about as much as the write itself
// (both are bound by memory bandwidth), so overlapping them nearly halves the save.
struct block {
    std::vector<unsigned char> bytes;
    std::size_t size = 0;
};

class block_writer {
public:
    block_writer(FILE* out, std::uint64_t stride)
        : out_(out), rows_per_block_(std::max<std::uint64_t>(1, block_bytes / stride))
    {
        // Zeroed once: conversion never touches the row padding, which stays zero.
        for (block& b : blocks_) {
            b.bytes.assign(rows_per_block_ * stride, 0);
            free_.push_back(&b);
        }
        thread_ = std::thread([this] { write_blocks(); });
    }

    ~block_writer() { finish(); }

    block_writer(const block_writer&) = delete;
    block_writer& operator=(const block_writer&) = delete;

    std::uint64_t rows_per_block() const { return rows_per_block_; }

    // A block to fill, waiting for one to come back from the writer; null once a write failed.
    block* free_block()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return failed_ || !free_.empty(); });
        if (failed_)
            return nullptr;
        block* b = free_.back();
        free_.pop_back();
        return b;
    }

    // Hands a filled block to the writer, to be written after those queued before it.
    void queue(block* b)
    {
        {
            std::lock_guard lock(mutex_);
            filled_.push_back(b);
        }
        changed_.notify_all();
    }

    // Waits until every queued block is written; false when any write failed, with the
    // failed write's errno set on the calling thread (errno is per thread).
    bool finish()
    {
        if (thread_.joinable()) {
            {
                std::lock_guard lock(mutex_);
                finished_ = true;
            }
            changed_.notify_all();
            thread_.join();
        }
        if (failed_)
            errno = error_;
        return !failed_;
    }

private:
    static constexpr std::uint64_t block_bytes = 1 << 20;

    void write_blocks()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return finished_ || !filled_.empty(); });
            if (filled_.empty())
                return;
            block* b = filled_.front();
            filled_.pop_front();
            // After a failed write the rest is only drained, so the stream sees no later bytes.
            const bool skip = failed_;
            lock.unlock();
            const bool written = skip || std::fwrite(b->bytes.data(), 1, b->size, out_) == b->size;
            const int error = errno;
            lock.lock();
            if (!written && !failed_)
                error_ = error;
            failed_ = failed_ || !written;
            free_.push_back(b);
            changed_.notify_all();
        }
    }

    FILE* out_;
    std::uint64_t rows_per_block_;
    std::array<block, 3> blocks_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<block*> free_;
    std::deque<block*> filled_;
    bool finished_ = false;
    bool failed_ = false;
    int error_ = 0;
    std::thread thread_;
};

} // namespace

std::uint64_t bmp_row_bytes(int width, int depth)
{
    const std::uint64_t bytes_per_pixel = depth == 8 ? 1 : 3;
    return (static_cast<std::uint64_t>(width) * bytes_per_pixel + 3) & ~std::uint64_t{3};
}

std::vector<unsigned char> bmp_header(int w, int h, int depth, const gfx::palette* palette)
{
    const std::uint64_t width = static_cast<std::uint64_t>(w);
    const std::uint64_t height = static_cast<std::uint64_t>(h);
    const std::uint64_t bytes_per_pixel = depth == 8 ? 1 : 3;
    const std::uint64_t image_size = bmp_row_bytes(w, depth) * height;
    const std::uint64_t offset = file_header_size + info_header_size + (depth == 8 ? palette_size : 0);
    // The header has 32-bit fields; a picture they cannot describe is refused rather
    // than written with sizes that wrapped.
    if (w <= 0 || h <= 0 || offset + image_size > UINT32_MAX)
        return {};

    std::vector<unsigned char> header(offset);
    unsigned char* p = header.data();
    *p++ = 'B';
    *p++ = 'M';
    put32(p, static_cast<std::uint32_t>(offset + image_size));
    put32(p, 0);
    put32(p, static_cast<std::uint32_t>(offset));
    put32(p, static_cast<std::uint32_t>(info_header_size));
    put32(p, static_cast<std::uint32_t>(width));
    put32(p, static_cast<std::uint32_t>(height));
    put16(p, 1);
    put16(p, static_cast<std::uint32_t>(bytes_per_pixel * 8));
    put32(p, 0);
    put32(p, static_cast<std::uint32_t>(image_size));
    put32(p, pixels_per_metre);
    put32(p, pixels_per_metre);
    put32(p, depth == 8 ? 256 : 0);
    put32(p, depth == 8 ? 256 : 0);
    if (depth == 8) {
        const gfx::palette black{};
        const gfx::palette& colours = palette ? *palette : black;
        for (const gfx::palette_entry& e : colours) {
            *p++ = scale_palette(e.b);
            *p++ = scale_palette(e.g);
            *p++ = scale_palette(e.r);
            *p++ = 0;
        }
    }
    return header;
}

bool write_bmp(FILE* out, gfx::image_view bmp, const gfx::pixel_format& format)
{
    const int depth = bmp.depth();
    const std::uint64_t height = static_cast<std::uint64_t>(bmp.height());
    const std::uint64_t stride = bmp_row_bytes(bmp.width(), depth);
    const std::vector<unsigned char> header = bmp_header(bmp.width(), bmp.height(), depth, format.colours.get());
    if (header.empty())
        return false;
    if (std::fwrite(header.data(), 1, header.size(), out) != header.size())
        return false;

    gfx::pixel_format f = format;
    f.depth = depth;
    const gfx::colour_rows converter(f);
    block_writer writer(out, stride);
    // BMP rows run bottom to top.
    for (std::uint64_t done = 0; done < height;) {
        block* b = writer.free_block();
        if (!b)
            break;
        const std::uint64_t rows = std::min<std::uint64_t>(writer.rows_per_block(), height - done);
        for (std::uint64_t r = 0; r < rows; ++r) {
            const int y = static_cast<int>(height - 1 - (done + r));
            converter.to_bmp(bmp.row(y), bmp.width(), b->bytes.data() + r * stride);
        }
        b->size = static_cast<std::size_t>(rows * stride);
        writer.queue(b);
        done += rows;
    }
    return writer.finish() && std::fflush(out) == 0;
}
