#include "codec/bmp_writer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "util/huge_pages.h"
#include "util/ordered_writer.h"
#include "util/platform.h"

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

util::error write_error(int error)
{
    return util::output_error("Can't write the picture", error ? std::strerror(error) : "the write failed");
}

util::error unfinished()
{
    return util::output_error("Can't write the picture", "it was left unfinished");
}

// A chunk of the file: bytes left as they are when it grows, since every byte of it is
// written before it goes out (a vector would zero them first, on the thread that asks).
struct chunk {
    std::unique_ptr<unsigned char[]> bytes;
    std::size_t capacity = 0, size = 0;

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

} // namespace

// Chunks written in order on the ordered writer's thread, so that filling the next rows
// overlaps the write of the last ones; a ring of them, each reused once its write is done.
struct bmp_writer::state {
    state(FILE* file, int width, int depth, std::size_t in_flight)
        : out(file), stride(bmp_row_bytes(width, depth)),
          used(static_cast<std::size_t>(width) * (depth == 8 ? 1 : 3)), chunks(in_flight), writer(in_flight)
    {
    }

    // Hands what was written so far to the disk now, without waiting for it, so that the
    // disk works while the next bands are drawn and the closing fsync finds little left.
    // Only a regular file can; for anything else the call fails and changes nothing.
    bool start_writeback()
    {
        if (std::fflush(out) != 0)
            return false;
        util::platform::start_writeback(out, written);
        errno = 0;
        return true;
    }

    FILE* out;
    std::size_t stride, used;
    std::uint64_t written = 0; // on the writer's thread only
    std::atomic<bool> dropped{false};
    std::vector<chunk> chunks;
    util::ordered_writer writer; // last: it stops before the chunks go
};

bmp_writer::bmp_writer(std::unique_ptr<state> s) : s_(std::move(s)) {}
bmp_writer::~bmp_writer() = default;

util::result<std::unique_ptr<bmp_writer>> bmp_writer::start(FILE* out, int width, int height, int depth,
                                                            const gfx::palette* palette, std::size_t in_flight)
{
    const std::vector<unsigned char> header = bmp_header(width, height, depth, palette);
    if (header.empty())
        return util::output_error("Can't write the picture", "it is too large for a BMP file");
    errno = 0;
    if (std::fwrite(header.data(), 1, header.size(), out) != header.size())
        return write_error(errno);
    return std::unique_ptr<bmp_writer>(
        new bmp_writer(std::make_unique<state>(out, width, depth, std::max<std::size_t>(2, in_flight))));
}

std::size_t bmp_writer::row_bytes() const { return s_->stride; }

util::result<bmp_band> bmp_writer::next(int rows)
{
    if (s_->dropped)
        return unfinished();
    util::result<std::uint64_t> index = s_->writer.reserve();
    if (!index) {
        // The write that failed tells why; reserve itself only says it stopped.
        util::result<void> failed = s_->writer.finish();
        return failed ? write_error(0) : failed.err();
    }
    chunk& c = s_->chunks[*index % s_->chunks.size()];
    c.prepare(s_->stride * static_cast<std::size_t>(rows));
    bmp_band band;
    band.index_ = *index;
    band.data_ = c.bytes.get();
    band.stride_ = s_->stride;
    band.rows_ = rows;
    band.held_ = true;
    return band;
}

void bmp_writer::write(bmp_band& band)
{
    if (!band.held_)
        return;
    band.held_ = false;
    if (s_->used < s_->stride)
        for (int r = 0; r < band.rows_; ++r)
            std::memset(band.row(r) + s_->used, 0, s_->stride - s_->used);
    state* s = s_.get();
    if (s->dropped) {
        s->writer.put(band.index_, {});
        return;
    }
    chunk* c = &s->chunks[band.index_ % s->chunks.size()];
    s->writer.put(band.index_, [s, c]() -> util::result<void> {
        errno = 0;
        if (std::fwrite(c->bytes.get(), 1, c->size, s->out) != c->size || !s->start_writeback())
            return write_error(errno);
        return {};
    });
}

void bmp_writer::drop(bmp_band& band)
{
    if (!band.held_)
        return;
    band.held_ = false;
    // The bands before it still go out, in order; none after it.
    s_->dropped = true;
    s_->writer.put(band.index_, {});
}

util::result<void> bmp_writer::finish()
{
    if (util::result<void> written = s_->writer.finish(); !written)
        return written;
    if (s_->dropped)
        return unfinished();
    errno = 0;
    if (std::fflush(s_->out) != 0)
        return write_error(errno);
    return {};
}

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
