// Device-independent bitmaps of every stored form a graphics library may hold, made by
// hand, for the tests of what writes, packs and loads them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class dib_form { pal4, pal8, rle8, rgb555, rgb565, rgb24, rgb32 };

inline constexpr dib_form all_dib_forms[] = {dib_form::pal4,   dib_form::pal8,  dib_form::rle8, dib_form::rgb555,
                                             dib_form::rgb565, dib_form::rgb24, dib_form::rgb32};

std::string dib_form_name(dib_form form);

// A w x h picture (bottom row first, as stored) in that form, its colours made from seed;
// every pixel set, RLE rows included, and none of them the key colour.
std::vector<uint8_t> sample_dib(dib_form form, int w, int h, int seed);
