// The ground pictures of library 3: plain kinds, the corner transitions between them, roads and raised blocks.

#include <cmath>
#include <vector>

#include "tools/make-demo/pictures.h"

namespace demo {

const rgb grass_base{74, 128, 50}, sand_base{212, 190, 134}, water_base{40, 92, 156}, dirt_base{150, 120, 80};

namespace {

rgb grass_pixel(double u, double v, int variant, rng& r)
{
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

rgb sand_pixel(double u, double v, int variant, rng& r)
{
    double n = periodic_noise(u, v, 4, 21);
    rgb c = add(mix(shade(sand_base, 0.92), shade(sand_base, 1.05), n), r.range(-6, 6));
    double p = r.unit();
    if (p < 0.05 + 0.02 * variant)
        c = add(c, -30);
    else if (p < 0.08 + 0.02 * variant)
        c = add(c, 18);
    return c;
}

rgb water_pixel(double u, double v, int variant, rng& r)
{
    double n = periodic_noise(u, v, 3, 31 + variant) * 0.6 + periodic_noise(u, v, 6, 34) * 0.4;
    return add(mix(shade(water_base, 0.85), shade(water_base, 1.12), n), r.range(-3, 3));
}

// Paving: four rows of stones per cell, every other row shifted half a stone.
rgb stone_pixel(double u, double v, int variant, rng& r)
{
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

rgb dirt_pixel(double u, double v, int, rng& r)
{
    double n = periodic_noise(u, v, 5, 51);
    rgb c = add(mix(shade(dirt_base, 0.88), shade(dirt_base, 1.08), n), r.range(-8, 8));
    if (r.chance(0.05))
        c = add(c, 30);
    return c;
}

// The plateau's top: drier grass with heather, so it reads apart from the meadows below.
rgb highland_pixel(double u, double v, int variant, rng& r)
{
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

// Furrows along the cell's u, six to a cell; variant 1 has young crops on the ridges.
rgb field_pixel(double, double v, int variant, rng& r)
{
    double s = std::sin(v * 6 * 2 * M_PI);
    rgb c = add(mix(rgb{96, 66, 40}, rgb{146, 106, 66}, (s + 1) / 2), r.range(-6, 6));
    if (variant == 1 && s > 0.55 && r.chance(0.55))
        c = add(rgb{90, 150, 56}, r.range(-15, 15));
    return c;
}

} // namespace

// One ground pixel. The slow variation comes from periodic fields shared by every
// tile of the kind, so any two tiles of a kind meet without a seam.
rgb ground_pixel(ground g, double u, double v, int variant, rng& r)
{
    switch (g) {
    case ground::grass:
        return grass_pixel(u, v, variant, r);
    case ground::sand:
        return sand_pixel(u, v, variant, r);
    case ground::water:
        return water_pixel(u, v, variant, r);
    case ground::stone:
        return stone_pixel(u, v, variant, r);
    case ground::dirt:
        return dirt_pixel(u, v, variant, r);
    case ground::highland:
        return highland_pixel(u, v, variant, r);
    case ground::field:
        return field_pixel(u, v, variant, r);
    }
    return {255, 255, 255};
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

} // namespace demo
