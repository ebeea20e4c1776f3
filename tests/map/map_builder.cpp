/*
 * Builds map files for tests. A map_data goes through write_map, which decides the bytes, and
 * encode_map then overwrites offsets 4 to 6 of the result. sample_map draws its numbers from two
 * running counters, so the order of its statements decides which number lands in which field.
 * empty_map_file gives the 59-byte base that tests patch by offset.
 */
#include "tests/map/map_builder.h"

#include <algorithm>
#include <stdexcept>

#include "map/map_writer.h"

std::vector<uint8_t> encode_map(const map_data& map, std::array<uint8_t, 3> unused)
{
    util::result<std::vector<uint8_t>> bytes = write_map(map);
    if (!bytes)
        throw std::invalid_argument(bytes.err().text());
    // The magic takes offsets 0 to 2 and head_number offset 3, so these bytes land at 4, 5 and 6,
    // just before head_block at 7.
    std::copy(unused.begin(), unused.end(), bytes->begin() + 4);
    return std::move(bytes).value();
}

map_data sample_map()
{
    // Successive values, so a field read from the wrong place shows as a wrong number.
    uint32_t next_small = 1;
    auto small = [&]() -> uint8_t {
        uint8_t v = static_cast<uint8_t>(next_small);
        // Runs from 1 to 252, then back to 1 (252 % 252 + 1). 253 must stay out: write_map refuses
        // it and encode_map would throw.
        next_small = next_small % 252 + 1;
        return v;
    };
    uint32_t next_wide = 300;
    auto wide = [&]() -> uint16_t {
        uint16_t v = static_cast<uint16_t>(next_wide);
        // Stays within 0 to 64008, which is 252 + 252 * 253; 64009 has no two-byte form.
        next_wide = (next_wide + 1009) % 64009;
        return v;
    };

    map_data map;
    map.head_number = small();
    for (size_t i = 0; i < map.head_block.size(); ++i)
        map.head_block[i] = static_cast<uint8_t>(254 + i * 13); // 254, 11, 24, ...
    map.head_block[5] = 0;
    map.head_block[6] = 255;
    map.head_byte_1 = small();
    map.head_byte_2 = small();
    map.head_byte_3 = small();
    map.head_byte_4 = small();
    map.head_word = wide();
    map.max_x = small();
    map.max_y = small();
    map.fill_tile = wide();
    map.head_byte_5 = small();
    map.head_byte_6 = small();
    map.head_byte_7 = small();
    map.head_byte_8 = small();
    map.head_byte_9 = small();
    // Braced lists are evaluated left to right, so the counters give each field the same number on
    // every compiler.
    for (int i = 0; i < 2; ++i)
        map.mixed_records.push_back({small(), small(), wide(), small(), wide(), small()});
    for (int i = 0; i < 2; ++i) {
        five_byte_record r;
        for (uint8_t& v : r.values)
            v = small();
        map.five_byte_records.push_back(r);
    }
    for (int i = 0; i < 2; ++i) {
        twelve_byte_record r;
        for (uint8_t& v : r.values)
            v = small();
        map.twelve_byte_records.push_back(r);
    }
    for (int rows = 0; rows < 2; ++rows) {
        pair_row row{small(), {}};
        for (int i = 0; i <= rows; ++i)
            row.entries.push_back({small(), small()});
        map.pair_rows.push_back(row);
    }
    for (int rows = 0; rows < 2; ++rows) {
        wide_row row{small(), {}};
        for (int i = 0; i <= rows; ++i)
            row.entries.push_back({small(), wide(), small(), small(), small(), wide()});
        map.wide_rows.push_back(row);
    }
    for (size_t layer = 0; layer < map.gfx_layers.size(); ++layer) {
        // One row with tiles in each layer, and an empty row in some.
        gfx_row row{small(), {}};
        // Even layers get one tile, odd layers two.
        for (size_t i = 0; i <= layer % 2; ++i)
            row.tiles.push_back({small(), wide()});
        map.gfx_layers[layer].push_back(row);
        if (layer % 3 == 0)
            map.gfx_layers[layer].push_back({small(), {}});
    }
    return map;
}

std::vector<uint8_t> empty_map_file()
{
    return encode_map(map_data{});
}
