// The cell table and the walk in drawing order, each held against a plain reference:
// the table against the map's entries applied one by one, the walk against every cell
// of the map tested against the range and sorted into the order the picture draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "map/cells.h"
#include "map/map_file.h"

namespace {

struct entry {
    int layer, x, y, id;
};

map_data make_map(int max_x, int max_y, uint16_t fill, const std::vector<entry>& entries)
{
    map_data map;
    map.max_x = static_cast<uint8_t>(max_x);
    map.max_y = static_cast<uint8_t>(max_y);
    map.fill_tile = fill;
    // Each entry a row of its own, so that rows for one y repeat as a file may repeat them.
    for (const entry& e : entries)
        map.gfx_layers[static_cast<size_t>(e.layer)].push_back(
            gfx_row{static_cast<uint8_t>(e.y), {{static_cast<uint8_t>(e.x), static_cast<uint16_t>(e.id)}}});
    return map;
}

// The table as the entries give it read one at a time: each sets its cell, 0 empties it,
// and one outside the map has no cell.
std::map<std::tuple<int, int, int>, uint16_t> reference_table(const map_data& map)
{
    std::map<std::tuple<int, int, int>, uint16_t> cells;
    for (int layer = 0; layer < map_layer_count; ++layer)
        for (const gfx_row& row : map.gfx_layers[static_cast<size_t>(layer)])
            for (const gfx_tile& t : row.tiles) {
                if (t.x > map.max_x || row.y > map.max_y)
                    continue;
                if (t.id == 0)
                    cells.erase({layer, t.x, row.y});
                else
                    cells[{layer, t.x, row.y}] = t.id;
            }
    return cells;
}

void expect_table_is_reference(const map_data& map)
{
    const cell_table table(map);
    const auto reference = reference_table(map);
    ASSERT_EQ(table.max_x(), map.max_x);
    ASSERT_EQ(table.max_y(), map.max_y);
    EXPECT_EQ(table.fill_tile(), map.fill_tile);
    ASSERT_EQ(table.ids().size(), (map.max_x + 1u) * (map.max_y + 1u) * 8u);
    size_t at = 0;
    std::vector<size_t> counts(map_layer_count, 0);
    for (int y = 0; y <= map.max_y; ++y)
        for (int x = 0; x <= map.max_x; ++x)
            for (int layer = 0; layer < map_layer_count; ++layer, ++at) {
                auto found = reference.find({layer, x, y});
                const uint16_t want = found == reference.end() ? 0 : found->second;
                EXPECT_EQ(table.id(x, y, layer), want) << "layer " << layer << " cell " << x << "," << y;
                // ids() holds the cells y outer, x inner, eight layers each.
                EXPECT_EQ(table.ids()[at], want) << "layer " << layer << " cell " << x << "," << y;
                counts[static_cast<size_t>(layer)] += want != 0;
            }
    for (int layer = 0; layer < map_layer_count; ++layer)
        EXPECT_EQ(table.count(layer), counts[static_cast<size_t>(layer)]) << "layer " << layer;
}

struct table_case {
    std::string name;
    int max_x, max_y;
    std::vector<entry> entries;
    // Cells to look at by hand, with the id each must hold.
    std::vector<entry> expect;
};

const table_case table_cases[] = {
    {"last_entry_of_a_layer_wins", 2, 1, {{1, 1, 0, 5}, {1, 1, 0, 6}, {1, 1, 0, 7}}, {{1, 1, 0, 7}}},
    {"an_id_0_entry_clears_the_cell", 2, 1, {{2, 0, 1, 9}, {2, 0, 1, 0}}, {{2, 0, 1, 0}}},
    {"an_entry_after_a_clearing_one_sets_it_again", 2, 1, {{2, 0, 1, 9}, {2, 0, 1, 0}, {2, 0, 1, 4}}, {{2, 0, 1, 4}}},
    {"entries_outside_the_map_are_left_out",
     2,
     1,
     {{0, 3, 0, 5}, {0, 0, 2, 6}, {0, 255, 255, 7}, {0, 2, 1, 8}},
     {{0, 2, 1, 8}, {0, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 1, 0}}},
    {"an_entry_outside_does_not_clear_or_set_a_cell_inside",
     2,
     1,
     {{3, 1, 1, 5}, {3, 1, 2, 0}, {3, 4, 1, 0}},
     {{3, 1, 1, 5}}},
    {"layers_are_kept_apart", 1, 1, {{0, 1, 1, 1}, {6, 1, 1, 6}, {7, 1, 1, 7}}, {{0, 1, 1, 1}, {5, 1, 1, 0}, {6, 1, 1, 6}, {7, 1, 1, 7}}},
    {"the_far_corner_of_the_largest_map", 254, 254, {{4, 254, 254, 65535}, {4, 254, 0, 3}}, {{4, 254, 254, 65535}, {4, 254, 0, 3}}},
    {"a_single_cell", 0, 0, {{5, 0, 0, 12}, {5, 1, 0, 13}}, {{5, 0, 0, 12}}},
};

void PrintTo(const table_case& c, std::ostream* out)
{
    *out << c.name;
}

class cell_table_test : public testing::TestWithParam<table_case> {};

TEST_P(cell_table_test, holds_what_the_entries_say_read_in_order)
{
    const table_case& c = GetParam();
    const map_data map = make_map(c.max_x, c.max_y, 42, c.entries);
    const cell_table table(map);
    for (const entry& e : c.expect)
        EXPECT_EQ(table.id(e.x, e.y, e.layer), e.id) << "layer " << e.layer << " cell " << e.x << "," << e.y;
    expect_table_is_reference(map);
}

INSTANTIATE_TEST_SUITE_P(cases, cell_table_test, testing::ValuesIn(table_cases),
                         [](const testing::TestParamInfo<table_case>& info) { return info.param.name; });

// Many entries, repeats, clearings and strays over every layer of a few small maps.
TEST(cell_table, random_maps_match_the_entries_read_in_order)
{
    std::mt19937 random(24);
    for (const auto& [max_x, max_y] : std::vector<std::pair<int, int>>{{0, 0}, {3, 2}, {2, 3}, {7, 0}, {0, 5}, {9, 9}}) {
        std::vector<entry> entries;
        for (int i = 0; i < 400; ++i) {
            const int layer = static_cast<int>(random() % 8);
            const int x = static_cast<int>(random() % static_cast<unsigned>(max_x + 3));
            const int y = static_cast<int>(random() % static_cast<unsigned>(max_y + 3));
            const int id = random() % 4 == 0 ? 0 : static_cast<int>(random() % 1000);
            entries.push_back({layer, x, y, id});
        }
        SCOPED_TRACE(std::to_string(max_x) + "x" + std::to_string(max_y));
        expect_table_is_reference(make_map(max_x, max_y, 3, entries));
    }
}

// A row holding several entries, as the file reads them: the later ones win within it too.
TEST(cell_table, later_entries_of_one_row_win)
{
    map_data map = make_map(3, 0, 1, {});
    map.gfx_layers[1].push_back(gfx_row{0, {{2, 8}, {1, 4}, {2, 9}, {1, 0}, {9, 5}}});
    const cell_table table(map);
    EXPECT_EQ(table.id(2, 0, 1), 9);
    EXPECT_EQ(table.id(1, 0, 1), 0);
    EXPECT_EQ(table.count(1), 1u);
    expect_table_is_reference(map);
}

// --- the walk ---

struct place {
    int layer, x, y;
    bool operator==(const place&) const = default;
};

std::ostream& operator<<(std::ostream& out, const place& p)
{
    return out << "(" << p.layer << ": " << p.x << "," << p.y << ")";
}

bool in_range(const screen_range& r, int x, int y)
{
    return x + y >= r.first_row && x + y <= r.last_row && x - y >= r.first_column && x - y <= r.last_column;
}

// The drawing order done the long way: the fill of every cell y outer, x inner; then per
// pass every cell sorted by row and then x, each with the pass's layers.
std::vector<place> reference_order(int max_x, int max_y, const drawing_range& range)
{
    std::vector<place> order;
    for (int y = 0; y <= max_y; ++y)
        for (int x = 0; x <= max_x; ++x)
            if (in_range(range.fill, x, y))
                order.push_back({fill_layer, x, y});
    for (const std::vector<int>& pass : {std::vector<int>{0, 2}, std::vector<int>{1, 3, 4, 5, 6}})
        for (int d = 0; d <= max_x + max_y; ++d)
            for (int x = 0; x <= max_x; ++x) {
                const int y = d - x;
                if (y < 0 || y > max_y || !in_range(range.tiles, x, y))
                    continue;
                for (int layer : pass)
                    if (range.layers & (1u << layer))
                        order.push_back({layer, x, y});
            }
    return order;
}

std::vector<place> walked(int max_x, int max_y, const drawing_range& range, walk_direction direction)
{
    std::vector<place> order;
    const bool whole = walk_drawing_order(max_x, max_y, range, direction,
                                          [&](int layer, int x, int y) { order.push_back({layer, x, y}); });
    EXPECT_TRUE(whole);
    return order;
}

struct named_range {
    const char* name;
    screen_range r;
};

const named_range ranges[] = {
    {"whole", {}},
    {"nothing", {0, -1, 0, -1}},
    {"rows 2 to 4", {2, 4, INT_MIN, INT_MAX}},
    {"row 0", {0, 0, INT_MIN, INT_MAX}},
    {"last rows and beyond", {5, 1000, INT_MIN, INT_MAX}},
    {"rows before the map", {-9, -1, INT_MIN, INT_MAX}},
    {"columns -1 to 1", {INT_MIN, INT_MAX, -1, 1}},
    {"column -2", {INT_MIN, INT_MAX, -2, -2}},
    {"odd column 3", {INT_MIN, INT_MAX, 3, 3}},
    {"columns left of the map", {INT_MIN, INT_MAX, -1000, -20}},
    {"columns right of the map", {INT_MIN, INT_MAX, 20, 1000}},
    {"a box of rows and columns", {1, 6, -2, 3}},
    {"a single cell", {3, 3, 1, 1}},
    {"the extremes of int", {INT_MIN, INT_MAX, INT_MIN, INT_MAX}},
};

struct shape {
    int max_x, max_y;
};

void PrintTo(const shape& s, std::ostream* out)
{
    *out << s.max_x << " x " << s.max_y;
}

class walk_test : public testing::TestWithParam<shape> {};

// Every range for the fill and for the tiles, with a few layer sets, forward against the
// reference and reverse against the forward order reversed.
TEST_P(walk_test, visits_the_range_in_drawing_order_and_reverse_is_forward_reversed)
{
    const auto [max_x, max_y] = GetParam();
    for (const named_range& fill : ranges)
        for (const named_range& tiles : ranges)
            for (unsigned layers : {~0u, 0u, 0x7Fu, 0x55u, 0x2Au, 1u << 6, 1u << 7}) {
                SCOPED_TRACE(std::string("fill ") + fill.name + ", tiles " + tiles.name + ", layers " +
                             std::to_string(layers));
                const drawing_range range{fill.r, tiles.r, layers};
                const std::vector<place> forward = walked(max_x, max_y, range, walk_direction::forward);
                ASSERT_EQ(forward, reference_order(max_x, max_y, range));
                std::vector<place> reverse = walked(max_x, max_y, range, walk_direction::reverse);
                std::reverse(reverse.begin(), reverse.end());
                ASSERT_EQ(reverse, forward);
            }
}

// The screen-order and fill-order walks alone, over the ranges: the cells of the range
// each once, in their order.
TEST_P(walk_test, cell_walks_visit_the_cells_of_the_range_once_in_order)
{
    const auto [max_x, max_y] = GetParam();
    for (const named_range& r : ranges) {
        SCOPED_TRACE(r.name);
        std::vector<place> screen, fill;
        for_each_cell_in_screen_order(max_x, max_y, [&](int x, int y) { screen.push_back({0, x, y}); }, r.r);
        for_each_cell_in_fill_order(max_x, max_y, [&](int x, int y) { fill.push_back({fill_layer, x, y}); }, r.r);
        const drawing_range both{r.r, r.r, 1u};
        std::vector<place> want = reference_order(max_x, max_y, both);
        const auto tiles_start = std::find_if(want.begin(), want.end(), [](const place& p) { return p.layer == 0; });
        EXPECT_EQ(fill, std::vector<place>(want.begin(), tiles_start));
        EXPECT_EQ(screen, std::vector<place>(tiles_start, want.end()));

        std::vector<place> back;
        for_each_cell_in_screen_order(max_x, max_y, [&](int x, int y) { back.push_back({0, x, y}); }, r.r,
                                      walk_direction::reverse);
        std::reverse(back.begin(), back.end());
        EXPECT_EQ(back, screen);
        back.clear();
        for_each_cell_in_fill_order(max_x, max_y, [&](int x, int y) { back.push_back({fill_layer, x, y}); }, r.r,
                                    walk_direction::reverse);
        std::reverse(back.begin(), back.end());
        EXPECT_EQ(back, fill);
    }
}

// A visitor returning false stops the walk at once, in either direction, wherever it is.
TEST_P(walk_test, a_visitor_returning_false_stops_the_walk_there)
{
    const auto [max_x, max_y] = GetParam();
    const drawing_range whole;
    for (walk_direction direction : {walk_direction::forward, walk_direction::reverse}) {
        const std::vector<place> all = walked(max_x, max_y, whole, direction);
        for (size_t stop_at : {size_t{0}, size_t{1}, all.size() / 2, all.size() - 1}) {
            std::vector<place> seen;
            const bool whole_walk = walk_drawing_order(max_x, max_y, whole, direction, [&](int layer, int x, int y) {
                seen.push_back({layer, x, y});
                return seen.size() <= stop_at;
            });
            EXPECT_FALSE(whole_walk) << stop_at;
            EXPECT_EQ(seen, std::vector<place>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(stop_at) + 1));
        }
    }
}

