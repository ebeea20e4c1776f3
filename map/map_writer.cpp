/*
 * Turns a map_data into file bytes, and can splice those bytes into an earlier file. write_map
 * runs write_all, which appends each field to a writer in file order; the first value with no byte
 * form throws unwritable, which write_map turns into an error. write_map_over calls write_map
 * first, then picks each part from the original or from the new bytes, depending on whether its
 * values changed. Both finish in read_back, so bytes that parse_map refuses are not returned.
 */
#include "map/map_writer.h"

#include <memory>
#include <string>

#include "map/number_codec.h"

namespace {

// The digits a byte can stand for: 0..252 (bytes 1..253) and 254 (byte 255).
constexpr bool is_digit_value(uint32_t d) { return d <= 252 || d == 254; }

// Needs a value that passed is_digit_value: 253 would become byte 254, which decode_number reads
// as 0. Zero is written as byte 1.
constexpr uint8_t digit_byte(uint32_t d) { return static_cast<uint8_t>(d + 1); }

// A field that cannot be stored; the first one found stops the writer.
struct unwritable {
    std::string why;
};

// Append-only buffer for one file. After a throw it holds a partial file, which write_map drops.
class writer {
public:
    std::vector<uint8_t> bytes;

    // Appends b unencoded, for bytes that are not numbers of their own: the signature, the filler
    // and head_block.
    void raw(uint8_t b) { bytes.push_back(b); }

    void one(uint32_t value, const char* field)
    {
        if (!is_digit_value(value))
            throw unwritable{std::string(field) + " is " + std::to_string(value) +
                             ", which no one-byte number holds (0 to 252 or 254)"};
        raw(digit_byte(value));
    }

    void two(uint32_t value, const char* field)
    {
        // Up to 64008 (252 * 253 + 252) two digits are enough, so the upper two encoded bytes are
        // filler and can be dropped. 300 is 1 * 253 + 47, giving bytes 48, 2; 5 gives 6, 254.
        if (value <= 64008) {
            util::array<uint8_t, 4> form = encode_number(value);
            raw(form[0]);
            raw(form[1]);
            return;
        }
        // Above the canonical range only pairs with a digit of 254 reach; the lowest
        // high digit that works, so the choice is always the same.
        for (uint32_t high = 0; high <= 254 && high * 253 <= value; ++high) {
            uint32_t low = value - high * 253;
            // 64010 is found at high 252, low 254, giving bytes 255, 253; 64262 at high 254, low
            // 0, giving 1, 255. 64009 fails: high 252 leaves low 253, and high 253 is itself no
            // digit.
            if (is_digit_value(high) && is_digit_value(low)) {
                raw(digit_byte(low));
                raw(digit_byte(high));
                return;
            }
        }
        throw unwritable{std::string(field) + " is " + std::to_string(value) + ", which no two-byte number holds"};
    }

