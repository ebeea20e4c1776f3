// make-demo: draws the tile pictures of the bundled demo world and writes its map.
//
//   make-demo OUT_DIR WORK_DIR
//
// OUT_DIR receives demo.tkz and tarnmap.ini; WORK_DIR receives the pictures as BMP
// files, gfxNNN/RESOURCE_ID.bmp, and for each library a list gfxNNN.list of
// "RESOURCE_ID=FILE" lines that tools/link-tkx links into OUT_DIR/gfx/gfxNNN.tkx.
//
// Everything is drawn here with Allegro's primitives on 24-bit memory bitmaps, from
// fixed seeds, so two runs write the same bytes.

#include <allegro.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "map/map_writer.h"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void die(const std::string& text)
{
    std::fprintf(stderr, "make-demo: %s\n", text.c_str());
    std::exit(1);
}

// ---------------------------------------------------------------------------
// Randomness that is the same on every platform (the standard distributions are not).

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

uint32_t hash3(uint32_t a, uint32_t b, uint32_t c)
{
    uint32_t h = a * 0x8DA6B343u ^ b * 0xD8163841u ^ c * 0xCB1AB31Fu;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

double hash_unit(uint32_t a, uint32_t b, uint32_t c)
{
    return hash3(a, b, c) / 4294967296.0;
}

// Value noise over the unit square that repeats with period 1 in both directions, so
// that a tile's edge matches the opposite edge of any tile drawn from the same field.
double periodic_noise(double u, double v, int period, uint32_t seed)
{
    double x = u * period, y = v * period;
    double fx0 = std::floor(x), fy0 = std::floor(y);
    double fx = x - fx0, fy = y - fy0;
    int x0 = ((static_cast<int>(fx0) % period) + period) % period;
    int y0 = ((static_cast<int>(fy0) % period) + period) % period;
    int x1 = (x0 + 1) % period, y1 = (y0 + 1) % period;
    auto at = [&](int i, int j) { return hash_unit(static_cast<uint32_t>(i), static_cast<uint32_t>(j), seed); };
    double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    double top = at(x0, y0) + (at(x1, y0) - at(x0, y0)) * sx;
    double bottom = at(x0, y1) + (at(x1, y1) - at(x0, y1)) * sx;
    return top + (bottom - top) * sy;
}

// ---------------------------------------------------------------------------
// Colours. Pure black is the transparent background of every picture, so a colour
// meant to be seen is never (0, 0, 0); pure magenta is the mask colour and is kept
// for the few places that are meant to be see-through.

struct rgb {
    int r, g, b;
};

rgb shade(rgb c, double f)
{
    return {static_cast<int>(c.r * f), static_cast<int>(c.g * f), static_cast<int>(c.b * f)};
}

rgb add(rgb c, int d)
{
    return {c.r + d, c.g + d, c.b + d};
}

rgb mix(rgb a, rgb b, double t)
{
    return {static_cast<int>(a.r + (b.r - a.r) * t), static_cast<int>(a.g + (b.g - a.g) * t),
            static_cast<int>(a.b + (b.b - a.b) * t)};
}

int clamp255(int v)
{
    return std::clamp(v, 0, 255);
}

int colour(rgb c)
{
    int r = clamp255(c.r), g = clamp255(c.g), b = clamp255(c.b);
    if (r == 0 && g == 0 && b == 0)
        r = g = b = 1;
    if (r == 255 && g == 0 && b == 255)
        r = 254;
    return makecol24(r, g, b);
}

// The mask colour in a 24-bit picture.
int magenta_colour()
{
    return makecol24(255, 0, 255);
}

bool is_background(int c)
{
    return c == 0 || c == magenta_colour();
}

rgb rgb_of(int c)
{
    return {getr24(c), getg24(c), getb24(c)};
}

// Jitters every visible pixel a little, so flat fills read as material.
void grain(BITMAP* b, int amount, rng& r)
{
    for (int y = 0; y < b->h; ++y)
        for (int x = 0; x < b->w; ++x) {
            int c = getpixel(b, x, y);
            if (is_background(c))
                continue;
            putpixel(b, x, y, colour(add(rgb_of(c), r.range(-amount, amount))));
        }
}

// ---------------------------------------------------------------------------
// Geometry. A cell is a 64 x 32 diamond; (u, v) are the cell's own coordinates, u along
// the map's x (towards the lower right), v along its y (towards the lower left), both
// 0..1 across the cell. Pictures taller than a cell stand on the diamond in their
// bottom 32 rows, with z the height in pixels.

struct pt {
    double x, y;
};

// Screen position of (u, v, z) in a picture h pixels high whose bottom 32 rows are the cell.
pt project(double u, double v, double z, int h)
{
    return {32 + 32 * (u - v), h - 32 + 16 * (u + v) - z};
}

// The rows of the diamond: row y covers columns [first, last]. Neighbouring cells,
// 32 and 16 pixels apart, then cover the plane with no gap and no overlap.
bool in_diamond(int x, int y)
{
    if (y < 0 || y > 31)
        return false;
    if (y < 16)
        return x >= 31 - 2 * y && x <= 32 + 2 * y;
    int k = y - 16;
    return x >= 2 * k + 1 && x <= 62 - 2 * k;
}

// The cell coordinates of the centre of pixel (x, y) of a 64 x 32 cell picture.
void cell_uv(int x, int y, double& u, double& v)
{
    double sx = (x + 0.5 - 32) / 32, sy = (y + 0.5) / 16;
    u = (sx + sy) / 2;
    v = (sy - sx) / 2;
}

void fill_poly(BITMAP* b, std::initializer_list<pt> points, rgb c)
{
    std::vector<int> xy;
    for (const pt& p : points) {
        xy.push_back(static_cast<int>(std::lround(p.x)));
        xy.push_back(static_cast<int>(std::lround(p.y)));
    }
    polygon(b, static_cast<int>(points.size()), xy.data(), colour(c));
}

void draw_line(BITMAP* b, pt a, pt e, rgb c)
{
    line(b, static_cast<int>(std::lround(a.x)), static_cast<int>(std::lround(a.y)), static_cast<int>(std::lround(e.x)),
         static_cast<int>(std::lround(e.y)), colour(c));
}

// A stippled shadow: every other pixel, so the ground shows through the rest.
void stipple_ellipse(BITMAP* b, double cx, double cy, double rx, double ry, rgb c)
{
    for (int y = static_cast<int>(cy - ry); y <= cy + ry; ++y)
        for (int x = static_cast<int>(cx - rx); x <= cx + rx; ++x) {
            double dx = (x - cx) / rx, dy = (y - cy) / ry;
            if (dx * dx + dy * dy <= 1 && ((x + y) & 1) == 0)
                putpixel(b, x, y, colour(c));
        }
}

// ---------------------------------------------------------------------------
// Libraries: every picture gets the next tile id of its library; tile 0 stays blank.

struct library {
    int number;
    std::vector<BITMAP*> tiles;  // tiles[i] is tile id i + 1
    int add(BITMAP* b)
    {
        tiles.push_back(b);
        return static_cast<int>(tiles.size());
    }
};

library lib3{3, {}}, lib4{4, {}}, lib5{5, {}}, lib6{6, {}}, lib7{7, {}};

BITMAP* new_picture(int w, int h)
{
    BITMAP* b = create_bitmap_ex(24, w, h);
    if (!b)
        die("out of memory for a picture");
    clear_to_color(b, 0);
    return b;
}

// ---------------------------------------------------------------------------
// Ground (library 3).

enum class ground { grass, sand, water, stone, dirt, field, highland };

const rgb grass_base{74, 128, 50}, sand_base{212, 190, 134}, water_base{40, 92, 156}, dirt_base{150, 120, 80};

// One ground pixel. The slow variation comes from periodic fields shared by every
// tile of the kind, so any two tiles of a kind meet without a seam.
rgb ground_pixel(ground g, double u, double v, int variant, rng& r)
{
    switch (g) {
    case ground::grass: {
        double n = periodic_noise(u, v, 3, 11) + 0.5 * periodic_noise(u, v, 7, 12);
        rgb c = add(mix(shade(grass_base, 0.86), shade(grass_base, 1.12), n / 1.5), r.range(-7, 7));
        double p = r.unit();
        if (p < 0.10)
            c = add(c, 22);
        else if (p < 0.17)
            c = add(c, -24);
        else if (variant == 1 && p < 0.185)
            c = {196, 188, 84};  // buttercups
        else if (variant == 2 && p < 0.20)
            c = {56, 104, 40};  // clover
        else if (variant == 3 && p < 0.25)
            c = add(c, 12);
        return c;
    }
    case ground::sand: {
        double n = periodic_noise(u, v, 4, 21);
        rgb c = add(mix(shade(sand_base, 0.92), shade(sand_base, 1.05), n), r.range(-6, 6));
        double p = r.unit();
        if (p < 0.05 + 0.02 * variant)
            c = add(c, -30);
        else if (p < 0.08 + 0.02 * variant)
            c = add(c, 18);
        return c;
    }
    case ground::water: {
        double n = periodic_noise(u, v, 3, 31 + variant) * 0.6 + periodic_noise(u, v, 6, 34) * 0.4;
        return add(mix(shade(water_base, 0.85), shade(water_base, 1.12), n), r.range(-3, 3));
    }
    case ground::stone: {
        // Paving: four rows of stones per cell, every other row shifted half a stone.
        const int rows = 4;
        double vv = v * rows;
        int row = static_cast<int>(vv);
        double uu = u * rows + ((row & 1) ? 0.5 : 0.0);
        int column = static_cast<int>(std::floor(uu));
        double fu = uu - column, fv = vv - row;
        if (fu < 0.08 || fv < 0.1)
            return add({96, 90, 82}, r.range(-6, 6));
        int stone_column = ((column % rows) + rows) % rows;
        double tone = hash_unit(static_cast<uint32_t>(stone_column), static_cast<uint32_t>(row), 40 + variant);
        rgb c = mix(rgb{150, 146, 136}, rgb{186, 178, 160}, tone);
        if (fu > 0.9 || fv > 0.86)
            c = add(c, -18);  // the lower edges of a stone catch no light
        else if (fu < 0.16 || fv < 0.2)
            c = add(c, 14);
        return add(c, r.range(-5, 5));
    }
    case ground::dirt: {
        double n = periodic_noise(u, v, 5, 51);
        rgb c = add(mix(shade(dirt_base, 0.88), shade(dirt_base, 1.08), n), r.range(-8, 8));
        if (r.chance(0.05))
            c = add(c, 30);
        return c;
    }
    case ground::highland: {
        // The plateau's top: drier grass with heather, so it reads apart from the meadows below.
        double n = periodic_noise(u, v, 3, 81) + 0.5 * periodic_noise(u, v, 8, 82);
        rgb c = add(mix(rgb{104, 128, 58}, rgb{136, 152, 72}, n / 1.5), r.range(-8, 8));
        double p = r.unit();
        if (p < 0.1)
            c = add(c, 20);
        else if (p < 0.16)
            c = add(c, -22);
        else if (variant == 1 && p < 0.22)
            c = rgb{146, 92, 136};  // heather
        else if (p < 0.18)
            c = rgb{150, 146, 136};  // grit
        return c;
    }
    case ground::field: {
        // Furrows along the cell's u, six to a cell; variant 1 has young crops on the ridges.
        double s = std::sin(v * 6 * 2 * M_PI);
        rgb c = add(mix(rgb{96, 66, 40}, rgb{146, 106, 66}, (s + 1) / 2), r.range(-6, 6));
        if (variant == 1 && s > 0.55 && r.chance(0.55))
            c = add(rgb{90, 150, 56}, r.range(-15, 15));
        return c;
    }
    }
    return {255, 255, 255};
}

// What a pixel function returns for a pixel it leaves to the background.
const rgb no_pixel{-1, -1, -1};

// Draws a 64 x 32 picture from a function that gives each pixel of the diamond.
BITMAP* diamond_picture(const std::function<rgb(int x, int y, double u, double v)>& pixel)
{
    BITMAP* b = new_picture(64, 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x)
            if (in_diamond(x, y)) {
                double u, v;
                cell_uv(x, y, u, v);
                rgb c = pixel(x, y, u, v);
                if (c.r >= 0)
                    putpixel(b, x, y, colour(c));
            }
    return b;
}

// Short light streaks on the water, only over pixels that the mask says are water.
void ripple(BITMAP* b, const std::vector<uint8_t>& water_mask, int count, rng& r)
{
    for (int i = 0; i < count; ++i) {
        int x = r.range(4, 56), y = r.range(3, 28), len = r.range(3, 7);
        rgb c = r.chance(0.5) ? rgb{112, 160, 210} : rgb{84, 132, 190};
        for (int k = 0; k < len; ++k)
            if (in_diamond(x + k, y) && water_mask[y * 64 + x + k])
                putpixel(b, x + k, y, colour(c));
    }
}

BITMAP* plain_ground(ground g, int variant, uint32_t seed)
{
    rng r(seed);
    BITMAP* b = diamond_picture([&](int, int, double u, double v) { return ground_pixel(g, u, v, variant, r); });
    if (g == ground::water) {
        std::vector<uint8_t> all(64 * 32, 1);
        ripple(b, all, 7 + variant * 2, r);
    }
    return b;
}

// A ground picture where two kinds meet. corners: bit 0 top, 1 right, 2 bottom, 3 left;
// a set bit puts the upper kind at that corner. The boundary follows the corners'
// weights, bent by a periodic field so that neighbours agree along their common edge.
BITMAP* transition_ground(ground lower, ground upper, int corners, uint32_t seed)
{
    rng r(seed);
    double c0 = corners & 1, c1 = (corners >> 1) & 1, c2 = (corners >> 2) & 1, c3 = (corners >> 3) & 1;
    bool shore = upper == ground::water;
    std::vector<uint8_t> water_mask(64 * 32, 0);
    BITMAP* b = diamond_picture([&](int x, int y, double u, double v) {
        double w = c0 * (1 - u) * (1 - v) + c1 * u * (1 - v) + c2 * u * v + c3 * (1 - u) * v;
        w += 0.36 * (periodic_noise(u, v, 5, 61) - 0.5) + 0.12 * (periodic_noise(u, v, 11, 62) - 0.5);
        if (w > 0.5) {
            rgb c = ground_pixel(upper, u, v, 0, r);
            if (shore) {
                water_mask[y * 64 + x] = 1;
                if (w < 0.53)
                    return add(rgb{206, 222, 226}, r.range(-10, 10));  // foam on the waterline
                if (w < 0.64)
                    return mix(rgb{92, 152, 166}, c, (w - 0.53) / 0.11);  // shallows
            }
            return c;
        }
        rgb c = ground_pixel(lower, u, v, 0, r);
        if (shore && w > 0.4)
            return shade(c, 0.8);  // wet sand
        if (!shore && w > 0.44 && r.chance(0.4))
            return ground_pixel(upper, u, v, 0, r);  // sand blown into the grass
        return c;
    });
    if (shore)
        ripple(b, water_mask, 5, r);
    return b;
}

// Road arms: bit 0 towards u = 0 (upper left), 1 towards u = 1 (lower right),
// 2 towards v = 0 (upper right), 3 towards v = 1 (lower left).
double distance_to_arms(double u, double v, int arms)
{
    auto segment = [&](double ex, double ey) {
        double dx = ex - 0.5, dy = ey - 0.5;
        double t = std::clamp(((u - 0.5) * dx + (v - 0.5) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
        double px = 0.5 + t * dx - u, py = 0.5 + t * dy - v;
        return std::sqrt(px * px + py * py);
    };
    double d = std::sqrt((u - 0.5) * (u - 0.5) + (v - 0.5) * (v - 0.5));
    if (arms & 1)
        d = std::min(d, segment(0, 0.5));
    if (arms & 2)
        d = std::min(d, segment(1, 0.5));
    if (arms & 4)
        d = std::min(d, segment(0.5, 0));
    if (arms & 8)
        d = std::min(d, segment(0.5, 1));
    return d;
}

BITMAP* road_ground(int arms, uint32_t seed)
{
    rng r(seed);
    return diamond_picture([&](int, int, double u, double v) {
        double d = distance_to_arms(u, v, arms) + 0.08 * (periodic_noise(u, v, 6, 71) - 0.5);
        if (d > 0.24)
            return ground_pixel(ground::grass, u, v, 0, r);
        rgb c = ground_pixel(ground::dirt, u, v, 0, r);
        if (std::abs(d - 0.11) < 0.02)
            c = shade(c, 0.8);  // wheel ruts
        else if (d > 0.21)
            c = mix(c, grass_base, 0.35);
        return c;
    });
}

// Raised ground: a 64 x 64 block whose top is a cell of ground lifted by 32 pixels,
// with earth faces below its two front edges. Blocks side by side hide each other's
// faces, so only the plateau's front edges show a cliff.
BITMAP* raised_ground(ground top, int variant, uint32_t seed)
{
    rng r(seed);
    BITMAP* b = new_picture(64, 64);
    for (int x = 0; x < 64; ++x) {
        bool left = x < 32;
        int edge = 16 + (left ? x : 63 - x) / 2;
        rgb face = left ? rgb{150, 112, 72} : rgb{104, 76, 50};
        for (int k = 0; k < 33; ++k) {
            int y = edge + k;
            if (y > 63)
                break;
            // Strata follow the slope of the edge; a grass lip hangs over the top.
            double band = std::sin(k * 0.55 + hash_unit(x / 6, 0, seed) * 1.5);
            rgb c = add(face, static_cast<int>(band * 10) + r.range(-8, 8));
            if (r.chance(0.04))
                c = add(c, -28);
            if (k < 2 + static_cast<int>(hash_unit(x, 1, seed) * 4))
                c = left ? rgb{70, 122, 46} : rgb{52, 94, 36};
            if (k > 29)
                c = shade(c, 0.82);
            putpixel(b, x, y, colour(c));
        }
    }
    // Copied by hand: draw_sprite would skip magenta, but copy this picture's black background.
    BITMAP* top_cell = plain_ground(top, variant, seed + 1);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x)
            if (int c = getpixel(top_cell, x, y); !is_background(c))
                putpixel(b, x, y, c);
    destroy_bitmap(top_cell);
    if (variant == 2)
        for (int i = 0; i < 5; ++i) {
            pt p = project(0.2 + 0.6 * r.unit(), 0.2 + 0.6 * r.unit(), 0, 32);
            int x = static_cast<int>(p.x), y = static_cast<int>(p.y), rx = r.range(3, 6);
            ellipsefill(b, x, y + 1, rx, rx / 2 + 1, colour({92, 90, 84}));
            ellipsefill(b, x, y, rx, rx / 2 + 1, colour({150, 146, 138}));
            hline(b, x - rx / 2, y - rx / 2, x, colour({186, 182, 172}));
        }
    return b;
}

// ---------------------------------------------------------------------------
// Ground details (library 5): 64 x 32 overlays inside the diamond.

// True when (x, y) lies inside the diamond with a margin (in cell units) from its edges.
bool inside_cell(int x, int y, double margin)
{
    if (!in_diamond(x, y))
        return false;
    double u, v;
    cell_uv(x, y, u, v);
    return u > margin && u < 1 - margin && v > margin && v < 1 - margin;
}

BITMAP* flowers(rgb petal, uint32_t seed)
{
    rng r(seed);
    BITMAP* b = new_picture(64, 32);
    for (int i = 0; i < 26; ++i) {
        int x = r.range(6, 57), y = r.range(3, 27);
        if (!inside_cell(x, y, 0.08) || !inside_cell(x, y + 2, 0.02))
            continue;
        putpixel(b, x, y + 1, colour({52, 110, 38}));
        putpixel(b, x, y + 2, colour({52, 110, 38}));
        rgb c = add(petal, r.range(-20, 20));
        putpixel(b, x, y, colour(c));
        putpixel(b, x - 1, y, colour(shade(c, 0.85)));
        putpixel(b, x + 1, y, colour(shade(c, 0.85)));
        putpixel(b, x, y - 1, colour(add(c, 25)));
    }
    return b;
}

BITMAP* puddle(uint32_t seed)
{
    rng r(seed);
    BITMAP* b = new_picture(64, 32);
    int cx = 32 + r.range(-5, 5), cy = 16 + r.range(-2, 2);
    ellipsefill(b, cx, cy, 15, 6, colour({94, 78, 56}));
    ellipsefill(b, cx + 3, cy + 1, 9, 4, colour({94, 78, 56}));
    ellipsefill(b, cx, cy, 13, 5, colour({78, 96, 110}));
    ellipsefill(b, cx + 3, cy + 1, 7, 3, colour({78, 96, 110}));
    hline(b, cx - 6, cy - 2, cx + 1, colour({150, 180, 206}));
    hline(b, cx + 3, cy + 1, cx + 6, colour({130, 164, 196}));
    return b;
}

// Stepping stones along u (along_u) or v through the middle of the cell.
BITMAP* stepping_stones(bool along_u, uint32_t seed)
{
    rng r(seed);
    BITMAP* b = new_picture(64, 32);
    for (int i = 0; i < 4; ++i) {
        double t = 0.12 + i * 0.25 + r.unit() * 0.05, s = 0.5 + (r.unit() - 0.5) * 0.16;
        pt p = along_u ? project(t, s, 0, 32) : project(s, t, 0, 32);
        int rx = r.range(4, 6), ry = 2 + r.range(0, 1);
        ellipsefill(b, static_cast<int>(p.x), static_cast<int>(p.y) + 1, rx, ry, colour({92, 88, 80}));
        ellipsefill(b, static_cast<int>(p.x), static_cast<int>(p.y), rx, ry, colour(add({168, 162, 150}, r.range(-12, 12))));
        putpixel(b, static_cast<int>(p.x) - 1, static_cast<int>(p.y) - 1, colour({206, 200, 188}));
    }
    return b;
}

// Planks of a bridge that runs along u (along_u) or v, laid across it, reaching both ends of the cell.
BITMAP* bridge_deck(bool along_u, uint32_t seed)
{
    rng r(seed);
    std::array<int, 10> tone{};
    for (int& t : tone)
        t = r.range(-16, 16);
    return diamond_picture([&](int, int, double u, double v) -> rgb {
        double along = along_u ? u : v, across = along_u ? v : u;
        if (across < 0.2 || across > 0.8)
            return no_pixel;
        int plank = std::min(9, static_cast<int>(along * 10));
        double f = along * 10 - plank;
        if (f < 0.12)
            return {60, 42, 26};
        rgb c = add(rgb{150, 112, 70}, tone[plank] + r.range(-6, 6));
        if (across < 0.25 || across > 0.75)
            c = shade(c, 0.8);
        return c;
    });
}

BITMAP* tall_grass(uint32_t seed)
{
    rng r(seed);
    BITMAP* b = new_picture(64, 32);
    for (int i = 0; i < 40; ++i) {
        int x = r.range(8, 55), y = r.range(6, 28);
        if (!inside_cell(x, y, 0.1))
            continue;
        int h = r.range(2, 5);
        rgb c = r.chance(0.5) ? rgb{96, 150, 60} : rgb{60, 112, 40};
        vline(b, x, y - h, y, colour(c));
        putpixel(b, x + (r.chance(0.5) ? 1 : -1), y - h, colour(add(c, 20)));
    }
    return b;
}

BITMAP* mushrooms(uint32_t seed)
{
    rng r(seed);
    BITMAP* b = new_picture(64, 32);
    for (int i = 0; i < 7; ++i) {
        int x = r.range(14, 50), y = r.range(8, 24);
        if (!inside_cell(x, y, 0.18))
            continue;
        vline(b, x, y - 2, y, colour({230, 224, 206}));
        rectfill(b, x - 2, y - 4, x + 2, y - 3, colour({190, 40, 32}));
        putpixel(b, x - 1, y - 4, colour({250, 240, 230}));
    }
    // fallen leaves
    for (int i = 0; i < 14; ++i) {
        int x = r.range(8, 56), y = r.range(4, 28);
        if (inside_cell(x, y, 0.05))
            hline(b, x, y, x + 1, colour(r.chance(0.5) ? rgb{176, 110, 40} : rgb{150, 136, 50}));
    }
    return b;
}

// ---------------------------------------------------------------------------
// Small objects (library 4): 64 pixels wide, standing on the middle of the cell.

// A fence from the cell's middle towards the edges named by arms (bits as for roads).
BITMAP* fence(int arms)
{
    const int h = 48;
    BITMAP* b = new_picture(64, h);
    const rgb wood{138, 98, 58}, dark{96, 66, 40}, light{176, 134, 86};
    pt ends[4] = {{0, 0.5}, {1, 0.5}, {0.5, 0}, {0.5, 1}};
    auto post = [&](double u, double v) {
        pt p = project(u, v, 0, h);
        int x = static_cast<int>(std::lround(p.x)), y = static_cast<int>(std::lround(p.y));
        rectfill(b, x - 1, y - 15, x + 1, y, colour(wood));
        vline(b, x + 1, y - 15, y, colour(dark));
        putpixel(b, x - 1, y - 16, colour(light));
        putpixel(b, x, y - 16, colour(light));
    };
    auto rails = [&](int arm) {
        pt e = ends[arm];
        for (int z : {5, 11}) {
            pt a = project(0.5, 0.5, z, h), q = project(e.x, e.y, z, h);
            draw_line(b, a, q, wood);
            draw_line(b, {a.x, a.y + 1}, {q.x, q.y + 1}, dark);
            draw_line(b, {a.x, a.y - 1}, {q.x, q.y - 1}, light);
        }
        post(0.5 + (e.x - 0.5) * 0.55, 0.5 + (e.y - 0.5) * 0.55);
    };
    // back arms first, then the middle post, then the front arms over them
    for (int arm : {0, 2})
        if (arms & (1 << arm))
            rails(arm);
    post(0.5, 0.5);
    for (int arm : {1, 3})
        if (arms & (1 << arm))
            rails(arm);
    return b;
}

// Rock: the background is magenta rather than black, both being transparent.
BITMAP* rock(int size, uint32_t seed)
{
    rng r(seed);
    const int h = 48;
    BITMAP* b = new_picture(64, h);
    clear_to_color(b, magenta_colour());
    stipple_ellipse(b, 37, h - 15, 13 + size * 4, 5 + size, {30, 40, 26});
    int cx = 32, base = h - 15;
    std::vector<pt> outline;
    for (int i = 0; i < 9; ++i) {
        double a = M_PI + i * M_PI / 8;
        double rr = (8 + size * 4) * (0.8 + r.unit() * 0.35);
        outline.push_back({cx + std::cos(a) * rr * 1.3, base + std::sin(a) * rr});
    }
    std::vector<int> xy;
    for (const pt& p : outline) {
        xy.push_back(static_cast<int>(p.x));
        xy.push_back(static_cast<int>(p.y));
    }
    polygon(b, static_cast<int>(outline.size()), xy.data(), colour({118, 114, 108}));
    // lit facet on the upper left, dark on the right
    fill_poly(b, {outline[1], outline[2], outline[3], outline[4], {cx - 1.0, base - 2.0}}, {156, 152, 144});
    fill_poly(b, {outline[5], outline[6], outline[7], {cx + 4.0, base - 1.0}}, {92, 88, 84});
    grain(b, 7, r);
    return b;
}

// A box standing on the cell: (u0..u1) x (v0..v1), z from z0 to z1, in a picture h high.
void box(BITMAP* b, double u0, double u1, double v0, double v1, double z0, double z1, int h, rgb left, rgb right,
         rgb top)
{
    fill_poly(b, {project(u0, v1, z0, h), project(u1, v1, z0, h), project(u1, v1, z1, h), project(u0, v1, z1, h)}, left);
    fill_poly(b, {project(u1, v1, z0, h), project(u1, v0, z0, h), project(u1, v0, z1, h), project(u1, v1, z1, h)}, right);
    fill_poly(b, {project(u0, v0, z1, h), project(u1, v0, z1, h), project(u1, v1, z1, h), project(u0, v1, z1, h)}, top);
}

BITMAP* crates(bool stack, uint32_t seed)
{
    rng r(seed);
    const int h = 56;
    BITMAP* b = new_picture(64, h);
    stipple_ellipse(b, 38, h - 15, 20, 7, {30, 40, 26});
    auto crate = [&](double u0, double v0, double s, double z0) {
        const rgb left{170, 126, 74}, right{126, 90, 52}, top{196, 154, 98};
        box(b, u0, u0 + s, v0, v0 + s, z0, z0 + s * 44, h, left, right, top);
        // boards and cross-braces in a darker brown
        const rgb line_colour{84, 58, 32};
        draw_line(b, project(u0, v0 + s, z0, h), project(u0 + s, v0 + s, z0 + s * 44, h), line_colour);
        draw_line(b, project(u0 + s, v0 + s, z0, h), project(u0 + s, v0, z0 + s * 44, h), line_colour);
        draw_line(b, project(u0, v0 + s, z0 + s * 44, h), project(u0 + s, v0 + s, z0 + s * 44, h), line_colour);
        draw_line(b, project(u0 + s, v0 + s, z0, h), project(u0 + s, v0 + s, z0 + s * 44, h), line_colour);
    };
    crate(0.28, 0.3, 0.34, 0);
    if (stack) {
        crate(0.62, 0.22, 0.26, 0);
        crate(0.32, 0.36, 0.26, 15);
    }
    grain(b, 6, r);
    return b;
}

BITMAP* barrel(uint32_t seed)
{
    rng r(seed);
    const int h = 48;
    BITMAP* b = new_picture(64, h);
    stipple_ellipse(b, 37, h - 15, 12, 5, {30, 40, 26});
    int cx = 32, base = h - 16;
    for (int y = base - 18; y <= base; ++y) {
        double t = (y - (base - 9)) / 9.0;
        int half = static_cast<int>(7 + 1.5 * (1 - t * t));
        for (int x = cx - half; x <= cx + half; ++x) {
            double s = (x - cx) / static_cast<double>(half);
            rgb c = mix(rgb{176, 122, 70}, rgb{98, 64, 36}, (s + 1) / 2);
            if (y == base - 15 || y == base - 3)
                c = {70, 70, 76};  // hoops
            putpixel(b, x, y, colour(c));
        }
    }
    ellipsefill(b, cx, base - 18, 7, 3, colour({150, 106, 62}));
    ellipse(b, cx, base - 18, 7, 3, colour({84, 56, 32}));
    grain(b, 5, r);
    return b;
}

BITMAP* bush(int size, uint32_t seed)
{
    rng r(seed);
    const int h = 48;
    BITMAP* b = new_picture(64, h);
    stipple_ellipse(b, 38, h - 15, 16 + size * 2, 6, {24, 40, 20});
    int cx = 32, base = h - 18;
    for (int i = 0; i < 9; ++i) {
        int x = cx + r.range(-9 - size * 2, 9 + size * 2), y = base - r.range(0, 8 + size * 3);
        circlefill(b, x + 1, y + 1, 6 + size, colour({34, 72, 30}));
    }
    for (int i = 0; i < 9; ++i) {
        int x = cx + r.range(-8 - size * 2, 7 + size * 2), y = base - r.range(2, 9 + size * 3);
        circlefill(b, x, y, 5 + size, colour({56, 110, 44}));
    }
    for (int i = 0; i < 6; ++i) {
        int x = cx + r.range(-8, 2), y = base - r.range(6, 10 + size * 3);
        circlefill(b, x, y, 2 + size / 2, colour({92, 150, 64}));
    }
    if (size == 0)
        for (int i = 0; i < 6; ++i)
            putpixel(b, cx + r.range(-10, 10), base - r.range(0, 10), colour({210, 40, 50}));  // berries
    grain(b, 8, r);
    return b;
}

BITMAP* well(uint32_t seed)
{
    rng r(seed);
    const int h = 64;
    BITMAP* b = new_picture(64, h);
    stipple_ellipse(b, 38, h - 15, 22, 8, {30, 40, 26});
    int cx = 32, base = h - 16;
    // stone ring: a short cylinder seen from above
    for (int y = base - 10; y <= base; ++y)
        for (int x = cx - 14; x <= cx + 14; ++x) {
            double s = (x - cx) / 14.0;
            rgb c = mix(rgb{176, 170, 160}, rgb{104, 100, 94}, (s + 1) / 2);
            if ((y - base) % 4 == 0 || ((x + (y / 4) * 3) % 7 == 0))
                c = {90, 86, 80};
            putpixel(b, x, y, colour(c));
        }
    ellipsefill(b, cx, base, 14, 6, colour({120, 116, 108}));
    ellipsefill(b, cx, base - 10, 14, 6, colour({164, 158, 148}));
    ellipsefill(b, cx, base - 10, 10, 4, colour({20, 36, 52}));
    // posts and a small roof
    rectfill(b, cx - 13, base - 34, cx - 11, base - 8, colour({120, 84, 50}));
    rectfill(b, cx + 11, base - 34, cx + 13, base - 8, colour({96, 66, 40}));
    hline(b, cx - 12, base - 28, cx + 12, colour({84, 58, 34}));
    vline(b, cx, base - 28, base - 16, colour({200, 200, 190}));
    rectfill(b, cx - 2, base - 17, cx + 2, base - 13, colour({120, 84, 50}));
    fill_poly(b, {{cx - 18.0, base - 30.0}, {cx * 1.0, base - 44.0}, {cx + 2.0, base - 44.0}, {cx + 2.0, base - 30.0}},
              {170, 64, 46});
    fill_poly(b, {{cx + 2.0, base - 44.0}, {cx + 19.0, base - 30.0}, {cx + 2.0, base - 30.0}}, {126, 46, 36});
    grain(b, 6, r);
    return b;
}

// Signpost: magenta background.
BITMAP* signpost(uint32_t seed)
{
    rng r(seed);
    const int h = 56;
    BITMAP* b = new_picture(64, h);
    clear_to_color(b, magenta_colour());
    int cx = 32, base = h - 16;
    rectfill(b, cx - 1, base - 30, cx + 1, base, colour({120, 84, 50}));
    fill_poly(b, {{cx - 14.0, base - 30.0}, {cx + 10.0, base - 26.0}, {cx + 14.0, base - 22.0}, {cx + 10.0, base - 19.0},
                  {cx - 14.0, base - 23.0}},
              {190, 150, 96});
    fill_poly(b, {{cx + 12.0, base - 36.0}, {cx - 10.0, base - 33.0}, {cx - 14.0, base - 30.0}, {cx - 10.0, base - 27.0},
                  {cx + 12.0, base - 30.0}},
              {168, 128, 80});
    hline(b, cx - 10, base - 25, cx + 6, colour({70, 50, 30}));
    hline(b, cx - 6, base - 31, cx + 8, colour({70, 50, 30}));
    grain(b, 5, r);
    return b;
}

BITMAP* hay_bale(uint32_t seed)
{
    rng r(seed);
    const int h = 48;
    BITMAP* b = new_picture(64, h);
    stipple_ellipse(b, 38, h - 15, 18, 6, {30, 40, 26});
    int cx = 32, base = h - 16;
    ellipsefill(b, cx + 4, base - 9, 11, 10, colour({170, 140, 62}));
    rectfill(b, cx - 10, base - 19, cx + 4, base, colour({204, 172, 84}));
    ellipsefill(b, cx - 10, base - 9, 6, 10, colour({226, 198, 110}));
    ellipse(b, cx - 10, base - 9, 3, 6, colour({176, 144, 66}));
    for (int i = 0; i < 40; ++i)
        putpixel(b, cx + r.range(-12, 12), base - r.range(0, 19), colour({238, 214, 130}));
    grain(b, 8, r);
    return b;
}

BITMAP* woodpile(uint32_t seed)
{
    rng r(seed);
    const int h = 48;
    BITMAP* b = new_picture(64, h);
    stipple_ellipse(b, 38, h - 15, 20, 7, {30, 40, 26});
    int base = h - 16;
    for (int row = 0; row < 3; ++row)
        for (int i = 0; i < 4 - row; ++i) {
            int x = 20 + row * 4 + i * 8, y = base - 3 - row * 6;
            // logs lie along v: their cut ends face the lower left
            line(b, x, y, x + 12, y - 6, colour({110, 76, 44}));
            line(b, x, y + 2, x + 12, y - 4, colour({84, 56, 32}));
            circlefill(b, x, y, 3, colour({196, 160, 110}));
            circle(b, x, y, 3, colour({120, 82, 46}));
            putpixel(b, x, y, colour({150, 110, 70}));
        }
    grain(b, 5, r);
    return b;
}

// A railing along both long sides of a bridge cell that runs along u (along_u) or v.
BITMAP* bridge_rails(bool along_u)
{
    const int h = 40;
    BITMAP* b = new_picture(64, h);
    const rgb wood{128, 90, 52}, dark{86, 60, 34};
    for (double side : {0.18, 0.82}) {
        auto at = [&](double t, double z) { return along_u ? project(t, side, z, h) : project(side, t, z, h); };
        for (double t : {0.0, 0.5, 1.0}) {
            pt p = at(t, 0), q = at(t, 9);
            draw_line(b, p, q, dark);
            draw_line(b, {p.x + 1, p.y}, {q.x + 1, q.y}, wood);
        }
        draw_line(b, at(0, 9), at(1, 9), wood);
        draw_line(b, at(0, 10), at(1, 10), {170, 128, 80});
    }
    return b;
}

// ---------------------------------------------------------------------------
// Walls (library 6): 32 pixels wide, standing on one front edge of a cell. A piece for
// the lower-right edge fills the right half of the cell's box; a piece for the lower-left
// edge, drawn half a cell further left by its layer, fills the left half.

enum class wall_kind { stone, mossy, battlement, gate, hedge, palisade };

const int wall_height = 40;

BITMAP* wall(wall_kind kind, bool lower_left_edge, uint32_t seed)
{
    rng r(seed);
    const int h = 64, w = 32;
    BITMAP* b = new_picture(w, h);
    const double thickness = 0.13;
    int top_extra = kind == wall_kind::battlement ? 6 : 0;
    // s: 0..1 along the wall, from its upper end to its lower end (from the cell's left
    // corner to the bottom corner for the lower-left edge, from the right corner to the
    // bottom corner for the lower-right one).
    auto base_y = [&](int x) { return lower_left_edge ? h - 16 + x / 2.0 : h - x / 2.0; };
    auto along = [&](int x) { return lower_left_edge ? x / 32.0 : (31 - x) / 32.0; };
    rgb face_colour = lower_left_edge ? rgb{176, 170, 158} : rgb{128, 122, 112};
    if (kind == wall_kind::hedge)
        face_colour = lower_left_edge ? rgb{64, 118, 46} : rgb{44, 88, 34};
    if (kind == wall_kind::palisade)
        face_colour = lower_left_edge ? rgb{150, 108, 64} : rgb{110, 78, 46};
    for (int x = 0; x < w; ++x) {
        double by = base_y(x), s = along(x);
        double top = wall_height;
        if (kind == wall_kind::hedge)
            top = wall_height - 12 + 4 * std::sin(s * 11 + seed) + r.range(0, 2);
        if (kind == wall_kind::palisade) {
            double f = s * 6 - std::floor(s * 6);
            top = wall_height - 4 + 5 * (1 - std::abs(f - 0.5) * 2);
        }
        if (kind == wall_kind::battlement && static_cast<int>(s * 8) % 2 == 0)
            top += top_extra;
        for (int z = 0; z <= top; ++z) {
            int y = static_cast<int>(std::floor(by - z));
            if (y < 0 || y >= h)
                continue;
            if (kind == wall_kind::gate) {
                // an arched opening through the middle of the wall
                double ds = (s - 0.5) * 32, dz = z - 14.0;
                if (std::abs(ds) < 9 && (z < 14 || ds * ds + dz * dz < 81))
                    continue;
            }
            rgb c = face_colour;
            if (kind == wall_kind::stone || kind == wall_kind::mossy || kind == wall_kind::battlement ||
                kind == wall_kind::gate) {
                int course = z / 6;
                double offset = (course & 1) ? 0.5 : 0.0;
                double brick = s * 5 + offset;
                double fb = brick - std::floor(brick);
                uint32_t id = static_cast<uint32_t>(std::floor(brick) + 16) * 31 + course;
                c = add(c, static_cast<int>(hash_unit(id, 1, seed) * 22) - 11);
                if (z % 6 == 0 || fb < 0.07)
                    c = shade(face_colour, 0.7);
                if (kind == wall_kind::mossy && z < 14 && hash_unit(x, z, seed) < 0.5 - z / 30.0)
                    c = lower_left_edge ? rgb{84, 120, 56} : rgb{62, 92, 42};
            } else if (kind == wall_kind::hedge) {
                if (r.chance(0.25))
                    c = add(c, r.chance(0.5) ? 20 : -18);
            } else {
                double f = s * 6 - std::floor(s * 6);
                if (f < 0.12)
                    c = shade(face_colour, 0.65);
                else
                    c = add(c, static_cast<int>((0.5 - std::abs(f - 0.55)) * 24));
            }
            if (z < 2)
                c = shade(c, 0.8);
            putpixel(b, x, y, colour(c));
        }
    }
    // top of the wall: a thin strip leading into the cell
    if (kind == wall_kind::stone || kind == wall_kind::mossy || kind == wall_kind::gate) {
        rgb cap = kind == wall_kind::mossy ? rgb{120, 140, 96} : rgb{196, 190, 178};
        // from the wall's upper end (a) to its lower end (e), leaning into the cell
        double dt = thickness * 32, in = lower_left_edge ? dt : -dt;
        pt a{lower_left_edge ? 0.0 : 32.0, h - 16.0 - wall_height};
        pt e{lower_left_edge ? 32.0 : 0.0, h - 0.0 - wall_height};
        fill_poly(b, {a, e, {e.x + in, e.y - dt / 2}, {a.x + in, a.y - dt / 2}}, cap);
    }
    return b;
}

// ---------------------------------------------------------------------------
// Trees and houses (library 7): 64 pixels wide, up to 128 high, standing on the cell
// of their bottom 32 rows.

BITMAP* leafy_tree(int size, uint32_t seed)
{
    rng r(seed);
    const int h = size ? 112 : 88;
    BITMAP* b = new_picture(64, h);
    const int cx = 32, base = h - 16;
    stipple_ellipse(b, cx + 10, base + 1, 20 + size * 4, 8 + size, {24, 38, 20});
    int trunk = 22 + size * 8;
    rectfill(b, cx - 2, base - trunk, cx + 2, base, colour({104, 72, 44}));
    vline(b, cx + 2, base - trunk, base, colour({70, 48, 30}));
    putpixel(b, cx - 3, base, colour({104, 72, 44}));
    putpixel(b, cx + 3, base, colour({70, 48, 30}));
    int crown = base - trunk - 14 - size * 6, radius = 14 + size * 4;
    for (int i = 0; i < 12; ++i) {
        int x = cx + r.range(-radius + 6, radius - 6), y = crown + r.range(-radius / 2, radius / 2 + 4);
        circlefill(b, x + 2, y + 3, r.range(7, 10) + size * 2, colour({30, 68, 30}));
    }
    for (int i = 0; i < 12; ++i) {
        int x = cx + r.range(-radius + 8, radius - 8), y = crown + r.range(-radius / 2 - 2, radius / 2);
        circlefill(b, x, y, r.range(6, 9) + size, colour({54, 104, 42}));
    }
    for (int i = 0; i < 7; ++i) {
        int x = cx + r.range(-radius + 6, 2), y = crown + r.range(-radius / 2 - 4, 0);
        circlefill(b, x, y, r.range(3, 5) + size, colour({88, 146, 60}));
    }
    // leaves: flecks of light and dark over the crown
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < 64; ++x) {
            int c = getpixel(b, x, y);
            if (is_background(c) || y > base - trunk + 4 || getg24(c) < getr24(c) + 20)
                continue;
            double p = r.unit();
            if (p < 0.12)
                putpixel(b, x, y, colour(add(rgb_of(c), 22)));
            else if (p < 0.22)
                putpixel(b, x, y, colour(add(rgb_of(c), -20)));
        }
    return b;
}

// lift: blank rows below the picture, for a tree that stands on raised ground.
BITMAP* pine_tree(int size, uint32_t seed, int lift = 0)
{
    rng r(seed);
    const int h = (size ? 124 : 96) + lift;
    BITMAP* b = new_picture(64, h);
    const int cx = 32, base = h - 16 - lift;
    stipple_ellipse(b, cx + 9, base + 1, 15 + size * 3, 6, {24, 38, 20});
    rectfill(b, cx - 2, base - 14, cx + 2, base, colour({96, 64, 40}));
    vline(b, cx + 2, base - 14, base, colour({64, 42, 28}));
    int layers = 4 + size, top = 10;
    double span = (base - 10 - top) / static_cast<double>(layers);
    for (int i = 0; i < layers; ++i) {
        double apex = top + i * span * 0.85, bottom = apex + span * 1.6;
        double half = 7 + i * (size ? 4.0 : 4.5);
        fill_poly(b, {{cx + 0.0, apex}, {cx + half, bottom}, {cx - half, bottom}}, {30, 74, 46});
        fill_poly(b, {{cx + 0.0, apex}, {cx + 0.0, bottom + 1}, {cx - half, bottom}}, {46, 100, 58});
        for (int k = 0; k < 8; ++k) {
            int x = cx + r.range(static_cast<int>(-half) + 2, static_cast<int>(half) - 2);
            hline(b, x, static_cast<int>(bottom), x + 2, colour({22, 56, 36}));
        }
    }
    grain(b, 6, r);
    return b;
}

struct house_style {
    rgb wall_lit, wall_shade, roof_lit, roof_shade;
    bool ridge_along_u;  // the gable then faces the lower right
    double wall_h, roof_h;
    bool timbered;
    bool thatch;
};

// A quad on the lower-left face (v = v1): u from a to b, z from z0 to z1.
void on_left_face(BITMAP* b, double v1, double a, double e, double z0, double z1, int h, rgb c)
{
    fill_poly(b, {project(a, v1, z0, h), project(e, v1, z0, h), project(e, v1, z1, h), project(a, v1, z1, h)}, c);
}

// A quad on the lower-right face (u = u1): v from a to b, z from z0 to z1.
void on_right_face(BITMAP* b, double u1, double a, double e, double z0, double z1, int h, rgb c)
{
    fill_poly(b, {project(u1, a, z0, h), project(u1, e, z0, h), project(u1, e, z1, h), project(u1, a, z1, h)}, c);
}

BITMAP* house(const house_style& st, uint32_t seed)
{
    rng r(seed);
    const int h = 104;
    BITMAP* b = new_picture(64, h);
    const double u0 = 0.12, u1 = 0.88, v0 = 0.12, v1 = 0.88, o = 0.07;
    const double hw = st.wall_h, top = st.wall_h + st.roof_h;
    const double mid = 0.5;
    stipple_ellipse(b, 44, h - 14, 24, 9, {26, 36, 22});
    const rgb frame{64, 44, 28}, glass{40, 58, 78}, glass_lit{96, 130, 160}, door{96, 62, 34};
    if (st.ridge_along_u) {
        // back roof plane, walls, gable, front roof plane
        fill_poly(b, {project(u0 - o, mid, top, h), project(u1 + o, mid, top, h), project(u1 + o, v0 - o, hw - 4, h),
                      project(u0 - o, v0 - o, hw - 4, h)},
                  st.roof_shade);
        on_left_face(b, v1, u0, u1, 0, hw, h, st.wall_lit);
        on_right_face(b, u1, v0, v1, 0, hw, h, st.wall_shade);
        fill_poly(b, {project(u1, v0, hw, h), project(u1, v1, hw, h), project(u1, mid, top, h)}, st.wall_shade);
        // door and windows on the long side, a window in the gable
        on_left_face(b, v1, 0.44, 0.58, 0, 17, h, door);
        on_left_face(b, v1, 0.2, 0.34, 9, 19, h, glass);
        on_left_face(b, v1, 0.66, 0.8, 9, 19, h, glass);
        on_left_face(b, v1, 0.2, 0.27, 14, 19, h, glass_lit);
        on_left_face(b, v1, 0.66, 0.73, 14, 19, h, glass_lit);
        on_right_face(b, u1, 0.36, 0.64, 8, 18, h, glass);
        on_right_face(b, u1, 0.42, 0.58, hw + 3, hw + 9, h, glass);
        if (st.timbered) {
            for (double u : {u0 + 0.01, 0.4, 0.62, u1 - 0.01})
                draw_line(b, project(u, v1, 0, h), project(u, v1, hw, h), frame);
            draw_line(b, project(u0, v1, hw - 1, h), project(u1, v1, hw - 1, h), frame);
            draw_line(b, project(u0, v1, 8, h), project(0.4, v1, 8, h), frame);
            draw_line(b, project(0.62, v1, 8, h), project(u1, v1, 8, h), frame);
            draw_line(b, project(u1, v0, hw, h), project(u1, v1, hw, h), frame);
            draw_line(b, project(u1, v0 + 0.01, 0, h), project(u1, v0 + 0.01, hw, h), frame);
        }
        fill_poly(b, {project(u0 - o, mid, top, h), project(u1 + o, mid, top, h), project(u1 + o, v1 + o, hw - 4, h),
                      project(u0 - o, v1 + o, hw - 4, h)},
                  st.roof_lit);
        // courses of tiles (or bundles of thatch) parallel to the ridge
        for (int i = 1; i < 6; ++i) {
            double t = i / 6.0;
            double v = mid + (v1 + o - mid) * t, z = top + (hw - 4 - top) * t;
            draw_line(b, project(u0 - o, v, z, h), project(u1 + o, v, z, h), shade(st.roof_lit, st.thatch ? 0.86 : 0.78));
        }
        draw_line(b, project(u0 - o, mid, top, h), project(u1 + o, mid, top, h), add(st.roof_lit, 30));
        // chimney
        box(b, 0.26, 0.36, 0.36, 0.46, top - 10, top + 8, h, {150, 96, 76}, {112, 70, 56}, {70, 50, 44});
    } else {
        fill_poly(b, {project(mid, v0 - o, top, h), project(mid, v1 + o, top, h), project(u0 - o, v1 + o, hw - 4, h),
                      project(u0 - o, v0 - o, hw - 4, h)},
                  st.roof_shade);
        on_left_face(b, v1, u0, u1, 0, hw, h, st.wall_lit);
        on_right_face(b, u1, v0, v1, 0, hw, h, st.wall_shade);
        fill_poly(b, {project(u0, v1, hw, h), project(u1, v1, hw, h), project(mid, v1, top, h)}, st.wall_lit);
        on_left_face(b, v1, 0.43, 0.57, 0, 17, h, door);
        on_left_face(b, v1, 0.43, 0.57, hw + 3, hw + 9, h, glass);
        on_right_face(b, u1, 0.2, 0.34, 9, 19, h, glass);
        on_right_face(b, u1, 0.66, 0.8, 9, 19, h, glass);
        if (st.timbered) {
            for (double v : {v0 + 0.01, 0.5, v1 - 0.01})
                draw_line(b, project(u1, v, 0, h), project(u1, v, hw, h), frame);
            draw_line(b, project(u1, v0, hw - 1, h), project(u1, v1, hw - 1, h), frame);
            draw_line(b, project(u0, v1, hw, h), project(u1, v1, hw, h), frame);
            draw_line(b, project(u0 + 0.01, v1, 0, h), project(u0 + 0.01, v1, hw, h), frame);
        }
        fill_poly(b, {project(mid, v0 - o, top, h), project(mid, v1 + o, top, h), project(u1 + o, v1 + o, hw - 4, h),
                      project(u1 + o, v0 - o, hw - 4, h)},
                  st.roof_shade);
        for (int i = 1; i < 6; ++i) {
            double t = i / 6.0;
            double u = mid + (u1 + o - mid) * t, z = top + (hw - 4 - top) * t;
            draw_line(b, project(u, v0 - o, z, h), project(u, v1 + o, z, h), shade(st.roof_shade, 0.8));
        }
        draw_line(b, project(mid, v0 - o, top, h), project(mid, v1 + o, top, h), add(st.roof_lit, 20));
        box(b, 0.62, 0.72, 0.3, 0.4, top - 10, top + 8, h, {150, 96, 76}, {112, 70, 56}, {70, 50, 44});
    }
    grain(b, st.thatch ? 10 : 5, r);
    return b;
}

BITMAP* tower(uint32_t seed)
{
    rng r(seed);
    const int h = 128;
    BITMAP* b = new_picture(64, h);
    const double u0 = 0.2, u1 = 0.8, v0 = 0.2, v1 = 0.8, hw = 64;
    stipple_ellipse(b, 42, h - 14, 22, 9, {26, 36, 22});
    on_left_face(b, v1, u0, u1, 0, hw, h, {178, 172, 160});
    on_right_face(b, u1, v0, v1, 0, hw, h, {126, 120, 110});
    // courses of stone
    for (int z = 6; z < hw; z += 7) {
        draw_line(b, project(u0, v1, z, h), project(u1, v1, z, h), {134, 128, 118});
        draw_line(b, project(u1, v0, z, h), project(u1, v1, z, h), {98, 94, 86});
    }
    on_left_face(b, v1, 0.42, 0.58, 0, 18, h, {70, 46, 28});
    on_left_face(b, v1, 0.46, 0.54, 36, 46, h, {30, 36, 46});
    on_right_face(b, u1, 0.46, 0.54, 44, 54, h, {26, 30, 40});
    // pointed roof
    pt apex = project(0.5, 0.5, hw + 40, h);
    fill_poly(b, {project(u0 - 0.05, v1 + 0.05, hw, h), project(u1 + 0.05, v1 + 0.05, hw, h), apex}, {150, 58, 44});
    fill_poly(b, {project(u1 + 0.05, v1 + 0.05, hw, h), project(u1 + 0.05, v0 - 0.05, hw, h), apex}, {108, 40, 32});
    draw_line(b, project(u1 + 0.05, v1 + 0.05, hw, h), apex, {186, 84, 62});
    putpixel(b, static_cast<int>(apex.x), static_cast<int>(apex.y) - 1, colour({220, 190, 80}));
    grain(b, 6, r);
    return b;
}

// ---------------------------------------------------------------------------
// The pictures of every library, with the ids the map needs.

struct tile_ids {
    std::array<int, 4> grass{};
    std::array<int, 3> sand{}, water{}, stone{};
    int dirt = 0;
    std::array<int, 2> field{};
    std::array<int, 16> road{};          // by arms; [0] unused
    std::array<int, 16> grass_sand{};    // by corners; [0], [15] unused
    std::array<int, 16> sand_water{};
    std::array<int, 3> raised{};
    std::array<int, 4> flowers{};
    std::array<int, 2> puddle{}, stones{}, deck{};
    int tall_grass = 0, mushrooms = 0;
    std::array<int, 16> fence{};
    std::array<int, 2> rock{}, crates{}, bush{}, rails{};
    int barrel = 0, well = 0, signpost = 0, hay = 0, woodpile = 0;
    // walls: [kind][0] for the lower-right edge (layer 4), [kind][1] for the lower-left edge (layer 3)
    std::array<std::array<int, 2>, 6> wall{};
    std::array<int, 2> oak{}, pine{};
    int high_pine = 0;  // a pine on the plateau
    std::array<int, 4> house{};
    int tower = 0;
};

tile_ids draw_tiles()
{
    tile_ids t;
    uint32_t seed = 1000;
    // one variant of the ground for each id the array has room for
    auto grounds = [&](auto& ids, ground g) {
        for (size_t i = 0; i < ids.size(); ++i)
            ids[i] = lib3.add(plain_ground(g, static_cast<int>(i), ++seed));
    };
    grounds(t.grass, ground::grass);
    grounds(t.sand, ground::sand);
    grounds(t.water, ground::water);
    grounds(t.stone, ground::stone);
    t.dirt = lib3.add(plain_ground(ground::dirt, 0, ++seed));
    grounds(t.field, ground::field);
    for (int arms = 1; arms < 16; ++arms)
        t.road[arms] = lib3.add(road_ground(arms, ++seed));
    for (int c = 1; c < 15; ++c)
        t.grass_sand[c] = lib3.add(transition_ground(ground::grass, ground::sand, c, ++seed));
    for (int c = 1; c < 15; ++c)
        t.sand_water[c] = lib3.add(transition_ground(ground::sand, ground::water, c, ++seed));
    for (int i = 0; i < 3; ++i)
        t.raised[i] = lib3.add(raised_ground(ground::highland, i, ++seed));

    seed = 2000;
    const rgb petals[4] = {{214, 48, 52}, {236, 208, 60}, {120, 110, 220}, {240, 240, 236}};
    for (int i = 0; i < 4; ++i)
        t.flowers[i] = lib5.add(flowers(petals[i], ++seed));
    for (int i = 0; i < 2; ++i)
        t.puddle[i] = lib5.add(puddle(++seed));
    t.stones[0] = lib5.add(stepping_stones(true, ++seed));
    t.stones[1] = lib5.add(stepping_stones(false, ++seed));
    for (int i = 0; i < 2; ++i)
        t.deck[i] = lib5.add(bridge_deck(i == 0, ++seed));
    t.tall_grass = lib5.add(tall_grass(++seed));
    t.mushrooms = lib5.add(mushrooms(++seed));

    seed = 3000;
    for (int arms = 1; arms < 16; ++arms)
        t.fence[arms] = lib4.add(fence(arms));
    t.rock[0] = lib4.add(rock(0, ++seed));
    t.rock[1] = lib4.add(rock(2, ++seed));
    t.crates[0] = lib4.add(crates(false, ++seed));
    t.crates[1] = lib4.add(crates(true, ++seed));
    t.barrel = lib4.add(barrel(++seed));
    t.bush[0] = lib4.add(bush(0, ++seed));
    t.bush[1] = lib4.add(bush(1, ++seed));
    t.well = lib4.add(well(++seed));
    t.signpost = lib4.add(signpost(++seed));
    t.hay = lib4.add(hay_bale(++seed));
    t.woodpile = lib4.add(woodpile(++seed));
    t.rails[0] = lib4.add(bridge_rails(true));
    t.rails[1] = lib4.add(bridge_rails(false));

    seed = 4000;
    for (int k = 0; k < 6; ++k)
        for (int edge = 0; edge < 2; ++edge)
            t.wall[k][edge] = lib6.add(wall(static_cast<wall_kind>(k), edge == 1, ++seed));

    seed = 5000;
    t.oak[0] = lib7.add(leafy_tree(0, ++seed));
    t.oak[1] = lib7.add(leafy_tree(1, ++seed));
    t.pine[0] = lib7.add(pine_tree(0, ++seed));
    t.pine[1] = lib7.add(pine_tree(1, ++seed));
    t.high_pine = lib7.add(pine_tree(0, ++seed, 32));
    const house_style styles[4] = {
        {{226, 214, 186}, {176, 164, 140}, {178, 66, 48}, {132, 48, 36}, true, 28, 24, true, false},
        {{214, 206, 190}, {160, 152, 138}, {84, 98, 124}, {60, 70, 92}, false, 28, 26, false, false},
        {{200, 170, 130}, {150, 124, 94}, {196, 164, 92}, {150, 124, 66}, true, 24, 28, false, true},
        {{230, 222, 204}, {178, 170, 152}, {160, 72, 52}, {118, 52, 38}, false, 32, 24, true, false},
    };
    for (int i = 0; i < 4; ++i)
        t.house[i] = lib7.add(house(styles[i], ++seed));
    t.tower = lib7.add(tower(++seed));
    return t;
}

// ---------------------------------------------------------------------------
// The world: 64 x 48 cells.

constexpr int map_w = 64, map_h = 48;

enum terrain_rank : uint8_t { t_grass = 0, t_sand = 1, t_water = 2 };

struct world {
    // terrain at the corners of the cells: (map_w + 1) x (map_h + 1)
    std::vector<uint8_t> corner = std::vector<uint8_t>((map_w + 1) * (map_h + 1), t_grass);
    std::array<std::vector<int>, 8> layer;  // per cell, 0 for none
    std::vector<uint8_t> low_used = std::vector<uint8_t>(map_w * map_h, 0);     // a layer 1, 3, 4 or 6 piece
    std::vector<uint8_t> low_blocked = std::vector<uint8_t>(map_w * map_h, 0);  // no such piece may go here
    std::vector<uint8_t> stands = std::vector<uint8_t>(map_w * map_h, 0);       // something tall stands here
    std::vector<uint8_t> special = std::vector<uint8_t>(map_w * map_h, 0);      // road, plaza, field, bridge

    world()
    {
        for (auto& l : layer)
            l.assign(map_w * map_h, 0);
    }
    static bool inside(int x, int y) { return x >= 0 && y >= 0 && x < map_w && y < map_h; }
    uint8_t& at_corner(int x, int y) { return corner[y * (map_w + 1) + x]; }
    int& cell(int l, int x, int y) { return layer[l][y * map_w + x]; }
    bool all_grass(int x, int y)
    {
        return at_corner(x, y) == t_grass && at_corner(x + 1, y) == t_grass && at_corner(x + 1, y + 1) == t_grass &&
               at_corner(x, y + 1) == t_grass;
    }
    bool free_ground(int x, int y)
    {
        return inside(x, y) && all_grass(x, y) && !special[y * map_w + x] && !stands[y * map_w + x] &&
               !low_used[y * map_w + x];
    }

    // A piece drawn in the second pass at ground level (layers 1, 3, 4, 6).
    bool can_place_low(int x, int y) { return inside(x, y) && !low_blocked[y * map_w + x]; }
    void place_low(int l, int x, int y, int id)
    {
        if (!can_place_low(x, y))
            die("layer " + std::to_string(l) + " piece at " + std::to_string(x) + "," + std::to_string(y) +
                " would be drawn over by something behind it");
        cell(l, x, y) = id;
        low_used[y * map_w + x] = 1;
    }

    // Tall pictures of layer 5 go two cells further down the map than the cell they stand
    // on (the layer lifts them by two cell heights), so they are drawn after the cells just
    // in front of them; those cells must hold no piece that rises into the picture.
    bool can_stand(int x, int y)
    {
        if (!inside(x, y) || !inside(x + 2, y + 2) || stands[y * map_w + x])
            return false;
        for (auto [dx, dy] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}})
            if (low_used[(y + dy) * map_w + x + dx])
                return false;
        return true;
    }
    void stand(int x, int y, int id)
    {
        if (!can_stand(x, y))
            die("cannot stand a picture on " + std::to_string(x) + "," + std::to_string(y));
        cell(5, x + 2, y + 2) = id;
        stands[y * map_w + x] = 1;
        for (auto [dx, dy] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}})
            low_blocked[(y + dy) * map_w + x + dx] = 1;
    }
};

