#include "render/view_maths.h"

#include <algorithm>

#include "render/reduce.h"

int deepest_zoom_level(int picture_w, int picture_h, int view_w, int view_h)
{
    int level = 0;
    while (zoom_factor(level) < max_reduction &&
           (zoomed_size(picture_w, level) > view_w || zoomed_size(picture_h, level) > view_h))
        ++level;
    return level;
}

int clamp_axis(int64_t position, int picture, int view, bool centre_smaller)
{
    if (picture <= view)
        return centre_smaller ? geo::centred_scroll(picture, view) : 0;
    return static_cast<int>(std::clamp<int64_t>(position, 0, picture - view));
}

int keep_point(int position, int anchor, int from, int to)
{
    // The centre of the view pixel, in 1:1 picture pixels, then back at the new level.
    const int64_t point = (int64_t{position} + anchor) * zoom_factor(from) + zoom_factor(from) / 2;
    const int64_t moved = point / zoom_factor(to) - (point % zoom_factor(to) < 0 ? 1 : 0) - anchor;
    return static_cast<int>(std::clamp<int64_t>(moved, INT32_MIN, INT32_MAX));
}

namespace {

// Built by appending: GCC 12 warns falsely (-Wrestrict) on chains of + over temporaries.
std::string cell_text(const geo::cell_pos& c)
{
    std::string text = "(";
    text += std::to_string(c.x);
    text += ", ";
    text += std::to_string(c.y);
    text += ")";
    return text;
}

} // namespace

std::string map_readout(const std::optional<geo::cell_pos>& cell, const cell_ids& ids, const pixel_owner& owner)
{
    if (!cell)
        return "Outside the map";
    std::string text = "Cell ";
    text += cell_text(*cell);
    text += ":";
    bool any = false;
    for (int layer = 0; layer < geo::drawn_layers; ++layer) {
        if (ids[static_cast<size_t>(layer)] == 0)
            continue;
        text += any ? ", L" : " L";
        text += std::to_string(layer);
        text += " ";
        text += std::to_string(ids[static_cast<size_t>(layer)]);
        any = true;
    }
    if (!any)
        text += " no layers set";
    text += " | pixel: ";
    switch (owner.what) {
    case pixel_owner::kind::none:
        text += "black";
        break;
    case pixel_owner::kind::fill:
        text += "fill of ";
        text += cell_text(owner.cell);
        break;
    case pixel_owner::kind::layer:
        text += "L";
        text += std::to_string(owner.layer);
        text += " of ";
        text += cell_text(owner.cell);
        break;
    }
    return text;
}

std::string sheet_readout(int tile, int tiles)
{
    if (tile < 0 || tile >= tiles)
        return "No tile";
    std::string text = "Tile ";
    text += std::to_string(tile);
    return text;
}

std::string hidden_layers_note(unsigned shown)
{
    std::string text;
    for (int layer = 0; layer < geo::drawn_layers; ++layer)
        if (!(shown & (1u << layer))) {
            text += " L";
            text += std::to_string(layer);
        }
    if (text.empty())
        return text;
    text.insert(0, " | hidden:");
    return text;
}