// Over a table: the fill of every cell with the map's fill tile, whatever its id, and the
// layers' tiles that are set, with their ids; nothing of layer 7.
TEST_P(walk_test, table_walks_give_the_set_tiles_with_their_ids)
{
    const auto [max_x, max_y] = GetParam();
    std::mt19937 random(static_cast<unsigned>(max_x * 31 + max_y));
    std::vector<entry> entries;
    for (int i = 0; i < 200; ++i)
        entries.push_back({static_cast<int>(random() % 8), static_cast<int>(random() % static_cast<unsigned>(max_x + 2)),
                           static_cast<int>(random() % static_cast<unsigned>(max_y + 2)),
                           static_cast<int>(random() % 3 == 0 ? 0 : 1 + random() % 500)});
    for (uint16_t fill : {uint16_t{0}, uint16_t{17}}) {
        const cell_table table(make_map(max_x, max_y, fill, entries));
        const drawing_range range{{}, {1, 5, -3, 4}, 0x6Du};
        for (walk_direction direction : {walk_direction::forward, walk_direction::reverse}) {
            std::vector<place> want;
            std::vector<uint16_t> want_ids;
            for (const place& p : walked(max_x, max_y, range, direction)) {
                const uint16_t id = p.layer == fill_layer ? fill : table.id(p.x, p.y, p.layer);
                if (p.layer != fill_layer && id == 0)
                    continue;
                want.push_back(p);
                want_ids.push_back(id);
            }
            std::vector<place> got, got_layers;
            std::vector<uint16_t> ids, layer_ids;
            walk_drawn_tiles(table, range, direction, [&](int layer, int x, int y, uint16_t id) {
                got.push_back({layer, x, y});
                ids.push_back(id);
            });
            EXPECT_EQ(got, want);
            EXPECT_EQ(ids, want_ids);
            walk_layer_tiles(table, range.tiles, range.layers, direction, [&](int layer, int x, int y, uint16_t id) {
                got_layers.push_back({layer, x, y});
                layer_ids.push_back(id);
            });
            // The same without the fill.
            std::vector<place> no_fill;
            std::vector<uint16_t> no_fill_ids;
            for (size_t i = 0; i < want.size(); ++i)
                if (want[i].layer != fill_layer) {
                    no_fill.push_back(want[i]);
                    no_fill_ids.push_back(want_ids[i]);
                }
            EXPECT_EQ(got_layers, no_fill);
            EXPECT_EQ(layer_ids, no_fill_ids);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(shapes, walk_test,
                         testing::Values(shape{0, 0}, shape{3, 2}, shape{2, 3}, shape{0, 7}, shape{9, 0}, shape{5, 5},
                                         shape{6, 1}),
                         [](const testing::TestParamInfo<shape>& info) {
                             return std::to_string(info.param.max_x) + "x" + std::to_string(info.param.max_y);
                         });

} // namespace