double river_centre(double x)
{
    return 30.5 + 3.6 * std::sin(x * 0.12) + 1.6 * std::sin(x * 0.29 + 1.0);
}

struct plan {
    world w;
    int fill_tile = 0;
};

// Cells of the road network.
struct roads {
    std::vector<uint8_t> on = std::vector<uint8_t>(map_w * map_h, 0);
    bool at(int x, int y) const { return world::inside(x, y) && on[y * map_w + x]; }
    void set(int x, int y)
    {
        if (world::inside(x, y))
            on[y * map_w + x] = 1;
    }
};

plan build_world(const tile_ids& t)
{
    plan p;
    world& w = p.w;
    rng r(77);
    p.fill_tile = t.grass[0];

    // --- terrain at the corners: the river, with sand banks ---
    for (int y = 0; y <= map_h; ++y)
        for (int x = 0; x <= map_w; ++x) {
            double d = std::abs(y - river_centre(x));
            double width = 2.1 + 0.6 * std::sin(x * 0.5 + 2);
            if (d < width)
                w.at_corner(x, y) = t_water;
            else if (d < width + 1.0 + 0.8 * hash_unit(x, y, 5))
                w.at_corner(x, y) = t_sand;
        }
    // a pond in the south meadow
    for (int y = 37; y <= 47; ++y)
        for (int x = 6; x <= 18; ++x) {
            double dx = (x - 12.0) / 3.6, dy = (y - 42.5) / 2.7;
            double d = dx * dx + dy * dy + 0.3 * (hash_unit(x, y, 6) - 0.5);
            if (d < 0.7)
                w.at_corner(x, y) = t_water;
            else if (d < 1.4 && w.at_corner(x, y) == t_grass)
                w.at_corner(x, y) = t_sand;
        }
    // water never meets grass at a cell: the grass corners of such a cell turn to sand
    for (bool changed = true; changed;) {
        changed = false;
        for (int y = 0; y < map_h; ++y)
            for (int x = 0; x < map_w; ++x) {
                uint8_t* c[4] = {&w.at_corner(x, y), &w.at_corner(x + 1, y), &w.at_corner(x + 1, y + 1),
                                 &w.at_corner(x, y + 1)};
                bool water = false, grass = false;
                for (auto* k : c) {
                    water |= *k == t_water;
                    grass |= *k == t_grass;
                }
                if (water && grass) {
                    for (auto* k : c)
                        if (*k == t_grass)
                            *k = t_sand;
                    changed = true;
                }
            }
    }

    // --- roads: the high road along x, and the lane south over the bridge ---
    roads rd;
    const int high_road_y = 16, lane_x = 30;
    for (int x = 0; x < map_w; ++x)
        rd.set(x, high_road_y);
    for (int y = high_road_y; y < map_h; ++y)
        rd.set(lane_x, y);
    // a track to the fields, and one up to the foot of the plateau
    for (int x = lane_x + 1; x <= 44; ++x)
        rd.set(x, 38);
    for (int y = 13; y < high_road_y; ++y)
        rd.set(47, y);

    // the village square around the crossing
    for (int y = high_road_y - 2; y <= high_road_y + 2; ++y)
        for (int x = lane_x - 2; x <= lane_x + 2; ++x)
            w.special[y * map_w + x] = 1;

    // --- ground layer ---
    auto ground_at = [&](int x, int y) -> int {
        uint8_t c[4] = {w.at_corner(x, y), w.at_corner(x + 1, y), w.at_corner(x + 1, y + 1), w.at_corner(x, y + 1)};
        uint8_t lo = *std::min_element(c, c + 4), hi = *std::max_element(c, c + 4);
        if (lo == hi) {
            if (lo == t_water)
                return t.water[r.range(0, 2)];
            if (lo == t_sand)
                return t.sand[r.range(0, 2)];
            double p = r.unit();
            return p < 0.45 ? t.grass[0] : t.grass[1 + r.range(0, 2)];
        }
        int mask = 0;
        for (int i = 0; i < 4; ++i)
            if (c[i] == hi)
                mask |= 1 << i;
        return lo == t_grass ? t.grass_sand[mask] : t.sand_water[mask];
    };
    std::vector<uint8_t> bridge(map_w * map_h, 0);
    for (int y = 0; y < map_h; ++y)
        for (int x = 0; x < map_w; ++x) {
            int id = ground_at(x, y);
            bool grass = w.all_grass(x, y);
            if (w.special[y * map_w + x] && grass) {
                id = t.stone[r.range(0, 2)];
            } else if (rd.at(x, y) && grass) {
                // arms toward every neighbour on the road, the square or the bridge
                auto joins = [&](int nx, int ny) {
                    return rd.at(nx, ny) || (world::inside(nx, ny) && w.special[ny * map_w + nx]);
                };
                int arms = (joins(x - 1, y) ? 1 : 0) | (joins(x + 1, y) ? 2 : 0) | (joins(x, y - 1) ? 4 : 0) |
                           (joins(x, y + 1) ? 8 : 0);
                // the road runs off the map at its ends
                if (x == 0 || x == map_w - 1)
                    arms |= x == 0 ? 1 : 2;
                if (y == map_h - 1)
                    arms |= 8;
                id = t.road[arms ? arms : 15];
                w.special[y * map_w + x] = 1;
            } else if (rd.at(x, y)) {
                bridge[y * map_w + x] = 1;
                w.special[y * map_w + x] = 1;
            }
            w.cell(0, x, y) = id;
        }
    // fields east of the lane, south of the river
    for (int y = 40; y <= 45; ++y)
        for (int x = 34; x <= 46; ++x)
            if (w.all_grass(x, y) && !w.special[y * map_w + x]) {
                w.cell(0, x, y) = t.field[(x / 4) % 2];
                w.special[y * map_w + x] = 1;
            }

    // --- the plateau in the north-east: raised blocks standing on their footprints ---
    // Long straight edges with a few steps read as a cliff; a ragged outline does not.
    std::vector<uint8_t> plateau(map_w * map_h, 0);
    for (int y = 2; y <= 11; ++y)
        for (int x = 45; x <= 60; ++x) {
            bool cut = (x >= 56 && y >= 9) || (x <= 47 && y <= 4) || (x <= 46 && y >= 10) || (x >= 59 && y <= 3);
            if (!cut && w.free_ground(x, y))
                plateau[y * map_w + x] = 1;
        }
    for (int y = 0; y < map_h; ++y)
        for (int x = 0; x < map_w; ++x)
            if (plateau[y * map_w + x]) {
                // the block of footprint (x, y) is the layer 6 entry of the cell in front
                double p = hash_unit(x, y, 10);
                int id = p < 0.15 ? t.raised[2] : p < 0.45 ? t.raised[1] : t.raised[0];
                w.place_low(6, x + 1, y + 1, id);
                w.stands[y * map_w + x] = 1;
                // nothing at ground level right in front: the cliff is drawn after it
                for (auto [dx, dy] : {std::pair{1, 0}, {0, 1}, {1, 1}})
                    if (world::inside(x + dx, y + dy))
                        w.low_blocked[(y + dy) * map_w + x + dx] = 1;
            }
    // A stand of pines up there. A tree on the plateau goes, like any tall picture, two
    // cells down the map; the block in that cell belongs to the footprint in front of the
    // tree and lies below its foot, so drawing the block after the tree is right.
    const std::pair<int, int> high_pines[] = {{50, 4}, {52, 3}, {51, 6}, {54, 5}, {49, 7}, {56, 4}, {53, 8}};
    for (auto [x, y] : high_pines)
        if (plateau[y * map_w + x] && plateau[(y + 1) * map_w + x + 1]) {
            w.cell(5, x + 2, y + 2) = t.high_pine;
        }

    // --- the bridge over the river ---
    for (int y = 0; y < map_h; ++y)
        for (int x = 0; x < map_w; ++x)
            if (bridge[y * map_w + x]) {
                w.cell(2, x, y) = t.deck[1];
                w.place_low(1, x, y, t.rails[1]);
            }

    // --- a landing stage into the river below the village ---
    for (int y = 20, n = 0; y < map_h && n < 4; ++y)
        if (!w.all_grass(38, y) && !w.special[y * map_w + 38]) {
            w.cell(2, 38, y) = t.deck[1];
            w.special[y * map_w + 38] = 1;
            ++n;
        }

    // --- the walled manor west of the lane, south of the high road ---
    const int ya = 19, yb = 24, xa = 20, xb = 26;  // the yard's cells
    for (int y = ya; y <= yb; ++y) {
        bool gate = y == 21;
        w.place_low(4, xb, y, t.wall[gate ? 3 : 0][0]);        // east side, gate to the lane
        w.place_low(4, xa - 1, y, t.wall[y == 22 ? 1 : 0][0]);  // west side
    }
    for (int x = xa; x <= xb; ++x) {
        w.place_low(3, x, yb, t.wall[x % 3 == 0 ? 1 : 2][1]);  // south side, battlements
        w.place_low(3, x, ya - 1, t.wall[0][1]);               // north side
    }
    for (int y = ya; y <= yb; ++y)
        for (int x = xa; x <= xb; ++x)
            w.special[y * map_w + x] = 1;
    w.stand(xa + 1, ya + 1, t.tower);
    w.stand(xa + 3, ya, t.house[3]);
    w.stand(xa + 1, ya + 3, t.oak[0]);
    // a paved way from the gate to the tower's door
    for (int x = xa + 1; x <= xb; ++x)
        w.cell(0, x, 21) = t.stone[x % 3];
    w.cell(2, xa + 3, ya + 4) = t.flowers[0];
    w.cell(2, xa + 2, ya + 4) = t.flowers[3];
    // a path from the gate to the lane
    w.cell(2, xb + 1, 21) = t.stones[0];
    w.cell(2, xb + 2, 21) = t.stones[0];

    // --- village houses along the high road ---
    struct site {
        int x, y, style;
    };
    const site houses[] = {
        // along the high road, north side
        {20, 13, 0}, {23, 14, 1}, {26, 13, 2}, {34, 13, 0}, {37, 14, 3}, {40, 13, 1}, {43, 14, 2},
        // a second row behind them
        {21, 10, 2}, {25, 11, 3}, {28, 10, 0}, {33, 10, 1}, {36, 11, 2}, {40, 10, 0},
        // south of the road, down towards the river
        {33, 18, 1}, {36, 19, 3}, {39, 18, 2}, {42, 19, 0}, {33, 21, 0}, {36, 22, 2}, {40, 22, 1},
        // across the bridge
        {27, 37, 3}, {32, 36, 0}, {27, 41, 1}, {24, 35, 2}, {32, 42, 2}, {34, 32, 1},
    };
    for (const site& s : houses)
        if (w.can_stand(s.x, s.y) && w.free_ground(s.x, s.y))
            w.stand(s.x, s.y, t.house[s.style]);
    // the well on the square, a signpost at the crossing
    w.place_low(1, lane_x, high_road_y, t.well);
    w.place_low(1, lane_x + 3, high_road_y + 1, t.signpost);
    // yards: crates, barrels, wood and a fenced garden
    const std::pair<int, int> clutter[] = {{24, 14}, {35, 14}, {38, 20}, {41, 14}, {32, 19}, {26, 11}, {37, 10}};
    int n = 0;
    for (auto [x, y] : clutter) {
        if (!w.free_ground(x, y) || !w.can_place_low(x, y))
            continue;
        int pick[] = {t.crates[0], t.barrel, t.woodpile, t.crates[1], t.hay, t.barrel, t.crates[1]};
        w.place_low(1, x, y, pick[n++ % 7]);
    }
    // a hedged garden east of the village
    {
        const int gx0 = 45, gx1 = 48, gy0 = 18, gy1 = 21;
        for (int y = gy0; y <= gy1; ++y) {
            w.place_low(4, gx1, y, t.wall[4][0]);
            if (w.can_place_low(gx0 - 1, y))
                w.place_low(4, gx0 - 1, y, t.wall[4][0]);
        }
        for (int x = gx0; x <= gx1; ++x) {
            w.place_low(3, x, gy1, t.wall[4][1]);
            if (x != gx0 + 1)
                w.place_low(3, x, gy0 - 1, t.wall[4][1]);
        }
        for (int y = gy0; y <= gy1; ++y)
            for (int x = gx0; x <= gx1; ++x) {
                w.cell(2, x, y) = t.flowers[(x + y) % 4];
                w.special[y * map_w + x] = 1;
            }
    }
    // a palisade pen with hay by the fields track
    {
        const int px0 = 36, px1 = 39, py0 = 34, py1 = 36;
        for (int y = py0; y <= py1; ++y) {
            if (w.all_grass(px1, y) && w.can_place_low(px1, y))
                w.place_low(4, px1, y, t.wall[5][0]);
            if (w.all_grass(px0 - 1, y) && w.can_place_low(px0 - 1, y))
                w.place_low(4, px0 - 1, y, t.wall[5][0]);
        }
        for (int x = px0; x <= px1; ++x) {
            if (w.all_grass(x, py1) && w.can_place_low(x, py1) && x != px0 + 1)
                w.place_low(3, x, py1, t.wall[5][1]);
            if (w.all_grass(x, py0 - 1) && w.can_place_low(x, py0 - 1))
                w.place_low(3, x, py0 - 1, t.wall[5][1]);
        }
        for (int y = py0; y <= py1; ++y)
            for (int x = px0; x <= px1; ++x)
                w.special[y * map_w + x] = 1;
        if (w.can_place_low(px0 + 1, py0))
            w.place_low(1, px0 + 1, py0, t.hay);
    }
    // fences around the fields: along their north edge and east end
    for (int x = 34; x <= 46; ++x)
        if (w.can_place_low(x, 39) && !w.low_used[39 * map_w + x] && !rd.at(x, 39) && w.all_grass(x, 39))
            w.place_low(1, x, 39, t.fence[1 | 2]);
    for (int y = 40; y <= 45; ++y)
        if (w.can_place_low(47, y) && w.all_grass(47, y))
            w.place_low(1, 47, y, t.fence[4 | 8]);

    // --- forest in the north-west, and a wood in the south-east ---
    auto plant = [&](int x, int y) {
        if (!w.free_ground(x, y) || !w.can_stand(x, y))
            return;
        double p = r.unit();
        int id = p < 0.38 ? t.pine[1] : p < 0.6 ? t.pine[0] : p < 0.85 ? t.oak[1] : t.oak[0];
        w.stand(x, y, id);
    };
    for (int y = 0; y < map_h; ++y)
        for (int x = 0; x < map_w; ++x) {
            double forest = 0;
            if (x < 18 && y < 28)
                forest = 0.72 - 0.02 * std::max(0, x - 12);
            if (x > 50 && y > 33)
                forest = 0.5;
            if (std::abs(y - high_road_y) <= 1)
                forest = 0;  // keep the road clear
            if (forest > 0 && r.unit() < forest)
                plant(x, y);
        }
    // an orchard east of the village, in rows
    for (int y = 19; y <= 27; y += 2)
        for (int x = 52; x <= 60; x += 2)
            if (w.free_ground(x, y) && w.can_stand(x, y))
                w.stand(x, y, t.oak[0]);
    // single trees about the meadows and along the river
    const std::pair<int, int> lone[] = {{12, 36}, {8, 42}, {22, 44}, {26, 38}, {47, 28}, {53, 20}, {58, 24},
                                        {18, 33}, {4, 34},  {44, 24}, {31, 6},  {20, 5},  {60, 15}, {50, 45}};
    for (auto [x, y] : lone)
        plant(x, y);

    // --- small things on the ground and beside it ---
    for (int y = 0; y < map_h; ++y)
        for (int x = 0; x < map_w; ++x) {
            if (!w.free_ground(x, y) || w.cell(2, x, y))
                continue;
            double p = r.unit();
            bool wood = (x < 18 && y < 28) || (x > 50 && y > 33);
            if (wood && p < 0.25)
                w.cell(2, x, y) = p < 0.12 ? t.mushrooms : t.tall_grass;
            else if (!wood && y > 34 && p < 0.22)
                w.cell(2, x, y) = t.flowers[r.range(0, 3)];
            else if (!wood && p < 0.06)
                w.cell(2, x, y) = t.flowers[r.range(0, 3)];
            else if (p < 0.1)
                w.cell(2, x, y) = t.tall_grass;
        }
    for (int i = 0; i < 40; ++i) {
        int x = r.range(0, map_w - 1), y = r.range(0, map_h - 1);
        if (!w.free_ground(x, y) || !w.can_place_low(x, y))
            continue;
        double p = r.unit();
        w.place_low(1, x, y, p < 0.35 ? t.rock[0] : p < 0.5 ? t.rock[1] : t.bush[r.range(0, 1)]);
    }
    // puddles on the roads
    for (int i = 0; i < 6; ++i) {
        int x = i < 3 ? 6 + i * 7 : lane_x;
        int y = i < 3 ? high_road_y : 40 + (i - 3) * 2;
        if (rd.at(x, y) && w.cell(2, x, y) == 0)
            w.cell(2, x, y) = t.puddle[i % 2];
    }
    // rocks at the foot of the plateau's south-west cliff
    for (int x = 44; x <= 52; x += 3)
        for (int y = 12; y <= 14; ++y)
            if (w.free_ground(x, y) && w.can_place_low(x, y) && !w.cell(1, x, y)) {
                w.place_low(1, x, y, t.rock[(x + y) % 2]);
                break;
            }

    // --- the fill tile shows wherever layer 0 would repeat it ---
    for (int y = 0; y < map_h; ++y)
        for (int x = 0; x < map_w; ++x)
            if (w.cell(0, x, y) == p.fill_tile)
                w.cell(0, x, y) = 0;

    // --- layer 7 is carried in the file but never drawn ---
    w.cell(7, 30, 16) = 1;
    w.cell(7, 30, 40) = 2;
    w.cell(7, 23, 21) = 3;
    return p;
}

