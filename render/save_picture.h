// Writing a picture to a BMP file without ever leaving a half-written one behind.
#pragma once

#include <string>

#include "gfx/colour.h"
#include "gfx/image.h"

// Writes picture as a BMP file at path through util::output_file (a temporary beside the
// target, renamed over it), so a failure keeps any older picture. format gives its
// colours (its palette at 8 bits). Empty on success, else what went wrong.
std::string save_picture(const std::string& path, gfx::image_view picture, const gfx::pixel_format& format);
