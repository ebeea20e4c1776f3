// PNG files of any size written as their rows arrive, compressed on many threads.
//
// The rows are cut into bands; each band is filtered and deflated on its own (a band's
// first row filtered against the previous band's last row), ending on a byte boundary
// with a sync flush, and the bands are joined in order into one zlib stream whose
// Adler-32 is combined from the bands'. Memory stays bounded whatever the picture's size.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "util/parallel.h"
#include "util/result.h"

struct png_stream_options {
    int level = 6;      // zlib's level, 0-9: 6 is libpng's default
    std::uint64_t memory = 48ull << 20; // rows held at once, raw and compressed, about
};

class png_stream {
public:
    // A 24-bit RGB picture of width x height to out, compressed on pool, whose size sets
    // the bands. The header is written at once.
    static util::result<std::unique_ptr<png_stream>> start(FILE* out, int width, int height, util::thread_pool& pool,
                                                           const png_stream_options& options = {});
    ~png_stream();
    png_stream(const png_stream&) = delete;
    png_stream& operator=(const png_stream&) = delete;

    // The next count rows from the top, packed R,G,B (width * 3 bytes each); copied.
    // Fails once an earlier write failed, or past the picture's height.
    util::result<void> write_rows(const std::uint8_t* rows, int count);

    // After every row: waits for the last band, writes the end and flushes out.
    util::result<void> finish();

    int band_rows() const;

    struct state;

private:
    explicit png_stream(std::unique_ptr<state> s);
    std::unique_ptr<state> s_;
};
