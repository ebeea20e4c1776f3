// The map cell by cell as the picture sees it, and the order the picture draws it in:
// the one table of ids and the one walk every drawing, pick and export goes by.
#pragma once

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "map/map_file.h"

// The tile id of every layer (0..7) of every cell of a map: within a layer the last entry
// for a cell wins and an entry of id 0 clears it; entries outside the map are left out,
// as the file does not bound them by the map's size.
class cell_table {
public:
    static constexpr int layers = map_layer_count;

    explicit cell_table(const map_data& map);

    int max_x() const { return max_x_; }
    int max_y() const { return max_y_; }
    uint16_t fill_tile() const { return fill_; }
    bool contains(int x, int y) const { return x >= 0 && y >= 0 && x <= max_x_ && y <= max_y_; }
    // Of a cell the map contains; 0: nothing on that layer.
    uint16_t id(int x, int y, int layer) const { return ids_[index(x, y, layer)]; }
    // Every id, y outer, x inner and the layers 0..7 of each cell innermost.
    std::span<const uint16_t> ids() const { return ids_; }
    // How many cells have something on the layer.
    size_t count(int layer) const;

private:
    size_t index(int x, int y, int layer) const
    {
        return ((static_cast<size_t>(max_x_) + 1) * static_cast<size_t>(y) + static_cast<size_t>(x)) * layers +
               static_cast<size_t>(layer);
    }

    int max_x_ = 0, max_y_ = 0;
    uint16_t fill_ = 0;
    std::vector<uint16_t> ids_;
};

// Layers 0 and 2 lie flat under everything else, so they go down for the whole map
// first; the other drawn layers follow in a second pass. Layer 7 is never drawn.
inline constexpr std::array<int, 2> pass_1_layers = {0, 2};
inline constexpr std::array<int, 5> pass_2_layers = {1, 3, 4, 5, 6};
// The pass (0 or 1) a drawn layer goes down in.
constexpr int pass_of(int layer) { return layer == 0 || layer == 2 ? 0 : 1; }

// The layer number a walk gives the fill, which goes down under every cell first of all.
inline constexpr int fill_layer = -1;

// A part of the map by screen rows (x + y: 0 at the top corner, max_x + max_y at the
// bottom one) and screen columns (x - y: -max_y at the left corner, max_x at the right),
// bounds included; by default the whole map.
struct screen_range {
    int first_row = INT_MIN, last_row = INT_MAX;
    int first_column = INT_MIN, last_column = INT_MAX;
};

// What a walk of the drawing visits: the cells whose fill, and the cells whose tiles, and
// the layers (bit L: layer L; the fill always goes down).
struct drawing_range {
    screen_range fill;
    screen_range tiles;
    unsigned layers = ~0u;
};

enum class walk_direction { forward, reverse };

namespace walk_detail {

using enum walk_direction;

// A visitor returning nothing goes on to the end; one returning false stops the walk.
template <typename Visit, typename... Args>
bool call(Visit& visit, Args... args)
{
    if constexpr (std::is_void_v<std::invoke_result_t<Visit&, Args...>>) {
        visit(args...);
        return true;
    } else {
        return static_cast<bool>(visit(args...));
    }
}

struct clamped {
    int first_row, last_row, first_column, last_column;
};

// The range cut to the map, so that no bound is beyond what the map reaches.
constexpr clamped clamp(const screen_range& r, int max_x, int max_y)
{
    return {std::max(r.first_row, 0), std::min(r.last_row, max_x + max_y), std::max(r.first_column, -max_y),
            std::min(r.last_column, max_x)};
}

// The walks with the direction fixed when compiled, so that the drawing's inner loop
// carries no test of it.
template <walk_direction D, typename Visit>
bool screen_order(int max_x, int max_y, const screen_range& range, Visit& visit)
{
    const clamped r = clamp(range, max_x, max_y);
    // Row d's cells from x = from(d) to to(d): x - y = 2x - d within the columns.
    auto from = [&](int d) { return std::max(std::max(0, d - max_y), (std::max(d + r.first_column, 0) + 1) / 2); };
    auto to = [&](int d) { return d + r.last_column < 0 ? -1 : std::min(std::min(max_x, d), (d + r.last_column) / 2); };
    if constexpr (D == forward) {
        for (int d = r.first_row; d <= r.last_row; ++d)
            for (int x = from(d), end = to(d); x <= end; ++x)
                if (!call(visit, x, d - x))
                    return false;
    } else {
        for (int d = r.last_row; d >= r.first_row; --d)
            for (int x = to(d), end = from(d); x >= end; --x)
                if (!call(visit, x, d - x))
                    return false;
    }
    return true;
}

template <walk_direction D, typename Visit>
bool fill_order(int max_x, int max_y, const screen_range& range, Visit& visit)
{
    const clamped r = clamp(range, max_x, max_y);
    auto from = [&](int y) { return std::max({0, r.first_row - y, r.first_column + y}); };
    auto to = [&](int y) { return std::min({max_x, r.last_row - y, r.last_column + y}); };
    if constexpr (D == forward) {
        for (int y = 0; y <= max_y; ++y)
            for (int x = from(y), end = to(y); x <= end; ++x)
                if (!call(visit, x, y))
                    return false;
    } else {
        for (int y = max_y; y >= 0; --y)
            for (int x = to(y), end = from(y); x >= end; --x)
                if (!call(visit, x, y))
                    return false;
    }
    return true;
}

// One cell's layers of a pass, each a constant where the visitor is compiled in.
template <walk_direction D, const auto& Order, size_t... I, typename Visit>
bool cell_layers(std::index_sequence<I...>, unsigned layers, int x, int y, Visit& visit)
{
    constexpr size_t n = sizeof...(I);
    return ((!(layers >> Order[D == forward ? I : n - 1 - I] & 1u) ||
             call(visit, Order[D == forward ? I : n - 1 - I], x, y)) &&
            ...);
}

template <walk_direction D, const auto& Order, typename Visit>
bool pass(int max_x, int max_y, const screen_range& cells, unsigned layers, Visit& visit)
{
    auto cell = [&](int x, int y) {
        return cell_layers<D, Order>(std::make_index_sequence<Order.size()>(), layers, x, y, visit);
    };
    return screen_order<D>(max_x, max_y, cells, cell);
}

template <walk_direction D, typename Visit>
bool layers(int max_x, int max_y, const screen_range& cells, unsigned layers, Visit& visit)
{
    if constexpr (D == forward)
        return pass<D, pass_1_layers>(max_x, max_y, cells, layers, visit) &&
               pass<D, pass_2_layers>(max_x, max_y, cells, layers, visit);
    else
        return pass<D, pass_2_layers>(max_x, max_y, cells, layers, visit) &&
               pass<D, pass_1_layers>(max_x, max_y, cells, layers, visit);
}

template <walk_direction D, typename Visit>
bool drawing(int max_x, int max_y, const drawing_range& range, Visit& visit)
{
    auto fill = [&](int x, int y) { return call(visit, fill_layer, x, y); };
    if constexpr (D == forward)
        return fill_order<D>(max_x, max_y, range.fill, fill) && layers<D>(max_x, max_y, range.tiles, range.layers, visit);
    else
        return layers<D>(max_x, max_y, range.tiles, range.layers, visit) && fill_order<D>(max_x, max_y, range.fill, fill);
}

} // namespace walk_detail

