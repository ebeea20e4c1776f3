// The tall pictures of libraries 6 and 7: walls on a cell's front edges, trees, houses and the tower.

#include <cmath>
#include <vector>

#include "tools/make-demo/pictures.h"

namespace demo {

// Walls (library 6): 32 pixels wide, standing on one front edge of a cell. A piece for
// the lower-right edge fills the right half of the cell's box; a piece for the lower-left
// edge, drawn half a cell further left by its layer, fills the left half.

const int wall_height = 40;

// Works column by column: each x gets the row of its foot and its place s along the wall, then
// pixels are painted upwards from z = 0, and skipped ones stay transparent. The two edges share
// these loops and differ in base_y, along, the colours and the direction of the cap.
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
    // Both directions give 0 to 31/32, never 1, so the stake and tooth numbers taken from s stay
    // within 0..5 and 0..7. At x = 0 the lower-left wall has its foot at row 48; the lower-right
    // one has it at 64, just below the picture.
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
        // s * 8 cuts the wall into eight parts of four columns; the even ones rise to 46, the odd
        // ones stay at 40.
        if (kind == wall_kind::battlement && static_cast<int>(s * 8) % 2 == 0)
            top += top_extra;
        for (int z = 0; z <= top; ++z) {
            int y = static_cast<int>(std::floor(by - z));
            if (y < 0 || y >= h)
                continue;
            if (kind == wall_kind::gate) {
                // an arched opening through the middle of the wall
                double ds = (s - 0.5) * 32, dz = z - 14.0;
                // Below z = 14 the opening is a straight slot, above it a half circle of radius 9.
                // In the middle column it ends at z = 22, as 8 * 8 is under 81 and 9 * 9 is not.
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
                // One number for each brick, so all its pixels hash to the same tone. The course
                // stays below 31, so bricks of different courses can't share a number: the brick
                // at 2 in course 2 gives 18 * 31 + 2 = 560.
                uint32_t id = static_cast<uint32_t>(std::floor(brick) + 16) * 31 + course;
                c = add(c, static_cast<int>(hash_unit(id, 1, seed) * 22) - 11);
                if (z % 6 == 0 || fb < 0.07)
                    c = shade(face_colour, 0.7);
                // Tested after the joints, so moss covers them too. Its chance falls from one half
                // at the ground to about 0.07 at z = 13.
                if (kind == wall_kind::mossy && z < 14 && hash_unit(x, z, seed) < 0.5 - z / 30.0)
                    c = lower_left_edge ? rgb{84, 120, 56} : rgb{62, 92, 42};
            } else if (kind == wall_kind::hedge) {
                // The second draw is taken just for the quarter of pixels that pass the first, so
                // changing 0.25 shifts the later draws and with them the heights of the following
                // columns.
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
        // The strip goes 4.16 pixels sideways and half that upwards, the slope of the cell's other
        // edge. At the lower end it reaches past the 32 columns, to x = 36.16 or -4.16, and
        // Allegro clips it.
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
    // The crown is built from dark to light: dark clumps pushed down and right, then the middle
    // green, then small highlights kept towards the upper left. A later pass covers part of an
    // earlier one, so the order matters.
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
            // Keeps the flecks to the foliage: the trunk has less green than red, and the shadow's
            // green leads its red by 14, short of 20, while the crown's three greens lead by 38 or
            // more.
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
BITMAP* pine_tree(int size, uint32_t seed, int lift)
{
    rng r(seed);
    const int h = (size ? 124 : 96) + lift;
    BITMAP* b = new_picture(64, h);
    // lift is added to the height and taken off again here, so the foot stays at row 80 or 108
    // from the top, and one seed gives the same tree with or without blank rows below.
    const int cx = 32, base = h - 16 - lift;
    stipple_ellipse(b, cx + 9, base + 1, 15 + size * 3, 6, {24, 38, 20});
    rectfill(b, cx - 2, base - 14, cx + 2, base, colour({96, 64, 40}));
    vline(b, cx + 2, base - 14, base, colour({64, 42, 28}));
    int layers = 4 + size, top = 10;
    double span = (base - 10 - top) / static_cast<double>(layers);
    for (int i = 0; i < layers; ++i) {
        // Tiers are 1.6 spans tall but start 0.85 apart, so each overlaps the one above and,
        // painted later, lies over it. For size 0 the span is 15 and the lowest tier ends at
        // 72.25, leaving about eight rows of trunk in view.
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

// A quad on the lower-left face (v = v1): u from a to b, z from z0 to z1.
void on_left_face(BITMAP* b, double v1, double a, double e, double z0, double z1, int h, rgb c)
{
    fill_poly(b, {project(a, v1, z0, h), project(e, v1, z0, h), project(e, v1, z1, h), project(a, v1, z1, h)}, c);
}

// A quad on the lower-right face (u = u1): v from a to b, z from z0 to z1.
void on_right_face(BITMAP* b, double u1, double a, double e, double z0, double z1, int h, rgb c)
{
    // On the screen a larger v lies further left, so a is the right-hand end when a < e.
    fill_poly(b, {project(u1, a, z0, h), project(u1, e, z0, h), project(u1, e, z1, h), project(u1, a, z1, h)}, c);
}

// Nothing but paint order hides one part behind another, so both branches go from back to front:
// far roof plane, walls and gable, openings and timbers, near roof plane, chimney. The seed
// reaches just the final grain, so houses of one style differ by pixel noise alone.
BITMAP* house(const house_style& st, uint32_t seed)
{
    rng r(seed);
    const int h = 104;
    BITMAP* b = new_picture(64, h);
    const double u0 = 0.12, u1 = 0.88, v0 = 0.12, v1 = 0.88, o = 0.07;
    // The style's heights must suit the 104 rows and the fixed openings: with the ridge along u
    // the chimney's top leaves the picture once wall_h + roof_h passes about 73, and walls lower
    // than about 26 let the eave cover the tops of the windows.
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
            // The inner posts flank the door, which spans 0.44 to 0.58, and the rail at height 8
            // is drawn in two pieces to leave the doorway free.
            for (double u : {u0 + 0.01, 0.4, 0.62, u1 - 0.01})
                draw_line(b, project(u, v1, 0, h), project(u, v1, hw, h), frame);
            draw_line(b, project(u0, v1, hw - 1, h), project(u1, v1, hw - 1, h), frame);
            draw_line(b, project(u0, v1, 8, h), project(0.4, v1, 8, h), frame);
            draw_line(b, project(0.62, v1, 8, h), project(u1, v1, 8, h), frame);
            draw_line(b, project(u1, v0, hw, h), project(u1, v1, hw, h), frame);
            draw_line(b, project(u1, v0 + 0.01, 0, h), project(u1, v0 + 0.01, hw, h), frame);
        }
        // Painted after walls and timbers so that its eave hangs over them. It ends 0.07 beyond
        // the wall and 4 lower, which covers about six rows of the wall's top.
        fill_poly(b, {project(u0 - o, mid, top, h), project(u1 + o, mid, top, h), project(u1 + o, v1 + o, hw - 4, h),
                      project(u0 - o, v1 + o, hw - 4, h)},
                  st.roof_lit);
        // courses of tiles (or bundles of thatch) parallel to the ridge
        for (int i = 1; i < 6; ++i) {
            // t runs from the ridge (0) to the eave (1), both ends left out. With wall_h 28 and
            // roof_h 24, i = 3 gives v = 0.725 and z = 52 - 14 = 38.
            double t = i / 6.0;
            double v = mid + (v1 + o - mid) * t, z = top + (hw - 4 - top) * t;
            draw_line(b, project(u0 - o, v, z, h), project(u1 + o, v, z, h), shade(st.roof_lit, st.thatch ? 0.86 : 0.78));
        }
        draw_line(b, project(u0 - o, mid, top, h), project(u1 + o, mid, top, h), add(st.roof_lit, 30));
        // chimney
        box(b, 0.26, 0.36, 0.36, 0.46, top - 10, top + 8, h, {150, 96, 76}, {112, 70, 56}, {70, 50, 44});
    } else {
        // The mirrored layout: the ridge runs along v, the gable faces the lower left, and the
        // plane falling towards small u is the far one, so it comes first.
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
        // Both faces use the same z, so the lines of a course meet at the shared corner. The door
        // and the slits are painted afterwards and interrupt them.
        draw_line(b, project(u0, v1, z, h), project(u1, v1, z, h), {134, 128, 118});
        draw_line(b, project(u1, v0, z, h), project(u1, v1, z, h), {98, 94, 86});
    }
    on_left_face(b, v1, 0.42, 0.58, 0, 18, h, {70, 46, 28});
    on_left_face(b, v1, 0.46, 0.54, 36, 46, h, {30, 36, 46});
    on_right_face(b, u1, 0.46, 0.54, 44, 54, h, {26, 30, 40});
    // pointed roof
    pt apex = project(0.5, 0.5, hw + 40, h);
    // Two faces suffice, as the other two are hidden behind them. The apex comes out at column 32,
    // row 128 - 32 + 16 - 104 = 8, and the bright pixel at its tip at row 7.
    fill_poly(b, {project(u0 - 0.05, v1 + 0.05, hw, h), project(u1 + 0.05, v1 + 0.05, hw, h), apex}, {150, 58, 44});
    fill_poly(b, {project(u1 + 0.05, v1 + 0.05, hw, h), project(u1 + 0.05, v0 - 0.05, hw, h), apex}, {108, 40, 32});
    draw_line(b, project(u1 + 0.05, v1 + 0.05, hw, h), apex, {186, 84, 62});
    putpixel(b, static_cast<int>(apex.x), static_cast<int>(apex.y) - 1, colour({220, 190, 80}));
    grain(b, 6, r);
    return b;
}

} // namespace demo