// ---------------------------------------------------------------------------
// The map file.

map_data world_map(const plan& p)
{
    map_data map;
    map.head_number = 1;
    std::string name = "Tarn village demo";
    std::copy(name.begin(), name.end(), map.head_block.begin());
    map.max_x = static_cast<uint8_t>(map_w - 1);
    map.max_y = static_cast<uint8_t>(map_h - 1);
    map.fill_tile = static_cast<uint16_t>(p.fill_tile);
    for (int l = 0; l < map_layer_count; ++l)
        for (int y = 0; y < map_h; ++y) {
            gfx_row row{static_cast<uint8_t>(y), {}};
            for (int x = 0; x < map_w; ++x)
                if (int id = p.w.layer[l][y * map_w + x])
                    row.tiles.push_back({static_cast<uint8_t>(x), static_cast<uint16_t>(id)});
            if (!row.tiles.empty())
                map.gfx_layers[l].push_back(std::move(row));
        }
    return map;
}

std::vector<uint8_t> encode_map(const plan& p)
{
    util::result<std::vector<uint8_t>> bytes = write_map(world_map(p));
    if (!bytes)
        die(bytes.err().text());
    return std::move(bytes).value();
}

void write_file(const fs::path& path, const void* data, size_t size)
{
    std::ofstream f(path, std::ios::binary);
    f.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!f)
        die("cannot write " + path.string());
}

