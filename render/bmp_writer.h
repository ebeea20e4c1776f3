// BMP files written the way Allegro's save_bmp writes them, byte for byte, but a row at a time.
#pragma once

#include <cstdio>

struct BITMAP;
struct RGB;

// Writes bmp as a BMP file to an open stream; palette is used at 8 bits (null: the
// palette in use). False when a write fails.
bool write_bmp(FILE* out, BITMAP* bmp, const RGB* palette);
