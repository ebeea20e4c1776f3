#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "map/map_file.h"
#include "map/map_writer.h"
#include "tests/map/map_builder.h"

namespace {

using map_ptr = std::unique_ptr<map_data>;

map_ptr parse(const std::vector<uint8_t>& bytes)
{
    util::result<map_data> map = parse_map(bytes.data(), bytes.size());
    return map ? std::make_unique<map_data>(std::move(*map)) : nullptr;
}

std::vector<uint8_t> written(const map_data& map)
{
    util::result<std::vector<uint8_t>> bytes = write_map(map);
    EXPECT_TRUE(bytes) << (bytes ? "" : bytes.err().text());
    return bytes ? *bytes : std::vector<uint8_t>{};
}

// A file typed out by hand, every number canonical: one element in every section and
// layer, a two-byte number above 252 and the unread bytes as the filler of head_number.
const std::vector<uint8_t> hand_made_file = {
    'T', 'K', 'Z', 8, 254, 254, 254,                                           // head_number 7
    'a', 'b', 0, 254, 255, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19,  // head_block
    2, 3, 4, 5,                                                                // head_byte_1..4 = 1..4
    1, 2,                                                                      // head_word 253
    11, 21,                                                                    // max_x 10, max_y 20
    44, 254,                                                                   // fill_tile 43
    6, 7, 8, 9, 10,                                                            // head_byte_5..9
    2,                                                                         // section 1: one record
    2, 3, 253, 253, 4, 1, 254, 5,                                              // 1, 2, 64008, 3, 0, 4
    2, 1, 2, 3, 4, 5,                                                          // section 2: one record
    2, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,                                  // section 3: one record
    2, 4, 3, 2, 3, 3, 5,                                                       // section 4: row 3, entries (1,2) (2,4)
    2, 6, 2, 1, 4, 254, 2, 3, 4, 5, 254,                                       // section 5: row 5, one entry
    3, 1, 3, 1, 6, 254, 11, 1, 2, 2, 2, 2, 101, 254,  // layer 0: row y=0 (x 0 id 5, x 10 id 253), row y=1 (x 1 id 100)
    1, 1, 1, 1, 1, 1,                                  // layers 1..6 empty
    2, 21, 2, 5, 1, 2};                               // layer 7: row y=20, x=4, id 253

TEST(map_writer, WritesAHandMadeCanonicalFileBackByteForByte)
{
    map_ptr map = parse(hand_made_file);
    ASSERT_TRUE(map);
    ASSERT_EQ(map->max_y, 20);
    ASSERT_EQ(map->gfx_layers[7].at(0).tiles.at(0).id, 253);
    EXPECT_EQ(written(*map), hand_made_file);
}

TEST(map_writer, SampleMapWithEverySectionComesBackEqual)
{
    map_data sample = sample_map();
    map_ptr back = parse(written(sample));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, sample);
}

TEST(map_writer, NonCanonicalFileComesOutCanonicalWithTheSameMap)
{
    std::vector<uint8_t> odd = hand_made_file;
    odd[4] = 0;    // unread bytes
    odd[5] = 17;
    odd[31] = 254;  // head_byte_1 as 254 instead of 1: still 0
    odd[40] = 1;    // fill_tile high digit 0 as byte 1 instead of 254: still 43
    map_ptr map = parse(odd);
    ASSERT_TRUE(map);
    std::vector<uint8_t> out = written(*map);
    map_ptr back = parse(out);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *map);
    std::vector<uint8_t> expected = hand_made_file;
    expected[31] = 1;  // the canonical zero
    EXPECT_EQ(out, expected);
}

// Values at the edges of each number form: the bytes written, or the refusal.
struct edge_case {
    const char* name;
    void (*set)(map_data&);
    size_t offset;                 // where the field's bytes start
    std::vector<uint8_t> bytes;    // expected bytes there; empty: refused
    const char* field_in_message;  // for refusals
};

