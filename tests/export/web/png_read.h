// PNG files read back through libpng's simplified reader, a separate path from the
// row-by-row writer that made them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct rgb_picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb; // packed, width * 3 bytes a row
};

// The picture in the file as 8-bit RGB; throws std::runtime_error when it can't be read.
rgb_picture read_png(const std::string& path);