    void count(size_t n, const char* list)
    {
        // Tested on the full size_t, before the cast below could wrap a huge size into a small
        // count. A count of 253 would become byte 254 and read back as an empty list, with its
        // elements taken for what follows.
        if (n > 254 || n == 253)
            throw unwritable{std::string(list) + " holds " + std::to_string(n) +
                             " elements; a count byte holds 0 to 252 or 254"};
        one(static_cast<uint32_t>(n), list);
    }
};

// The order of these calls is the file layout, so it has to match the order parse_map and
// find_map_parts expect. An empty list still writes its count byte, so an empty map takes 46
// header bytes, 5 section counts and 8 layer counts: 59 bytes.
void write_all(writer& w, const map_data& map)
{
    for (char c : {'T', 'K', 'Z'})
        w.raw(static_cast<uint8_t>(c));
    // Held in 32 bits but stored in one byte, so a value above 254 is refused rather than cut.
    w.one(map.head_number, "head_number");
    for (int i = 0; i < 3; ++i)
        w.raw(254);
    for (uint8_t b : map.head_block)
        w.raw(b);
    w.one(map.head_byte_1, "head_byte_1");
    w.one(map.head_byte_2, "head_byte_2");
    w.one(map.head_byte_3, "head_byte_3");
    w.one(map.head_byte_4, "head_byte_4");
    w.two(map.head_word, "head_word");
    w.one(map.max_x, "max_x");
    w.one(map.max_y, "max_y");
    w.two(map.fill_tile, "fill_tile");
    w.one(map.head_byte_5, "head_byte_5");
    w.one(map.head_byte_6, "head_byte_6");
    w.one(map.head_byte_7, "head_byte_7");
    w.one(map.head_byte_8, "head_byte_8");
    w.one(map.head_byte_9, "head_byte_9");

    w.count(map.mixed_records.size(), "section 1");
    for (const mixed_record& r : map.mixed_records) {
        w.one(r.byte_1, "section 1 byte_1");
        w.one(r.byte_2, "section 1 byte_2");
        w.two(r.word_1, "section 1 word_1");
        w.one(r.byte_3, "section 1 byte_3");
        w.two(r.word_2, "section 1 word_2");
        w.one(r.byte_4, "section 1 byte_4");
    }
    w.count(map.five_byte_records.size(), "section 2");
    for (const five_byte_record& r : map.five_byte_records)
        for (uint8_t v : r.values)
            w.one(v, "section 2 value");
    w.count(map.twelve_byte_records.size(), "section 3");
    for (const twelve_byte_record& r : map.twelve_byte_records)
        for (uint8_t v : r.values)
            w.one(v, "section 3 value");
    w.count(map.pair_rows.size(), "section 4");
    for (const pair_row& row : map.pair_rows) {
        w.one(row.row_key, "section 4 row_key");
        w.count(row.entries.size(), "a row of section 4");
        for (const pair_entry& e : row.entries) {
            w.one(e.entry_key, "section 4 entry_key");
            // A 16-bit member with a one-byte form in the file, unlike the words of section 5, so
            // values above 254 are refused here.
            w.one(e.value, "section 4 value");
        }
    }
    w.count(map.wide_rows.size(), "section 5");
    for (const wide_row& row : map.wide_rows) {
        w.one(row.row_key, "section 5 row_key");
        w.count(row.entries.size(), "a row of section 5");
        for (const wide_entry& e : row.entries) {
            w.one(e.entry_key, "section 5 entry_key");
            w.two(e.word_1, "section 5 word_1");
            w.one(e.byte_1, "section 5 byte_1");
            w.one(e.byte_2, "section 5 byte_2");
            w.one(e.byte_3, "section 5 byte_3");
            w.two(e.word_2, "section 5 word_2");
        }
    }
    // No count precedes the layers: the array always has map_layer_count of them, and one without
    // rows is a single count byte.
    for (const std::vector<gfx_row>& layer : map.gfx_layers) {
        w.count(layer.size(), "a layer");
        for (const gfx_row& row : layer) {
            w.one(row.y, "a layer row's y");
            w.count(row.tiles.size(), "a layer row");
            for (const gfx_tile& t : row.tiles) {
                w.one(t.x, "a tile's x");
                w.two(t.id, "a tile id");
            }
        }
    }
}

// The bytes, when the reader takes them as load_map does: within the largest file, and a map.
util::result<std::vector<uint8_t>> read_back(std::vector<uint8_t> bytes)
{
    // write_map alone stays within this limit, as no list exceeds 254 elements; the bytes
    // write_map_over keeps after the last layer can push a file past it.
    if (bytes.size() > map_max_file_size)
        return util::error{"The map has no file form", "it would take " + std::to_string(bytes.size()) +
                                                           " bytes, and no map is larger than " +
                                                           std::to_string(map_max_file_size)};
    // Only success is checked; the decoded values are not compared with the map that was written.
    if (!parse_map(bytes.data(), bytes.size()))
        return util::error{"The map has no file form", "its bytes would not read back as a map"};
    return bytes;
}

} // namespace

util::result<std::vector<uint8_t>> write_map(const map_data& map)
{
    writer w;
    try {
        write_all(w, map);
    } catch (const unwritable& u) {
        return util::error{"The map has no file form", u.why};
    }
    return read_back(std::move(w.bytes));
}

