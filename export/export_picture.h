// export/: whole pictures out: the banded exporter (BMP, PNG, reductions, regions), fitted pictures, the web pyramid and page.
// Pictures written to BMP or PNG a band at a time, so that no picture is ever held whole:
// the band source draws rows into a small picture while the rows before go out.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "gfx/colour.h"
#include "gfx/image.h"
#include "render/render_map.h"
#include "util/parallel.h"
#include "util/result.h"

struct map_data;
class tile_set;

enum class picture_format { bmp, png };

// The format named by a file's extension, case-insensitive: .bmp or .png.
util::result<picture_format> format_for_extension(const std::string& path);
// The format named as such: "bmp" or "png", case-insensitive.
util::result<picture_format> format_by_name(const std::string& name);

struct export_options {
    picture_format format = picture_format::bmp;
    gfx::pixel_format pixels;     // of the bands the source draws (depth, layout, palette at 8 bits)
    int reduction = 1;            // 1, 2, 4, 8, 16 or 32 (--scale 1/N): the picture reduced by N
    int png_level = 6;
    // Bitmap bytes a band holds, about: two bands are drawn or written at a time.
    std::uint64_t band_bytes = 16ull << 20;
    // Called on the calling thread now and then with the share done; false cancels.
    std::function<bool(double done)> progress;
};

// Draws rows [y, y + band.height()) of the picture into band (of the export's format).
using band_source = std::function<util::result<void>(int y, gfx::image_view band)>;

// Writes a width x height picture drawn by source to out. A BMP at full size is
// byte-identical to Allegro's save_bmp for the same picture (8-bit indices with the
// palette, or 24-bit); reduced 8-bit pictures are written as 24-bit. PNG is 24-bit RGB.
// Every failure of the writing itself is of output_failed, for the program to word.
util::result<void> export_picture(const band_source& source, int width, int height, const export_options& options,
                                  util::thread_pool& pool, FILE* out);

// The rectangle r of a map's whole picture (layers from render), exported, drawn by the
// pool's workers; the tile set's format is the export's.
util::result<void> export_map(const map_data& map, tile_set& tiles, const render_options& render, gfx::rect r,
                              const export_options& options, util::thread_pool& pool, FILE* out);

// Packed R,G,B rows, count of them, top to bottom; an error stops the export.
using rgb_rows_fn = std::function<util::result<void>(const std::uint8_t* rows, int count)>;

// The same rectangle reduced by options.reduction (format ignored) handed to rows in order,
// reduced_size(r.w, reduction) pixels a row, so that no file is written.
util::result<void> export_map_rows(const map_data& map, tile_set& tiles, const render_options& render, gfx::rect r,
                                   const export_options& options, util::thread_pool& pool, const rgb_rows_fn& rows);

// A picture already in memory (in the options' format), exported.
util::result<void> export_image(gfx::image_view picture, const export_options& options, util::thread_pool& pool,
                                FILE* out);

// The rows a band holds for a picture of that width and depth: about band_bytes of
// bitmap, a multiple of reduction, at least reduction.
int export_band_rows(int width, int depth, int reduction, std::uint64_t band_bytes);
