// map/: the map file read and written, the picture's geometry, the cell table and the walk in drawing order.
// The map file: its records as held in memory, and the reader that fills them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

struct mixed_record {
    uint8_t byte_1;
    uint8_t byte_2;
    uint16_t word_1;
    uint8_t byte_3;
    uint16_t word_2;
    uint8_t byte_4;

    bool operator==(const mixed_record&) const = default;
};

struct five_byte_record {
    std::array<uint8_t, 5> values;

    bool operator==(const five_byte_record&) const = default;
};

struct twelve_byte_record {
    std::array<uint8_t, 12> values;

    bool operator==(const twelve_byte_record&) const = default;
};

struct pair_entry {
    uint8_t entry_key;
    uint16_t value;

    bool operator==(const pair_entry&) const = default;
};

struct pair_row {
    uint8_t row_key;
    std::vector<pair_entry> entries;

    bool operator==(const pair_row&) const = default;
};

struct wide_entry {
    uint8_t entry_key;
    uint16_t word_1;
    uint8_t byte_1;
    uint8_t byte_2;
    uint8_t byte_3;
    uint16_t word_2;

    bool operator==(const wide_entry&) const = default;
};

struct wide_row {
    uint8_t row_key;
    std::vector<wide_entry> entries;

    bool operator==(const wide_row&) const = default;
};

struct gfx_tile {
    uint8_t x;
    uint16_t id;

    bool operator==(const gfx_tile&) const = default;
};

struct gfx_row {
    uint8_t y;
    std::vector<gfx_tile> tiles;

    bool operator==(const gfx_row&) const = default;
};

inline constexpr int map_layer_count = 8;

struct map_data {
    uint32_t head_number = 0;
    std::array<uint8_t, 24> head_block{};
    uint8_t head_byte_1 = 0, head_byte_2 = 0, head_byte_3 = 0, head_byte_4 = 0;
    uint16_t head_word = 0;
    uint8_t max_x = 0;
    uint8_t max_y = 0;
    uint16_t fill_tile = 0;
    uint8_t head_byte_5 = 0, head_byte_6 = 0, head_byte_7 = 0, head_byte_8 = 0, head_byte_9 = 0;
    std::vector<mixed_record> mixed_records;
    std::vector<five_byte_record> five_byte_records;
    std::vector<twelve_byte_record> twelve_byte_records;
    std::vector<pair_row> pair_rows;
    std::vector<wide_row> wide_rows;
    std::array<std::vector<gfx_row>, map_layer_count> gfx_layers;

    bool operator==(const map_data&) const = default;
};

// Why parse_map refused a buffer, as the code of its error (running out of memory is the
// error's kind instead).
enum class map_error { none, not_tkz, truncated };

// The map decoded from a whole file held in memory, or why not (the code a map_error).
// Never reads outside [bytes, bytes + size).
util::result<map_data> parse_map(const uint8_t* bytes, size_t size);

// The map_error of parse_map's error.
inline map_error map_error_of(const util::error& e)
{
    return e.code.as<map_error>();
}

// The largest file the format can describe: 59 bytes of header and counts, then every
// count at its largest one-byte value (254) and every row full. Bytes past the last
// layer are ignored, so a larger file is no map worth reading.
inline constexpr uint64_t map_max_count = 254;
inline constexpr uint64_t map_max_file_size =
    59 + map_max_count * (8 + 5 + 12) +             // mixed, five- and twelve-byte records
    map_max_count * (2 + map_max_count * 2) +       // pair rows
    map_max_count * (2 + map_max_count * 8) +       // wide rows
    map_layer_count * map_max_count * (2 + map_max_count * 3); // graphics layers
static_assert(map_max_file_size == 2205033);

// Reads and decodes the file; "Failed to load map: PATH" (with the reason) or
// "Not an TKZ file: PATH" when it cannot. A FIFO or device is refused without waiting
// on it, and a file above map_max_file_size before it is read.
util::result<map_data> load_map(const std::string& path);

// Where the parts of a map file end: the header (46 bytes), sections 1 to 5 (each from its
// count), then layers 0 to 7; whatever follows the last layer is not read.
struct map_parts {
    static constexpr size_t header = 0, first_section = 1, first_layer = 6, count = 14;
    std::array<size_t, count> ends;
};

// The parts of a file parse_map takes; nullopt for any other.
std::optional<map_parts> find_map_parts(const uint8_t* bytes, size_t size);
