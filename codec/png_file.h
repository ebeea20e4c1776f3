// Whole-image PNG files: small pictures written in one go, and any PNG read back as
// 8-bit RGB or RGBA.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "util/result.h"

// A picture as packed 8-bit pixels, rows top to bottom without padding: R,G,B or R,G,B,A;
// what PNG files are read into, and what --fit makes before writing it as PNG or BMP.
struct packed_picture {
    int width = 0;
    int height = 0;
    int channels = 3; // 3 (RGB) or 4 (RGBA)
    std::vector<std::uint8_t> data;

    const std::uint8_t* row(int y) const { return data.data() + static_cast<std::size_t>(y) * width * channels; }
};

// Compression level of zlib, -1 for libpng's default.
constexpr int png_default_level = -1;

// Writes the picture to an open stream (not closed, flushed). pixels holds height rows of
// width * channels bytes; channels is 3 or 4.
util::result<void> write_png(FILE* out, const std::uint8_t* pixels, int width, int height, int channels,
                             int level = png_default_level);

// Key and text of tEXt chunks, Latin-1 as PNG has them (keys 1 to 79 bytes).
using png_texts = std::vector<std::pair<std::string, std::string>>;

// The same file in memory; quick_filters tries only the Sub and Up filters on each row,
// which costs a fraction of the full search and loses little on map pictures. The texts
// go before the pixels, where a reader of the header alone finds them.
util::result<std::vector<std::uint8_t>> encode_png(const std::uint8_t* pixels, int width, int height,
                                                   int channels, int level = png_default_level,
                                                   bool quick_filters = false, const png_texts& texts = {});

// Reads any PNG (palette, grey, 16-bit, interlaced) as 8-bit RGB, or RGBA when it has
// transparency. Refuses pictures above max_pixels before allocating.
util::result<packed_picture> read_png(FILE* in, std::uint64_t max_pixels = 1ull << 31);
util::result<packed_picture> read_png(const std::vector<std::uint8_t>& bytes, std::uint64_t max_pixels = 1ull << 31);
util::result<packed_picture> read_png_file(const std::string& path, std::uint64_t max_pixels = 1ull << 31);

// The text chunks (tEXt, zTXt, iTXt) before the pixels of the PNG at path, in file order,
// without decoding the picture.
util::result<png_texts> read_png_texts(const std::string& path);
