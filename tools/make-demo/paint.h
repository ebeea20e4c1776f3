// The demo world's drawing kit: randomness that is the same on every platform, colours
// that never hit the transparent black or the mask magenta, the 64 x 32 cell's geometry
// and the shapes every picture is drawn with, on 24-bit Allegro memory bitmaps.
#pragma once

#include <allegro.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

namespace demo {

// Stops the tool with the text as its reason; main reports it.
[[noreturn]] void die(const std::string& text);

// A seeded sequence (the standard distributions differ between platforms).
struct rng {
    uint64_t state;
    explicit rng(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
    uint32_t next()
    {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return static_cast<uint32_t>((z ^ (z >> 31)) >> 16);
    }
    double unit() { return next() / 4294967296.0; }
    // An integer in [lo, hi].
    int range(int lo, int hi) { return lo + static_cast<int>(unit() * (hi - lo + 1)); }
    bool chance(double p) { return unit() < p; }
};

uint32_t hash3(uint32_t a, uint32_t b, uint32_t c);
// hash3 as a number in [0, 1).
double hash_unit(uint32_t a, uint32_t b, uint32_t c);
// Value noise over the unit square repeating with period 1, so tiles of one field meet
// without a seam.
double periodic_noise(double u, double v, int period, uint32_t seed);

struct rgb {
    int r, g, b;
};

rgb shade(rgb c, double f);
rgb add(rgb c, int d);
rgb mix(rgb a, rgb b, double t);
int clamp255(int v);
// A 24-bit colour to draw with: black becomes (1, 1, 1), magenta (254, 0, 255).
int colour(rgb c);
// The mask colour in a 24-bit picture.
int magenta_colour();
bool is_background(int c);
rgb rgb_of(int c);
// Jitters every visible pixel a little, so flat fills read as material.
void grain(BITMAP* b, int amount, rng& r);

struct pt {
    double x, y;
};

// Screen position of (u, v, z) in a picture h pixels high whose bottom 32 rows are the cell.
pt project(double u, double v, double z, int h);
// True on the pixels of the 64 x 32 diamond, which tile the plane without gap or overlap.
bool in_diamond(int x, int y);
// The cell coordinates of the centre of pixel (x, y) of a 64 x 32 cell picture.
void cell_uv(int x, int y, double& u, double& v);
void fill_poly(BITMAP* b, std::initializer_list<pt> points, rgb c);
void draw_line(BITMAP* b, pt a, pt e, rgb c);
// A stippled shadow: every other pixel, so the ground shows through the rest.
void stipple_ellipse(BITMAP* b, double cx, double cy, double rx, double ry, rgb c);

// A new 24-bit picture cleared to the transparent black.
BITMAP* new_picture(int w, int h);

// What a pixel function returns for a pixel it leaves to the background.
inline constexpr rgb no_pixel{-1, -1, -1};
// A 64 x 32 picture from a function that gives each pixel of the diamond.
BITMAP* diamond_picture(const std::function<rgb(int x, int y, double u, double v)>& pixel);
// A box standing on the cell: (u0..u1) x (v0..v1), z from z0 to z1, in a picture h high.
void box(BITMAP* b, double u0, double u1, double v0, double v1, double z0, double z1, int h, rgb left, rgb right,
         rgb top);

} // namespace demo
