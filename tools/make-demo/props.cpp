// The small pictures of libraries 4 and 5: ground details inside the diamond, and props standing on a cell.

#include <cmath>
#include <vector>

#include "tools/make-demo/pictures.h"

namespace demo {

// ---------------------------------------------------------------------------
// Ground details (library 5): 64 x 32 overlays inside the diamond.

// True when (x, y) lies inside the diamond with a margin (in cell units) from its edges.
bool inside_cell(int x, int y, double margin)
{
    // Pixels outside the diamond go first; the margin then works in u and v, where 0.1 is 3.2
    // pixels across and 1.6 down.
    if (!in_diamond(x, y))
        return false;
    double u, v;
    cell_uv(x, y, u, v);
    return u > margin && u < 1 - margin && v > margin && v < 1 - margin;
}

// Makes 26 random tries; those too near an edge are dropped, not retried, so the number of flowers
// depends on the seed.
BITMAP* flowers(rgb petal, uint32_t seed)
{
    rng r(seed);
    BITMAP* b = new_picture(64, 32);
    for (int i = 0; i < 26; ++i) {
        int x = r.range(6, 57), y = r.range(3, 27);
        // Both ends of the plant are tested: the head with room for its petals one pixel around,
        // the foot of the stem two rows lower with a thinner margin.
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
    // No inside_cell test is needed: measured as |dx| / 32 + |dy| / 16, which is 1 on the
    // diamond's edge, the largest shift gives 0.28 and the widest ellipse adds 0.60.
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
        // Stones sit 0.25 apart from 0.12 on, so the last (0.87) and the next cell's first (1.12)
        // keep the same step. Each is nudged by up to 0.05 along the path and 0.08 to either side.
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
    // Drawn before the pixels, so that all pixels of a plank share one tone; the pixel function
    // adds a smaller jitter on top.
    std::array<int, 10> tone{};
    for (int& t : tone)
        t = r.range(-16, 16);
    // Capturing by reference works because diamond_picture makes all its calls before it returns.
    return diamond_picture([&](int, int, double u, double v) -> rgb {
        double along = along_u ? u : v, across = along_u ? v : u;
        if (across < 0.2 || across > 0.8)
            return no_pixel;
        // along = 0.37 gives plank 3 and f = 0.7, past the dark gap in a plank's first 12%. The
        // min keeps the index inside tone even for along = 1.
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
        // Blades grow upwards from the tested root: with y at least 6 and h at most 5 the tip is
        // no higher than row 1, and it bends one pixel to either side.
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
        // The cap's upper corners are 2 pixels across and 4 up, which costs at most 2 / 64 + 4 /
        // 32 = 0.156 of u or v, so a root 0.18 inside keeps the whole mushroom in the diamond.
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
    // Indexed by bit number, so the order must match the arm bits: 1 is -x, 2 is +x, 4 is -y and 8
    // is +y.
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
            // A rail runs to the middle of the cell's edge, so it meets the rail of a neighbour
            // that has the opposite arm. Three lines one row apart give it thickness, light above
            // and dark below.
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
    // Drawn whatever the arms are: with arms 0 the picture is a single post.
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
    // Must come before any drawing, since it wipes the picture. grain leaves this background
    // alone, as is_background accepts magenta as well as black.
    clear_to_color(b, magenta_colour());
    stipple_ellipse(b, 37, h - 15, 13 + size * 4, 5 + size, {30, 40, 26});
    int cx = 32, base = h - 15;
    std::vector<pt> outline;
    for (int i = 0; i < 9; ++i) {
        // Angles run from pi to 2 pi in eight steps, and as rows grow downwards the points go from
        // the left end over the top to the right end; the polygon closes along the base.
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
    // Facets reuse the outline's own points, so they follow its random shape; the indexes rely on
    // its having nine points.
    fill_poly(b, {outline[5], outline[6], outline[7], {cx + 4.0, base - 1.0}}, {92, 88, 84});
    grain(b, 7, r);
    return b;
}

BITMAP* crates(bool stack, uint32_t seed)
{
    rng r(seed);
    const int h = 56;
    BITMAP* b = new_picture(64, h);
    stipple_ellipse(b, 38, h - 15, 20, 7, {30, 40, 26});
    // s is the side in cell units and also sets the height, 44 rows per unit: 0.34 gives 14.96
    // rows.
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
        // Starts at 15, the top of the first crate, whose footprint contains this one, and comes
        // last so that it lies over what is behind it.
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
        // t goes from -1 at the top through 0 to 1 at the foot, so the half width is 7 at the ends
        // and 8 within five rows of the middle.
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
        // size / 2 is a whole-number division: sizes 0 and 1 both give radius 2.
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
            // Level joints fall on every fourth row counted from the foot. Upright ones come every
            // seventh column and shift by three from band to band; the bands of y / 4 line up with
            // the level joints because base, 48, is a multiple of 4.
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
    // cx * 1.0 turns the int into a double, which the braces of pt demand. The roof follows the
    // posts so that it hides their tops.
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
    // This board points left and overlaps the first one, so being painted second puts it on top.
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
    // Painted from the far end to the near one, so the body covers the far end's inner part and
    // the near end covers the body's left edge.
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
            // Each row has one log fewer, starts half of the 8-pixel step further right and lies 6
            // rows higher: row 0 starts at x = 20, row 1 at 24.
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
    // 40 rows just suffice: the highest point, at t = 0 on the 0.18 side and height 10, is at row
    // 40 - 32 + 2.88 - 10 = 0.88.
    const int h = 40;
    BITMAP* b = new_picture(64, h);
    const rgb wood{128, 90, 52}, dark{86, 60, 34};
    // Just outside the deck, which spans 0.2 to 0.8; the far side comes first so the near one can
    // lie over it.
    for (double side : {0.18, 0.82}) {
        auto at = [&](double t, double z) { return along_u ? project(t, side, z, h) : project(side, t, z, h); };
        // The end posts stand exactly on the cell's edges, so a bridge cell that continues the run
        // draws its own at the same place.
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

} // namespace demo
