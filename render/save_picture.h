// Writing a picture to a BMP file without ever leaving a half-written one behind.
#pragma once

#include <string>

struct BITMAP;
struct RGB;

// Writes bmp as a BMP file at path through util::output_file (a temporary beside the
// target, renamed over it), so a failure keeps any older picture. Palette is used for
// 8-bit bitmaps (null: the palette in use). Empty on success, else what went wrong.
std::string save_picture(const std::string& path, BITMAP* bmp, const RGB* palette);
