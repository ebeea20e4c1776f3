// codec/: pictures to bytes: BMP files, whole PNG files, and PNG streams deflated a band at a time on every core.
// BMP files as Allegro's save_bmp writes them, written a band at a time: the header, then
// the rows bottom to top, each padded to 4 bytes, in chunks that go out in order on a
// thread of their own while the next ones are filled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "gfx/colour.h"
#include "gfx/image.h"
#include "util/result.h"

// Bytes of one BMP row: indices at 8 bits, blue-green-red triples otherwise, padded to 4.
std::uint64_t bmp_row_bytes(int width, int depth);

// Everything before the first row (the palette too, at 8 bits: null writes black);
// empty when the sizes cannot be described by the header's 32-bit fields.
std::vector<unsigned char> bmp_header(int width, int height, int depth, const gfx::palette* palette);

// Rows of the file held in memory until they go out: rows rows of the picture, the
// lowest last. row(0) is the band's top row; each holds the width's pixels in the file's
// layout (indices, or B, G, R), the padding being the writer's.
class bmp_band {
public:
    bmp_band() = default;
    int rows() const { return rows_; }
    unsigned char* row(int r) const { return data_ + stride_ * static_cast<std::size_t>(rows_ - 1 - r); }
    // The band as a picture of the file's depth (8 or 24), running up the memory.
    gfx::image_view view(int width, int depth) const
    {
        return gfx::image_view(row(0), width, rows_, depth, -static_cast<std::ptrdiff_t>(stride_));
    }

private:
    friend class bmp_writer;
    std::uint64_t index_ = 0;
    unsigned char* data_ = nullptr;
    std::size_t stride_ = 0;
    int rows_ = 0;
    bool held_ = false;
};

class bmp_writer {
public:
    // A width x height picture at depth 8 (indices, with palette) or 24 to out; the header
    // is written at once. in_flight chunks (at least 2) are filled or written at a time.
    // Failures are of output_failed.
    static util::result<std::unique_ptr<bmp_writer>> start(FILE* out, int width, int height, int depth,
                                                           const gfx::palette* palette, std::size_t in_flight);
    ~bmp_writer();
    bmp_writer(const bmp_writer&) = delete;
    bmp_writer& operator=(const bmp_writer&) = delete;

    // Memory for the next rows rows of the file, the band above those handed out before;
    // waits while every chunk is filled or being written. Fails once a write failed.
    util::result<bmp_band> next(int rows);
    // The band's pixels are all set: it goes out after the bands before it. From any thread.
    void write(bmp_band& band);
    // The band goes back unwritten, after a failure: the bands before it still go out,
    // none after it, and next and finish fail.
    void drop(bmp_band& band);
    // After the last band: waits for every write and flushes out.
    util::result<void> finish();

    std::size_t row_bytes() const;

    struct state;

private:
    explicit bmp_writer(std::unique_ptr<state> s);
    std::unique_ptr<state> s_;
};

// Gives the band back unwritten if it is still held when this goes, after a failure or an
// exception on the way: the writer waits for every band it handed out before it stops.
struct bmp_band_return {
    bmp_writer& writer;
    bmp_band& band;
    ~bmp_band_return() { writer.drop(band); }
};
