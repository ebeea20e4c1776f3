#include "map/map_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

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

util::result<map_data> parse_map(const uint8_t* bytes, size_t size)
{
    map_error refusal = map_error::not_tkz;
    if (size >= magic_length && std::memcmp(bytes, magic, magic_length) == 0) {
        try {
            map_data map;
            util::byte_reader in(std::span<const uint8_t>(bytes, size));
            read_map(in, map);
            return map;
        } catch (const util::bounds_error&) {
            refusal = map_error::truncated;
        } catch (const std::bad_alloc&) {
            // Texts short enough to need no memory of their own.
            return util::out_of_memory("Not a map");
        }
    }
    util::error e{"Not a map", refusal == map_error::not_tkz ? "not a map file"
                                                              : "the file ends before the last of its layers"};
    e.code = util::error_code::of(refusal);
    return e;
}

namespace {

bool starts_with(const std::vector<uint8_t>& bytes, std::string_view prefix)
{
    return bytes.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), bytes.begin(),
                      [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
}

// The bytes of a file's start what_it_is_instead looks at: a byte order mark and 4096 more.
constexpr size_t what_it_is_instead_needs = 3 + 4096;

// What a file that is no map is instead, when it is one of the files met beside maps:
// the reason line of "Not an TKZ file", or empty.
std::string what_it_is_instead(const std::vector<uint8_t>& bytes)
{
    if (starts_with(bytes, "\x89PNG\r\n\x1a\n"))
        return "it is a PNG picture: give the .tkz map it was made from";
    // "BM", then the size of a known DIB header at offset 14.
    if (starts_with(bytes, "BM") && bytes.size() >= 18) {
        const uint32_t header = bytes[14] | bytes[15] << 8 | bytes[16] << 16 | uint32_t{bytes[17]} << 24;
        if (header == 12 || header == 40 || header == 52 || header == 56 || header == 108 || header == 124)
            return "it is a BMP picture: give the .tkz map it was made from";
    }
    // XML whose first element is a map: a Tiled map, after an optional byte order mark.
    size_t at = starts_with(bytes, "\xEF\xBB\xBF") ? 3 : 0;
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()) + at,
                                std::min<size_t>(bytes.size() - at, 4096));
    if (text.substr(0, 5) == "<?xml" || text.substr(0, 4) == "<map") {
        for (size_t open = text.find('<'); open != std::string_view::npos; open = text.find('<', open + 1)) {
            const char next = open + 1 < text.size() ? text[open + 1] : '\0';
            if (next == '?' || next == '!')
                continue;
            if (text.substr(open, 5) == "<map " || text.substr(open, 5) == "<map>" ||
                text.substr(open, 5) == "<map\n" || text.substr(open, 5) == "<map\r")
                return "it is a Tiled map: convert it with tarnmap-convert";
            break;
        }
    }
    return {};
}

} // namespace

util::result<map_data> load_map(const std::string& path)
{
    const std::string what = util::format_text("Failed to load map: %s", path.c_str());
    util::result<std::vector<uint8_t>> read = util::read_regular_file(path, map_max_file_size);
    if (!read) {
        const util::error& e = read.err();
        if (util::read_failure(e) == util::file_read_failure::not_regular)
            return util::error{what, "not a regular file that can be read whole"};
        if (util::read_failure(e) == util::file_read_failure::too_big) {
            // A large picture given as the map is told as the picture it is, not by its size.
            if (auto start = util::read_file_start(path, what_it_is_instead_needs); start)
                if (std::string instead = what_it_is_instead(*start); !instead.empty())
                    return util::error{util::format_text("Not an TKZ file: %s", path.c_str()), instead};
            return util::error{what, util::format_text("it is too big: no map is larger than %llu bytes",
                                                 static_cast<unsigned long long>(map_max_file_size))};
        }
        return util::error{what, e.why, e.kind};
    }
    std::vector<uint8_t> bytes = std::move(*read);
    const size_t size = bytes.size();

    util::result<map_data> map = parse_map(bytes.data(), size);
    if (map)
        return map;
    const util::error& e = map.err();
    if (map_error_of(e) == map_error::not_tkz)
        return util::error{util::format_text("Not an TKZ file: %s", path.c_str()), what_it_is_instead(bytes)};
    if (map_error_of(e) == map_error::truncated)
        return util::error{what, util::format_text("the file ends (after %zu bytes) before the last of its layers", size)};
    return util::out_of_memory(what);
}