const edge_case edge_cases[] = {
    {"one-byte 0", [](map_data& m) { m.max_x = 0; }, 37, {1}, nullptr},
    {"one-byte 252", [](map_data& m) { m.max_x = 252; }, 37, {253}, nullptr},
    {"one-byte 254 only as byte 255", [](map_data& m) { m.max_x = 254; }, 37, {255}, nullptr},
    {"one-byte 253 has no form", [](map_data& m) { m.max_x = 253; }, 37, {}, "max_x is 253"},
    {"one-byte 255 has no form", [](map_data& m) { m.head_byte_9 = 255; }, 45, {}, "head_byte_9 is 255"},
    {"head_number above a byte", [](map_data& m) { m.head_number = 1000; }, 3, {}, "head_number is 1000"},
    {"two-byte 252", [](map_data& m) { m.fill_tile = 252; }, 39, {253, 254}, nullptr},
    {"two-byte 253", [](map_data& m) { m.fill_tile = 253; }, 39, {1, 2}, nullptr},
    {"two-byte 254", [](map_data& m) { m.fill_tile = 254; }, 39, {2, 2}, nullptr},
    {"two-byte 64008", [](map_data& m) { m.fill_tile = 64008; }, 39, {253, 253}, nullptr},
    {"two-byte 64010 needs a low 255", [](map_data& m) { m.fill_tile = 64010; }, 39, {255, 253}, nullptr},
    {"two-byte 64262 needs a high 255", [](map_data& m) { m.fill_tile = 64262; }, 39, {1, 255}, nullptr},
    {"two-byte 64516", [](map_data& m) { m.fill_tile = 64516; }, 39, {255, 255}, nullptr},
    {"two-byte 64009 has no form", [](map_data& m) { m.fill_tile = 64009; }, 39, {}, "fill_tile is 64009"},
    {"two-byte 65535 has no form", [](map_data& m) { m.head_word = 65535; }, 35, {}, "head_word is 65535"},
    {"count 254 as byte 255", [](map_data& m) { m.five_byte_records.resize(254); }, 46, {1, 255}, nullptr},
    {"count 253 has no form", [](map_data& m) { m.five_byte_records.resize(253); }, 47, {}, "section 2 holds 253"},
    {"count 255 has no form", [](map_data& m) { m.gfx_layers[3].resize(255); }, 0, {}, "a layer holds 255"},
    {"row of 300 tiles", [](map_data& m) { m.gfx_layers[0].push_back({0, std::vector<gfx_tile>(300)}); }, 0, {},
     "a layer row holds 300"},
};

TEST(map_writer, EdgeValuesOfEachNumberForm)
{
    for (const edge_case& c : edge_cases) {
        SCOPED_TRACE(c.name);
        map_data map;
        c.set(map);
        util::result<std::vector<uint8_t>> bytes = write_map(map);
        if (c.bytes.empty()) {
            ASSERT_FALSE(bytes);
            EXPECT_EQ(bytes.err().what, "The map has no file form");
            EXPECT_NE(bytes.err().why.find(c.field_in_message), std::string::npos) << bytes.err().why;
            continue;
        }
        ASSERT_TRUE(bytes) << bytes.err().text();
        ASSERT_GE(bytes->size(), c.offset + c.bytes.size());
        EXPECT_EQ(std::vector<uint8_t>(bytes->begin() + c.offset, bytes->begin() + c.offset + c.bytes.size()),
                  c.bytes);
        map_ptr back = parse(*bytes);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, map);
    }
}

// Files of random bytes laid out so the counts stay small: whatever the reader makes of
// them, the writer gives a file the reader turns into the same map.
TEST(map_writer, EveryMapTheReaderMakesIsWrittenBackToItself)
{
    std::mt19937 random(20261223);
    std::uniform_int_distribution<int> any_byte(0, 255);
    const uint8_t count_bytes[] = {0, 1, 2, 3, 254};
    std::uniform_int_distribution<size_t> any_count(0, std::size(count_bytes) - 1);
    for (int round = 0; round < 2000; ++round) {
        std::vector<uint8_t> file = {'T', 'K', 'Z'};
        auto bytes = [&](size_t n) {
            for (size_t i = 0; i < n; ++i)
                file.push_back(static_cast<uint8_t>(any_byte(random)));
        };
        auto count = [&]() {
            uint8_t b = count_bytes[any_count(random)];
            file.push_back(b);
            return b == 254 ? 0 : b - (b != 0);
        };
        bytes(43);
        for (size_t record : {8, 5, 12})
            bytes(record * count());
        for (size_t entry : {2, 8, 3, 3, 3, 3, 3, 3, 3, 3})
            for (int rows = count(); rows > 0; --rows) {
                bytes(1);
                bytes(entry * count());
            }
        map_ptr map = parse(file);
        ASSERT_TRUE(map) << "round " << round;
        map_ptr back = parse(written(*map));
        ASSERT_TRUE(back) << "round " << round;
        ASSERT_EQ(*back, *map) << "round " << round;
    }
}

} // namespace
