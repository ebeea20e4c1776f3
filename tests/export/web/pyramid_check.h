// The tiles of a pyramid checked against the picture they were cut from: each level's
// tiles joined back must equal the picture box-filtered down to that level, and exactly
// the wholly black tiles must be missing.
#pragma once

#include <cstdint>
#include <string>

#include "tests/export/web/png_read.h"

struct pyramid_census {
    int top_zoom = -1;
    uint64_t tiles = 0;       // files found
    uint64_t black = 0;       // tiles of the reference that are wholly black
    uint64_t bytes = 0;       // sizes of the files found
    std::string first_fault;  // empty when every level matches
};

// Walks every zoom from the 1:1 level down to 0 under dir (dir/Z/X/Y.png).
pyramid_census check_pyramid(const std::string& dir, const rgb_picture& full);