void write_library(const library& lib, const fs::path& work)
{
    char name[16];
    std::snprintf(name, sizeof name, "gfx%03d", lib.number);
    fs::path folder = work / name;
    fs::create_directories(folder);
    std::string list;
    for (size_t i = 0; i < lib.tiles.size(); ++i) {
        int resource = static_cast<int>(i) + 1 + 100;
        fs::path file = folder / (std::to_string(resource) + ".bmp");
        if (save_bmp(file.string().c_str(), lib.tiles[i], nullptr) != 0)
            die("cannot write " + file.string());
        list += std::to_string(resource) + "=" + std::string(name) + "/" + file.filename().string() + "\n";
    }
    write_file(work / (std::string(name) + ".list"), list.data(), list.size());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: make-demo OUT_DIR WORK_DIR\n");
        return 2;
    }
    fs::path out = argv[1], work = argv[2];
    if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0)
        die("Allegro could not start");
    set_color_depth(24);

    tile_ids ids = draw_tiles();
    plan p = build_world(ids);
    std::vector<uint8_t> map_bytes = encode_map(p);

    std::error_code ec;
    fs::remove_all(work, ec);
    fs::create_directories(work);
    fs::create_directories(out / "gfx");
    for (const library* lib : {&lib3, &lib4, &lib5, &lib6, &lib7})
        write_library(*lib, work);
    write_file(out / "demo.tkz", map_bytes.data(), map_bytes.size());
    // The sheet of ground tiles shows ids 0 .. tiles003 - 1, all of which library 3 holds.
    std::string ini = "[tarnmap]\ntiles003 = " + std::to_string(lib3.tiles.size() + 1) + "\n";
    write_file(out / "tarnmap.ini", ini.data(), ini.size());

    for (library* lib : {&lib3, &lib4, &lib5, &lib6, &lib7})
        for (BITMAP* b : lib->tiles)
            destroy_bitmap(b);
    return 0;
}
