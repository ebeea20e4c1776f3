#include "map/map_file.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "map/number_codec.h"
#include "util/byte_reader.h"
#include "util/file_bytes.h"
#include "util/text.h"

namespace {

// Nothing is read unless the file holds it; a read past the end stops the map as truncated.
constexpr const char* truncated = "map data";

uint8_t one(const util::byte_reader& in, uint64_t offset)
{
    return static_cast<uint8_t>(decode_number(in.u8(offset, truncated)));
}

uint16_t two(const util::byte_reader& in, uint64_t offset)
{
    return static_cast<uint16_t>(decode_number(in.u8(offset, truncated), in.u8(offset + 1, truncated)));
}

uint8_t next_one(util::byte_reader& in)
{
    return one(in.take(1, truncated), 0);
}

uint16_t next_two(util::byte_reader& in)
{
    return two(in.take(2, truncated), 0);
}

constexpr size_t magic_length = 3;
constexpr uint8_t magic[magic_length] = {'T', 'K', 'Z'};

// A list of count fixed-size records: its bytes taken in one step, so the list is sized
// only once they are known to be there, then decoded in place. The record size is a
// constant so that the reads inside each record are checked against a known length.
template <size_t record_size, typename Record, typename Decode>
void read_records(util::byte_reader& in, size_t count, std::vector<Record>& list, Decode decode)
{
    const util::byte_reader block = in.take(uint64_t{count} * record_size, truncated);
    list.resize(count);
    // The block holds exactly count records.
    Record* record = list.data();
    block.each_record<record_size>([&](const util::byte_reader& bytes) { decode(bytes, *record++); });
}

// A counted list of rows, each a key byte, an entry count byte and that many entries.
template <size_t entry_size, typename Row, typename Entry, typename Decode>
void read_rows(util::byte_reader& in, std::vector<Row>& rows, uint8_t Row::*key, std::vector<Entry> Row::*entries,
               Decode decode)
{
    size_t count = next_one(in);
    in.require(uint64_t{count} * 2, truncated);
    rows.resize(count);
    for (Row& row : rows) {
        const util::byte_reader head = in.take(2, truncated);
        row.*key = one(head, 0);
        read_records<entry_size>(in, one(head, 1), row.*entries, decode);
    }
}

void read_map(util::byte_reader& in, map_data& map, map_parts* parts = nullptr)
{
    auto mark = [&](size_t part) {
        if (parts)
            parts->ends[part] = static_cast<size_t>(in.position());
    };
    in.take(magic_length, truncated);
    map.head_number = next_one(in);
    in.take(3, truncated); // never used by the format
    const util::byte_reader block = in.take(map.head_block.size(), truncated);
    std::memcpy(map.head_block.data(), block.bytes().data(), map.head_block.size());
    map.head_byte_1 = next_one(in);
    map.head_byte_2 = next_one(in);
    map.head_byte_3 = next_one(in);
    map.head_byte_4 = next_one(in);
    map.head_word = next_two(in);
    map.max_x = next_one(in);
    map.max_y = next_one(in);
    map.fill_tile = next_two(in);
    map.head_byte_5 = next_one(in);
    map.head_byte_6 = next_one(in);
    map.head_byte_7 = next_one(in);
    map.head_byte_8 = next_one(in);
    map.head_byte_9 = next_one(in);
    mark(0);

    // The count of the first section is the last byte of the header.
    read_records<8>(in, next_one(in), map.mixed_records, [](const util::byte_reader& rec, mixed_record& r) {
        r.byte_1 = one(rec, 0);
        r.byte_2 = one(rec, 1);
        r.word_1 = two(rec, 2);
        r.byte_3 = one(rec, 4);
        r.word_2 = two(rec, 5);
        r.byte_4 = one(rec, 7);
    });
    mark(1);
    auto every_byte = [](const util::byte_reader& rec, auto& r) {
        for (size_t i = 0; i < r.values.size(); ++i)
            r.values[i] = one(rec, i);
    };
    read_records<5>(in, next_one(in), map.five_byte_records, every_byte);
    mark(2);
    read_records<12>(in, next_one(in), map.twelve_byte_records, every_byte);
    mark(3);
    read_rows<2>(in, map.pair_rows, &pair_row::row_key, &pair_row::entries, [](const util::byte_reader& rec, pair_entry& e) {
        e.entry_key = one(rec, 0);
        e.value = one(rec, 1);
    });
    mark(4);
    read_rows<8>(in, map.wide_rows, &wide_row::row_key, &wide_row::entries, [](const util::byte_reader& rec, wide_entry& e) {
        e.entry_key = one(rec, 0);
        e.word_1 = two(rec, 1);
        e.byte_1 = one(rec, 3);
        e.byte_2 = one(rec, 4);
        e.byte_3 = one(rec, 5);
        e.word_2 = two(rec, 6);
    });
    mark(5);
    for (size_t l = 0; l < map.gfx_layers.size(); ++l) {
        read_rows<3>(in, map.gfx_layers[l], &gfx_row::y, &gfx_row::tiles, [](const util::byte_reader& rec, gfx_tile& t) {
            t.x = one(rec, 0);
            t.id = two(rec, 1);
        });
        mark(6 + l);
    }
    // Whatever follows the last layer is not part of the map.
}

} // namespace

