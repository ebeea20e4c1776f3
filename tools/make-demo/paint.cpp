// Drawing primitives every picture of the demo world is made with: seeded randomness,
// colours that are never the transparent black, the cell's geometry and Allegro's shapes.

#include "tools/make-demo/paint.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace demo {

void die(const std::string& text)
{
    throw std::runtime_error(text);
}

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

BITMAP* new_picture(int w, int h)
{
    BITMAP* b = create_bitmap_ex(24, w, h);
    if (!b)
        die("out of memory for a picture");
    clear_to_color(b, 0);
    return b;
}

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

// A box standing on the cell: (u0..u1) x (v0..v1), z from z0 to z1, in a picture h high.
void box(BITMAP* b, double u0, double u1, double v0, double v1, double z0, double z1, int h, rgb left, rgb right,
         rgb top)
{
    fill_poly(b, {project(u0, v1, z0, h), project(u1, v1, z0, h), project(u1, v1, z1, h), project(u0, v1, z1, h)}, left);
    fill_poly(b, {project(u1, v1, z0, h), project(u1, v0, z0, h), project(u1, v0, z1, h), project(u1, v1, z1, h)}, right);
    fill_poly(b, {project(u0, v0, z1, h), project(u1, v0, z1, h), project(u1, v1, z1, h), project(u0, v1, z1, h)}, top);
}

} // namespace demo