namespace {

// Covers the fields write_all puts before section 1. A header field left out here would lose its
// edits, because write_map_over would keep the original header bytes.
bool same_header(const map_data& a, const map_data& b)
{
    return a.head_number == b.head_number && a.head_block == b.head_block && a.head_byte_1 == b.head_byte_1 &&
           a.head_byte_2 == b.head_byte_2 && a.head_byte_3 == b.head_byte_3 && a.head_byte_4 == b.head_byte_4 &&
           a.head_word == b.head_word && a.max_x == b.max_x && a.max_y == b.max_y && a.fill_tile == b.fill_tile &&
           a.head_byte_5 == b.head_byte_5 && a.head_byte_6 == b.head_byte_6 && a.head_byte_7 == b.head_byte_7 &&
           a.head_byte_8 == b.head_byte_8 && a.head_byte_9 == b.head_byte_9;
}

// Whether part i of the two maps holds the same values.
bool same_part(const map_data& a, const map_data& b, size_t part)
{
    switch (part) {
    case map_parts::header: return same_header(a, b);
    case map_parts::first_section: return a.mixed_records == b.mixed_records;
    case map_parts::first_section + 1: return a.five_byte_records == b.five_byte_records;
    case map_parts::first_section + 2: return a.twelve_byte_records == b.twelve_byte_records;
    case map_parts::first_section + 3: return a.pair_rows == b.pair_rows;
    case map_parts::first_section + 4: return a.wide_rows == b.wide_rows;
    default: {
        // Parts 6 to 13 are layers 0 to 7; a part of map_parts::count or more would index past the
        // array.
        const size_t layer = part - map_parts::first_layer;
        return a.gfx_layers[layer] == b.gfx_layers[layer];
    }
    }
}

// Each end is also the start of the next part, and part 0 starts at 0. parts must have been
// computed from the same buffer as from, or the cut falls in the wrong place.
void append_part(std::vector<uint8_t>& out, const std::vector<uint8_t>& from, const map_parts& parts, size_t part)
{
    const size_t begin = part == 0 ? 0 : parts.ends[part - 1];
    out.insert(out.end(), from.begin() + static_cast<std::ptrdiff_t>(begin),
               from.begin() + static_cast<std::ptrdiff_t>(parts.ends[part]));
}

} // namespace

namespace {

util::result<std::vector<uint8_t>> over(const map_data& map, const std::vector<uint8_t>& original)
{
    // Built before the original is looked at, so a map with an unwritable value gives an error
    // whatever the original holds.
    util::result<std::vector<uint8_t>> canonical = write_map(map);
    if (!canonical)
        return canonical;
    std::optional<map_parts> old_parts = find_map_parts(original.data(), original.size());
    util::result<map_data> old = parse_map(original.data(), original.size());
    if (!old || !old_parts)
        return canonical;
    // Equality is by value, so original bytes in another form survive: a zero stored as byte 0 or
    // 254 stays, where write_map would put 1.
    if (*old == map)
        return original;
    std::optional<map_parts> new_parts = find_map_parts(canonical->data(), canonical->size());
    if (!new_parts)
        return canonical;
    std::vector<uint8_t> out;
    // Parts can be mixed because each carries its own counts and no offsets to others, so a
    // section that grew just moves the later ones. Bytes and bounds must be chosen by the same
    // test.
    for (size_t part = 0; part < map_parts::count; ++part)
        append_part(out, same_part(*old, map, part) ? original : *canonical,
                    same_part(*old, map, part) ? *old_parts : *new_parts, part);
    // Whatever the original held after its last layer stays too.
    out.insert(out.end(), original.begin() + static_cast<std::ptrdiff_t>(old_parts->ends.back()), original.end());
    return out;
}

} // namespace

util::result<std::vector<uint8_t>> write_map_over(const map_data& map, const std::vector<uint8_t>& original)
{
    util::result<std::vector<uint8_t>> bytes = over(map, original);
    if (!bytes)
        return bytes;
    // write_map checked only the canonical bytes; the spliced file is a new sequence and is
    // checked here as a whole, kept trailing bytes included.
    return read_back(std::move(*bytes));
}
