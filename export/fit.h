// A whole picture fitted into an N x N box, as a thumbnail: the exporter's box reduction as
// far as it keeps the picture at least 4 N on its longer side, then one exact resampling.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "export/export_picture.h"
#include "codec/png_file.h"
#include "util/result.h"

struct map_data;
class tile_set;

// The largest box offered; the box-reduced picture held whole stays below 2 x this a side.
inline constexpr int max_fit_size = 2048;

struct fit_plan {
    int reduction = 1; // the box reduction first: 1, 2, 4, 8, 16 or 32
    int width = 0;     // the final picture: its longer side n when the picture is at least n,
    int height = 0;    // else the picture enlarged n / longer times (more than n / 2, at most n)
};

// The plan for a width x height picture (each at least 1) into a box of n (1 to max_fit_size).
fit_plan plan_fit(int width, int height, int n);

// Packed R,G,B rows of width x height to out_w x out_h. Shrinking (both sides no larger):
// each output pixel the mean of the input area it covers, partial pixels weighted by the
// part covered, rounded to nearest. Growing by whole factors: each pixel repeated.
std::vector<std::uint8_t> resample_rgb(const std::uint8_t* in, int width, int height, int out_w, int out_h);

// The same shrinking for a source_w x source_h picture already box-reduced by reduction (its
// size rounded up): each reduced pixel taken to cover its block of the source exactly, the
// partial blocks at the right and bottom only what they hold. out_w and out_h at most the
// source's size divided by reduction.
std::vector<std::uint8_t> resample_reduced_rgb(const std::uint8_t* in, int source_w, int source_h, int reduction,
                                               int out_w, int out_h);

// The map's whole picture (layers from render, depth from options, drawn on pool)
// fitted into n x n as packed R,G,B rows; the picture is never held at full size.
util::result<packed_picture> fit_map(const map_data& map, tile_set& tiles, const render_options& render, int n,
                                 const export_options& options, util::thread_pool& pool);

// Writes packed R,G,B pixels as a 24-bit BMP or a PNG to an open stream, flushed.
util::result<void> write_rgb_picture(FILE* out, const packed_picture& picture, picture_format format);
