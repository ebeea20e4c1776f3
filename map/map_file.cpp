#include "map/map_file.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "map/number_codec.h"
#include "util/file_bytes.h"
#include "util/text.h"

namespace {

// The file ended before the bytes its counts call for.
struct truncated_input {};

// The one read position over the buffer; nothing is read without first being checked
// against the end.
class byte_cursor {
public:
    byte_cursor(const uint8_t* begin, size_t size) : position_(begin), end_(begin + size) {}

    // Throws truncated_input unless at least n bytes remain.
    void require(size_t n) const
    {
        if (static_cast<size_t>(end_ - position_) < n)
            throw truncated_input{};
    }

    // The next n bytes, which the cursor then steps over.
    const uint8_t* take(size_t n)
    {
        require(n);
        const uint8_t* bytes = position_;
        position_ += n;
        return bytes;
    }

    uint8_t one_byte_number() { return one(take(1)); }

    static uint8_t one(const uint8_t* p) { return static_cast<uint8_t>(decode_number(p[0])); }
    static uint16_t two(const uint8_t* p) { return static_cast<uint16_t>(decode_number(p[0], p[1])); }

private:
    const uint8_t* position_;
    const uint8_t* end_;
};

constexpr size_t magic_length = 3;
constexpr uint8_t magic[magic_length] = {'T', 'K', 'Z'};

// A list of count fixed-size records: its bytes taken in one step, so the list is sized
// only once they are known to be there, then decoded in place.
template <typename Record, typename Decode>
void read_records(byte_cursor& in, size_t count, std::vector<Record>& list, size_t record_size, Decode decode)
{
    const uint8_t* p = in.take(count * record_size);
    list.resize(count);
    for (Record& record : list) {
        decode(p, record);
        p += record_size;
    }
}

// A counted list of rows, each a key byte, an entry count byte and that many entries.
template <typename Row, typename Entry, typename Decode>
void read_rows(byte_cursor& in, std::vector<Row>& rows, uint8_t Row::*key, std::vector<Entry> Row::*entries,
               size_t entry_size, Decode decode)
{
    size_t count = in.one_byte_number();
    in.require(count * 2);
    rows.resize(count);
    for (Row& row : rows) {
        const uint8_t* head = in.take(2);
        row.*key = byte_cursor::one(head);
        read_records(in, byte_cursor::one(head + 1), row.*entries, entry_size, decode);
    }
}

void read_map(byte_cursor& in, map_data& map)
{
    in.take(magic_length);
    map.head_number = in.one_byte_number();
    in.take(3); // never used by the format
    std::memcpy(map.head_block.data(), in.take(map.head_block.size()), map.head_block.size());
    map.head_byte_1 = in.one_byte_number();
    map.head_byte_2 = in.one_byte_number();
    map.head_byte_3 = in.one_byte_number();
    map.head_byte_4 = in.one_byte_number();
    map.head_word = byte_cursor::two(in.take(2));
    map.max_x = in.one_byte_number();
    map.max_y = in.one_byte_number();
    map.fill_tile = byte_cursor::two(in.take(2));
    map.head_byte_5 = in.one_byte_number();
    map.head_byte_6 = in.one_byte_number();
    map.head_byte_7 = in.one_byte_number();
    map.head_byte_8 = in.one_byte_number();
    map.head_byte_9 = in.one_byte_number();

    // The count of the first section is the last byte of the header.
    read_records(in, in.one_byte_number(), map.mixed_records, 8, [](const uint8_t* p, mixed_record& r) {
        r.byte_1 = byte_cursor::one(p);
        r.byte_2 = byte_cursor::one(p + 1);
        r.word_1 = byte_cursor::two(p + 2);
        r.byte_3 = byte_cursor::one(p + 4);
        r.word_2 = byte_cursor::two(p + 5);
        r.byte_4 = byte_cursor::one(p + 7);
    });
    auto every_byte = [](const uint8_t* p, auto& r) {
        for (size_t i = 0; i < r.values.size(); ++i)
            r.values[i] = byte_cursor::one(p + i);
    };
    read_records(in, in.one_byte_number(), map.five_byte_records, 5, every_byte);
    read_records(in, in.one_byte_number(), map.twelve_byte_records, 12, every_byte);
    read_rows(in, map.pair_rows, &pair_row::row_key, &pair_row::entries, 2, [](const uint8_t* p, pair_entry& e) {
        e.entry_key = byte_cursor::one(p);
        e.value = byte_cursor::one(p + 1);
    });
    read_rows(in, map.wide_rows, &wide_row::row_key, &wide_row::entries, 8, [](const uint8_t* p, wide_entry& e) {
        e.entry_key = byte_cursor::one(p);
        e.word_1 = byte_cursor::two(p + 1);
        e.byte_1 = byte_cursor::one(p + 3);
        e.byte_2 = byte_cursor::one(p + 4);
        e.byte_3 = byte_cursor::one(p + 5);
        e.word_2 = byte_cursor::two(p + 6);
    });
    for (std::vector<gfx_row>& layer : map.gfx_layers)
        read_rows(in, layer, &gfx_row::y, &gfx_row::tiles, 3, [](const uint8_t* p, gfx_tile& t) {
            t.x = byte_cursor::one(p);
            t.id = byte_cursor::two(p + 1);
        });
    // Whatever follows the last layer is not part of the map.
}

} // namespace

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
        byte_cursor in(bytes, size);
        read_map(in, *map);
        *error = map_error::none;
        return map.release();
    } catch (const truncated_input&) {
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
