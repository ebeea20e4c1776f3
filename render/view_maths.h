// The arithmetic of the map view: zoom levels, the positions they keep, the clamp at the
// edges, and the text of the readout line. Pure, so every case runs without a display.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "map/geometry.h"
#include "render/pick.h"

// Level k shows the picture reduced 2^k times.
constexpr int zoom_factor(int level) { return 1 << level; }

// A side of the picture at that level: rounded up, as the box filter makes it.
constexpr int zoomed_size(int size, int level)
{
    return static_cast<int>((static_cast<int64_t>(size) + zoom_factor(level) - 1) / zoom_factor(level));
}

// The deepest level offered: the first at which the whole picture fits the view, or the
// largest reduction there is when none does.
int deepest_zoom_level(int picture_w, int picture_h, int view_w, int view_h);

// A position along one axis held to the picture: 0 to picture - view. Where the picture
// is no larger than the view the position is 0, or, with centre_smaller, the one that
// centres it (negative: black on both sides).
int clamp_axis(int64_t position, int picture, int view, bool centre_smaller);

// The position at level `to` that keeps the picture point under view coordinate `anchor`
// (at level `from`, with position `position`) under the same view coordinate.
int keep_point(int position, int anchor, int from, int to);

// The tile ids of the drawn layers of one cell, 0 where none is set.
using cell_ids = std::array<uint16_t, geo::drawn_layers>;

// The readout over the map view: the cell, the ids set on it and the owner of the pixel;
// "Outside the map" where the point lies outside every cell.
std::string map_readout(const std::optional<geo::cell_pos>& cell, const cell_ids& ids, const pixel_owner& owner);

// The readout over the tile sheet: the number of the tile under the pointer.
std::string sheet_readout(int tile, int tiles);

// What the readout adds while some layers are hidden; empty when all are shown.
std::string hidden_layers_note(unsigned shown);
