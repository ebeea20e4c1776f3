#include "tests/map/map_builder.h"

#include <stdexcept>

#include "map/number_codec.h"

namespace {

class writer {
public:
    std::vector<uint8_t> bytes;

    void raw(uint8_t b) { bytes.push_back(b); }

    // A number of the given byte width; the bytes above it must be the encoder's filler.
    void number(uint32_t value, size_t width)
    {
        util::array<uint8_t, 4> form = encode_number(value);
        for (size_t i = width; i < form.size(); ++i)
            if (form[i] != 254)
                throw std::invalid_argument("number too wide for its field");
        bytes.insert(bytes.end(), form.begin(), form.begin() + width);
    }
    void one(uint32_t value) { number(value, 1); }
    void two(uint32_t value) { number(value, 2); }
    void count(size_t n)
    {
        if (n > 252)
            throw std::invalid_argument("list too long for a well-formed count");
        one(static_cast<uint32_t>(n));
    }
};

} // namespace

std::vector<uint8_t> encode_map(const map_data& map, std::array<uint8_t, 3> unused)
{
    writer w;
    for (char c : {'T', 'K', 'Z'})
        w.raw(static_cast<uint8_t>(c));
    w.one(map.head_number);
    for (uint8_t b : unused)
        w.raw(b);
    for (uint8_t b : map.head_block)
        w.raw(b);
    for (uint8_t v : {map.head_byte_1, map.head_byte_2, map.head_byte_3, map.head_byte_4})
        w.one(v);
    w.two(map.head_word);
    w.one(map.max_x);
    w.one(map.max_y);
    w.two(map.fill_tile);
    for (uint8_t v : {map.head_byte_5, map.head_byte_6, map.head_byte_7, map.head_byte_8, map.head_byte_9})
        w.one(v);

    w.count(map.mixed_records.size());
    for (const mixed_record& r : map.mixed_records) {
        w.one(r.byte_1);
        w.one(r.byte_2);
        w.two(r.word_1);
        w.one(r.byte_3);
        w.two(r.word_2);
        w.one(r.byte_4);
    }
    w.count(map.five_byte_records.size());
    for (const five_byte_record& r : map.five_byte_records)
        for (uint8_t v : r.values)
            w.one(v);
    w.count(map.twelve_byte_records.size());
    for (const twelve_byte_record& r : map.twelve_byte_records)
        for (uint8_t v : r.values)
            w.one(v);
    w.count(map.pair_rows.size());
    for (const pair_row& row : map.pair_rows) {
        w.one(row.row_key);
        w.count(row.entries.size());
        for (const pair_entry& e : row.entries) {
            w.one(e.entry_key);
            w.one(e.value);
        }
    }
    w.count(map.wide_rows.size());
    for (const wide_row& row : map.wide_rows) {
        w.one(row.row_key);
        w.count(row.entries.size());
        for (const wide_entry& e : row.entries) {
            w.one(e.entry_key);
            w.two(e.word_1);
            w.one(e.byte_1);
            w.one(e.byte_2);
            w.one(e.byte_3);
            w.two(e.word_2);
        }
    }
    for (const std::vector<gfx_row>& layer : map.gfx_layers) {
        w.count(layer.size());
        for (const gfx_row& row : layer) {
            w.one(row.y);
            w.count(row.tiles.size());
            for (const gfx_tile& t : row.tiles) {
                w.one(t.x);
                w.two(t.id);
            }
        }
    }
    return w.bytes;
}

map_data sample_map()
{
    // Successive values, so a field read from the wrong place shows as a wrong number.
    uint32_t next_small = 1;
    auto small = [&]() -> uint8_t {
        uint8_t v = static_cast<uint8_t>(next_small);
        next_small = next_small % 252 + 1;
        return v;
    };
    uint32_t next_wide = 300;
    auto wide = [&]() -> uint16_t {
        uint16_t v = static_cast<uint16_t>(next_wide);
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