std::optional<map_parts> find_map_parts(const uint8_t* bytes, size_t size)
{
    if (size < magic_length || std::memcmp(bytes, magic, magic_length) != 0)
        return std::nullopt;
    try {
        map_data map;
        map_parts parts{};
        util::byte_reader in(std::span<const uint8_t>(bytes, size));
        read_map(in, map, &parts);
        return parts;
    } catch (const util::bounds_error&) {
    } catch (const std::bad_alloc&) {
    }
    return std::nullopt;
}

map_data* parse_map(const uint8_t* bytes, size_t size, map_error* error)
{
    map_error ignored;
    if (!error)
        error = &ignored;
    if (size < magic_length || std::memcmp(bytes, magic, magic_length) != 0) {
        *error = map_error::not_tkz;
        return nullptr;
    }
    try {
        auto map = std::make_unique<map_data>();
        util::byte_reader in(std::span<const uint8_t>(bytes, size));
        read_map(in, *map);
        *error = map_error::none;
        return map.release();
    } catch (const util::bounds_error&) {
        *error = map_error::truncated;
    } catch (const std::bad_alloc&) {
        *error = map_error::out_of_memory;
    }
    return nullptr;
}

util::result<map_data> load_map(const std::string& path)
{
    const std::string what = format_text("Failed to load map: %s", path.c_str());
    std::vector<uint8_t> bytes;
    std::string why;
    switch (read_regular_file(path, map_max_file_size, bytes, &why)) {
    case file_read_status::ok:
        break;
    case file_read_status::not_regular:
        return util::error{what, "not a regular file that can be read whole"};
    case file_read_status::too_big:
        return util::error{what, format_text("it is too big: no map is larger than %llu bytes",
                                             static_cast<unsigned long long>(map_max_file_size))};
    default:
        return util::error{what, why};
    }
    const size_t size = bytes.size();

    map_error error = map_error::none;
    std::unique_ptr<map_data> map(parse_map(bytes.data(), size, &error));
    std::vector<uint8_t>().swap(bytes);
    switch (error) {
    case map_error::none:
        return std::move(*map);
    case map_error::not_tkz:
        return util::error{format_text("Not an TKZ file: %s", path.c_str()), {}};
    case map_error::truncated:
        return util::error{what, format_text("the file ends (after %zu bytes) before the last of its layers", size)};
    case map_error::out_of_memory:
        break;
    }
    return util::error{what, "out of memory"};
}

void free_map(map_data* map)
{
    // The lists own everything; their destructors release it.
    delete map;
}
