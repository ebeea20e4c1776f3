// PNG files read back through libpng's simplified reader, a separate path from the
// row-by-row writer that made them.
#pragma once

#include <string>

#include "tests/support/test_support.h"

// The picture in the file as 8-bit RGB; throws std::runtime_error when it can't be read.
rgb_picture read_png(const std::string& path);
