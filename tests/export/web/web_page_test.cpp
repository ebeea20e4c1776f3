// The page's data: the cell table's bytes and the escaping of the map's name.
#include "export/web_page.h"

#include <gtest/gtest.h>

#include "map/map_file.h"
#include "tests/render/render_fixture.h"

namespace {

uint16_t id_at(const std::vector<uint8_t>& cells, int max_x, int x, int y, int layer)
{
    const size_t at = cells_header_size + ((static_cast<size_t>(y) * (max_x + 1) + x) * 8 + layer) * 2;
    return static_cast<uint16_t>(cells.at(at) | cells.at(at + 1) << 8);
}

TEST(web_cells, header_and_one_entry_per_cell_and_layer)
{
    const map_data map = make_map(4, 2, 513,
                                  {{0, 1, 0, 5}, {0, 1, 0, 6},  // the later entry wins
                                   {3, 4, 2, 40000}, {7, 0, 0, 9},
                                   {2, 5, 1, 3}, {2, 1, 3, 3}}); // beyond the map: left out
    const std::vector<uint8_t> cells = encode_cells(map);
    ASSERT_EQ(cells.size(), 12u + 5 * 3 * 8 * 2);
    EXPECT_EQ(std::string(cells.begin(), cells.begin() + 4), "TKCL");
    EXPECT_EQ(cells[4] | cells[5] << 8, 1);
    EXPECT_EQ(cells[6], 4);
    EXPECT_EQ(cells[7], 2);
    EXPECT_EQ(cells[8] | cells[9] << 8, 513);
    EXPECT_EQ(cells[10] | cells[11] << 8, 8);
    EXPECT_EQ(id_at(cells, 4, 1, 0, 0), 6);
    EXPECT_EQ(id_at(cells, 4, 4, 2, 3), 40000);
    EXPECT_EQ(id_at(cells, 4, 0, 0, 7), 9);
    int nonzero = 0;
    for (size_t i = 12; i < cells.size(); i += 2)
        nonzero += (cells[i] | cells[i + 1]) != 0;
    EXPECT_EQ(nonzero, 3);
}

TEST(web_cells, names_can_not_break_out_of_the_page)
{
    EXPECT_EQ(json_string("a\"b\\c</script>\n"), "\"a\\\"b\\\\c\\u003c/script\\u003e\\n\"");
    EXPECT_EQ(json_string(std::string("\x01", 1)), "\"\\u0001\"");
    EXPECT_EQ(html_escaped("<b>&'\"</b>"), "&lt;b&gt;&amp;&#39;&quot;&lt;/b&gt;");
    const std::string script = map_script("m\".tkz", 640, 320, 2, {1, 2, 3});
    EXPECT_NE(script.find("\"name\": \"m\\\".tkz\""), std::string::npos) << script;
    EXPECT_NE(script.find("\"cells\": \"AQID\""), std::string::npos) << script;
    EXPECT_NE(script.find("\"topZoom\": 2"), std::string::npos) << script;
}

} // namespace