// Calls visit(x, y) for the cells of the range in screen order: rows from the top corner
// down, each from left to right (x rising, y falling); reverse: the same cells the other
// way round. Returns false when visit stopped it.
template <typename Visit>
bool for_each_cell_in_screen_order(int max_x, int max_y, Visit visit, const screen_range& range = {},
                                   walk_direction direction = walk_direction::forward)
{
    if (direction == walk_direction::forward)
        return walk_detail::screen_order<walk_direction::forward>(max_x, max_y, range, visit);
    return walk_detail::screen_order<walk_direction::reverse>(max_x, max_y, range, visit);
}

// Calls visit(x, y) for the cells of the range in the order the fill goes down: y outer,
// x inner; reverse: the same cells the other way round. Returns false when visit stopped it.
template <typename Visit>
bool for_each_cell_in_fill_order(int max_x, int max_y, Visit visit, const screen_range& range = {},
                                 walk_direction direction = walk_direction::forward)
{
    if (direction == walk_direction::forward)
        return walk_detail::fill_order<walk_direction::forward>(max_x, max_y, range, visit);
    return walk_detail::fill_order<walk_direction::reverse>(max_x, max_y, range, visit);
}

// Calls visit(layer, x, y) for every place the two passes draw a tile of a layer, in
// the order they draw them: pass 1, each cell of `cells` in screen order with its layers
// 0 and 2, then pass 2 the same with layers 1, 3, 4, 5 and 6; only the layers whose bit
// is set in `layers`. Reverse: the same places the other way round, the last drawn
// first. Returns false when visit stopped it.
template <typename Visit>
bool walk_layers(int max_x, int max_y, const screen_range& cells, unsigned layers, walk_direction direction,
                 Visit visit)
{
    if (direction == walk_direction::forward)
        return walk_detail::layers<walk_direction::forward>(max_x, max_y, cells, layers, visit);
    return walk_detail::layers<walk_direction::reverse>(max_x, max_y, cells, layers, visit);
}

// Calls visit(layer, x, y) for every place the picture draws a tile, in the order it
// draws them: the fill (layer fill_layer) of each cell of range.fill in fill order, then
// walk_layers over range.tiles. Reverse: the other way round, the last drawn first.
// Returns false when visit stopped it.
template <typename Visit>
bool walk_drawing_order(int max_x, int max_y, const drawing_range& range, walk_direction direction, Visit visit)
{
    if (direction == walk_direction::forward)
        return walk_detail::drawing<walk_direction::forward>(max_x, max_y, range, visit);
    return walk_detail::drawing<walk_direction::reverse>(max_x, max_y, range, visit);
}

// walk_layers over the tiles a table names: visit(layer, x, y, id) for every layer of a
// cell with an id other than 0.
template <typename Visit>
bool walk_layer_tiles(const cell_table& table, const screen_range& cells, unsigned layers, walk_direction direction,
                      Visit visit)
{
    return walk_layers(table.max_x(), table.max_y(), cells, layers, direction, [&](int layer, int x, int y) {
        const uint16_t id = table.id(x, y, layer);
        return id == 0 || walk_detail::call(visit, layer, x, y, id);
    });
}

// walk_drawing_order over the tiles a table names: visit(layer, x, y, id) for the fill
// of each cell (whatever its id: the fill always goes down) and for every layer of a
// cell with an id other than 0.
template <typename Visit>
bool walk_drawn_tiles(const cell_table& table, const drawing_range& range, walk_direction direction, Visit visit)
{
    return walk_drawing_order(table.max_x(), table.max_y(), range, direction, [&](int layer, int x, int y) {
        if (layer == fill_layer)
            return walk_detail::call(visit, layer, x, y, table.fill_tile());
        const uint16_t id = table.id(x, y, layer);
        return id == 0 || walk_detail::call(visit, layer, x, y, id);
    });
}
