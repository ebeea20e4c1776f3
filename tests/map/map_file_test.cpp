#include <sys/stat.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "map/map_file.h"
#include "tests/map/map_builder.h"
#include "tests/support/test_support.h"
#include "tests/support/tkx_fixture.h"
#include "util/text.h"

namespace {

using map_ptr = std::unique_ptr<map_data>;

// Parses a copy of exactly `size` bytes on the heap, so a read past the end is caught
// by the address sanitizer rather than landing in the caller's larger buffer.
map_ptr parse(const std::vector<uint8_t>& bytes, size_t size, map_error* error)
{
    std::unique_ptr<uint8_t[]> exact(new uint8_t[size]);
    std::memcpy(exact.get(), bytes.data(), size);
    util::result<map_data> map = parse_map(exact.get(), size);
    *error = map ? map_error::none : map_error_of(map.err());
    return map ? std::make_unique<map_data>(std::move(*map)) : nullptr;
}

map_ptr parse_ok(const std::vector<uint8_t>& bytes)
{
    map_error error;
    map_ptr map = parse(bytes, bytes.size(), &error);
    EXPECT_TRUE(map) << "refused, reason " << static_cast<int>(error);
    EXPECT_EQ(error, map_error::none);
    return map;
}

map_error parse_error(const std::vector<uint8_t>& bytes, size_t size)
{
    map_error error;
    map_ptr map = parse(bytes, size, &error);
    EXPECT_FALSE(map);
    return error;
}

std::vector<uint8_t> with_tail(std::vector<uint8_t> bytes, std::vector<uint8_t> tail)
{
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

// --- counts ---

// The thirteen counted lists, in file order: sections 1 to 5, then layers 0 to 7.
constexpr int list_count = 13;
constexpr size_t fixed_record_size[3] = {8, 5, 12};

size_t list_size(const map_data& map, int list)
{
    switch (list) {
    case 0: return map.mixed_records.size();
    case 1: return map.five_byte_records.size();
    case 2: return map.twelve_byte_records.size();
    case 3: return map.pair_rows.size();
    case 4: return map.wide_rows.size();
    default: return map.gfx_layers[list - 5].size();
    }
}

// A complete file in which list `target` has the count byte `count_byte` followed by
// `elements` elements of zero bytes (rows with no entries); every other count is 0.
std::vector<uint8_t> file_with_count(int target, uint8_t count_byte, size_t elements)
{
    std::vector<uint8_t> bytes = empty_map_file();
    bytes.resize(46); // up to the first count
    for (int list = 0; list < list_count; ++list) {
        if (list != target) {
            bytes.push_back(0);
            continue;
        }
        bytes.push_back(count_byte);
        size_t element_size = list < 3 ? fixed_record_size[list] : 2;
        bytes.insert(bytes.end(), elements * element_size, 0);
    }
    return bytes;
}

struct count_case {
    uint8_t count_byte;
    size_t elements;
};

// Test lists show a case by its count byte, not as a dump of its bytes.
void PrintTo(const count_case& c, std::ostream* os)
{
    *os << "count byte " << int{c.count_byte} << ", " << c.elements << " elements";
}

class count_byte : public ::testing::TestWithParam<count_case> {};

TEST_P(count_byte, SizesEachListAndReadsExactlyThatMuch)
{
    const count_case& c = GetParam();
    for (int target = 0; target < list_count; ++target) {
        SCOPED_TRACE("list " + std::to_string(target));
        std::vector<uint8_t> bytes = file_with_count(target, c.count_byte, c.elements);
        map_ptr map = parse_ok(bytes);
        ASSERT_TRUE(map);
        for (int list = 0; list < list_count; ++list)
            EXPECT_EQ(list_size(*map, list), list == target ? c.elements : 0u) << "list " << list;
        // One byte less must be missed: the reader needed every byte the counts call for.
        EXPECT_EQ(parse_error(bytes, bytes.size() - 1), map_error::truncated);
    }
}

INSTANTIATE_TEST_SUITE_P(table, count_byte,
                         ::testing::Values(count_case{0, 0}, count_case{1, 0}, count_case{254, 0},
                                           count_case{2, 1}, count_case{253, 252}, count_case{255, 254}),
                         [](const auto& info) { return "count_byte_" + std::to_string(info.param.count_byte); });

TEST(count_byte, EntryCountOfARowFollowsTheSameRule)
{
    const count_case cases[] = {{0, 0}, {1, 0}, {254, 0}, {2, 1}, {253, 252}, {255, 254}};
    // Lists 3, 4 and 5..12 hold rows; entries of 2, 8 and 3 bytes.
    for (int target = 3; target < list_count; ++target) {
        size_t entry_size = target == 3 ? 2 : target == 4 ? 8 : 3;
        for (const count_case& c : cases) {
            SCOPED_TRACE("list " + std::to_string(target) + " entry count byte " + std::to_string(c.count_byte));
            std::vector<uint8_t> bytes = file_with_count(target, 2, 1); // one row
            size_t row_at = 46 + target + 1;                           // after the counts before it
            bytes[row_at + 1] = c.count_byte;
            bytes.insert(bytes.begin() + static_cast<long>(row_at + 2), c.elements * entry_size, 0);
            map_ptr map = parse_ok(bytes);
            ASSERT_TRUE(map);
            size_t got = target == 3   ? map->pair_rows[0].entries.size()
                         : target == 4 ? map->wide_rows[0].entries.size()
                                       : map->gfx_layers[target - 5][0].tiles.size();
            EXPECT_EQ(got, c.elements);
            EXPECT_EQ(parse_error(bytes, bytes.size() - 1), map_error::truncated);
        }
    }
}

TEST(empty_map, FiftyNineBytesWithCountsOfZeroOr254LoadEmpty)
{
    for (int pattern = 0; pattern < 4; ++pattern) {
        std::vector<uint8_t> bytes = empty_map_file();
        ASSERT_EQ(bytes.size(), 59u);
        for (int i = 46; i < 59; ++i)
            bytes[i] = pattern == 0 ? 0 : pattern == 1 ? 254 : ((i + pattern) % 2 ? 254 : 0);
        map_ptr map = parse_ok(bytes);
        ASSERT_TRUE(map);
        for (int list = 0; list < list_count; ++list)
            EXPECT_EQ(list_size(*map, list), 0u);
        EXPECT_EQ(parse_error(bytes, 58), map_error::truncated);
    }
}

// --- header fields ---

struct header_case {
    const char* field;
    size_t offset;
    std::vector<uint8_t> bytes;
    std::function<uint32_t(const map_data&)> read;
    uint32_t expected;
};

std::vector<header_case> header_cases()
{
    auto max_x = [](const map_data& m) -> uint32_t { return m.max_x; };
    auto max_y = [](const map_data& m) -> uint32_t { return m.max_y; };
    auto fill = [](const map_data& m) -> uint32_t { return m.fill_tile; };
    return {
        {"head_number", 3, {255}, [](const map_data& m) -> uint32_t { return m.head_number; }, 254},
        {"head_number", 3, {7}, [](const map_data& m) -> uint32_t { return m.head_number; }, 6},
        {"head_byte_1", 31, {11}, [](const map_data& m) -> uint32_t { return m.head_byte_1; }, 10},
        {"head_byte_2", 32, {12}, [](const map_data& m) -> uint32_t { return m.head_byte_2; }, 11},
        {"head_byte_3", 33, {13}, [](const map_data& m) -> uint32_t { return m.head_byte_3; }, 12},
        {"head_byte_4", 34, {255}, [](const map_data& m) -> uint32_t { return m.head_byte_4; }, 254},
        {"head_word", 35, {5, 9}, [](const map_data& m) -> uint32_t { return m.head_word; }, 4 + 8 * 253},
        {"max_x", 37, {255}, max_x, 254},
        {"max_x", 37, {0}, max_x, 0},
        {"max_x", 37, {1}, max_x, 0},
        {"max_x", 37, {254}, max_x, 0},
        {"max_y", 38, {255}, max_y, 254},
        {"max_y", 38, {0}, max_y, 0},
        {"max_y", 38, {1}, max_y, 0},
        {"max_y", 38, {254}, max_y, 0},
        {"max_y", 38, {100}, max_y, 99},
        {"fill_tile", 39, {255, 255}, fill, 64516},
        {"fill_tile", 39, {1, 2}, fill, 253},
        {"fill_tile", 39, {254, 7}, fill, 6 * 253},
        {"head_byte_5", 41, {21}, [](const map_data& m) -> uint32_t { return m.head_byte_5; }, 20},
        {"head_byte_6", 42, {22}, [](const map_data& m) -> uint32_t { return m.head_byte_6; }, 21},
        {"head_byte_7", 43, {23}, [](const map_data& m) -> uint32_t { return m.head_byte_7; }, 22},
        {"head_byte_8", 44, {24}, [](const map_data& m) -> uint32_t { return m.head_byte_8; }, 23},
        {"head_byte_9", 45, {25}, [](const map_data& m) -> uint32_t { return m.head_byte_9; }, 24},
    };
}

TEST(header, EachFieldComesFromItsOffset)
{
    for (const header_case& c : header_cases()) {
        SCOPED_TRACE(c.field);
        std::vector<uint8_t> bytes = empty_map_file();
        std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + static_cast<long>(c.offset));
        map_ptr map = parse_ok(bytes);
        ASSERT_TRUE(map);
        EXPECT_EQ(c.read(*map), c.expected);
        // Every other header number of the empty file stays at the value of its own bytes.
        const map_data empty;
        for (const header_case& other : header_cases()) {
            if (std::string(other.field) != c.field) {
                EXPECT_EQ(other.read(*map), other.read(empty)) << other.field << " changed";
            }
        }
    }
}

TEST(header, HeadBlockHoldsTheFileBytesUndecoded)
{
    std::vector<uint8_t> bytes = empty_map_file();
    const uint8_t block[24] = {0, 254, 255, 1, 2, 253, 'T', 'K', 'Z', 0, 0, 254,
                               128, 127, 9, 10, 11, 12, 13, 14, 15, 16, 254, 255};
    std::copy(std::begin(block), std::end(block), bytes.begin() + 7);
    map_ptr map = parse_ok(bytes);
    ASSERT_TRUE(map);
    EXPECT_EQ(std::vector<uint8_t>(map->head_block.begin(), map->head_block.end()),
              std::vector<uint8_t>(std::begin(block), std::end(block)));
    EXPECT_EQ(map->head_byte_1, 0) << "the block spilled into the next field";
}

TEST(header, TheThreeUnusedBytesChangeNothing)
{
    map_data sample = sample_map();
    for (std::array<uint8_t, 3> unused : {std::array<uint8_t, 3>{255, 255, 255}, {0, 254, 1}, {'T', 'K', 'Z'}}) {
        map_ptr map = parse_ok(encode_map(sample, unused));
        ASSERT_TRUE(map);
        EXPECT_EQ(*map, sample);
    }
}

// --- sections ---

TEST(sections, EveryFieldOfEveryListRoundTrips)
{
    map_data sample = sample_map();
    map_ptr map = parse_ok(encode_map(sample));
    ASSERT_TRUE(map);
    EXPECT_EQ(*map, sample);
    // The sample must exercise every list, or the comparison proves little.
    for (int list = 0; list < list_count; ++list)
        EXPECT_GT(list_size(sample, list), 0u) << "list " << list;
}

TEST(sections, APairEntryValueIsOneByteAndTheNextEntryFollowsIt)
{
    std::vector<uint8_t> bytes = empty_map_file();
    bytes.resize(49);
    // Section 4: one row, key 10 (byte 11), two entries (3, 5) and (7, 9); then the rest empty.
    for (uint8_t b : {2, 11, 3, 3, 5, 7, 9})
        bytes.push_back(b);
    bytes.insert(bytes.end(), 9, 0);
    map_ptr map = parse_ok(bytes);
    ASSERT_TRUE(map);
    ASSERT_EQ(map->pair_rows.size(), 1u);
    EXPECT_EQ(map->pair_rows[0].row_key, 10);
    EXPECT_EQ(map->pair_rows[0].entries, (std::vector<pair_entry>{{2, 4}, {6, 8}}));
    EXPECT_TRUE(map->wide_rows.empty());
}

TEST(sections, CoordinatesBeyondTheMapSizeLoadUnchanged)
{
    map_data sample;
    sample.max_x = 1;
    sample.max_y = 2;
    sample.gfx_layers[0] = {{200, {{250, 7}, {2, 64008}}}};
    sample.gfx_layers[6] = {{3, {{1, 0}}}, {3, {{1, 5}}}}; // repeated row key too
    map_ptr map = parse_ok(encode_map(sample));
    ASSERT_TRUE(map);
    EXPECT_EQ(*map, sample);
}

TEST(sections, BytesAfterTheLastLayerAreIgnored)
{
    map_data sample = sample_map();
    std::vector<uint8_t> exact = encode_map(sample);
    for (const std::vector<uint8_t>& tail : {std::vector<uint8_t>{}, {0}, {255, 255, 255, 255}, exact}) {
        map_ptr map = parse_ok(with_tail(exact, tail));
        ASSERT_TRUE(map);
        EXPECT_EQ(*map, sample);
    }
}

// --- refusals ---

TEST(refusal, EveryCutOfACompleteFileIsTruncated)
{
    std::vector<uint8_t> bytes = encode_map(sample_map());
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        EXPECT_EQ(parse_error(bytes, cut), cut < 3 ? map_error::not_tkz : map_error::truncated);
    }
    map_ptr whole = parse_ok(bytes);
    EXPECT_TRUE(whole);
}

TEST(refusal, CountsThatClaimMoreThanTheFileHolds)
{
    std::vector<uint8_t> bytes = empty_map_file();
    for (size_t at = 46; at < bytes.size(); ++at) {
        std::vector<uint8_t> claim = bytes;
        claim[at] = 255;
        EXPECT_EQ(parse_error(claim, claim.size()), map_error::truncated) << "count at " << at;
    }
}

TEST(refusal, AnythingButTheExactMagicIsNotTkz)
{
    std::vector<uint8_t> good = empty_map_file();
    for (const char* magic : {"tkz", "TKz", "tKZ", "XKZ", "TKY", "TZK", "\0KZ"}) {
        std::vector<uint8_t> bytes = good;
        std::memcpy(bytes.data(), magic, 3);
        EXPECT_EQ(parse_error(bytes, bytes.size()), map_error::not_tkz) << magic;
    }
    EXPECT_EQ(parse_error({'T', 'K'}, 2), map_error::not_tkz);
    EXPECT_EQ(parse_error({'T', 'K', 'Z'}, 3), map_error::truncated);
    util::result<map_data> none = parse_map(nullptr, 0);
    ASSERT_FALSE(none);
    EXPECT_EQ(map_error_of(none.err()), map_error::not_tkz);
}

// --- load_map ---

class map_loading : public ::testing::Test {
protected:
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        std::string path = dir_.file(name);
        write_file(path, bytes);
        return path;
    }

    std::string write_text(const std::string& name, const std::string& text)
    {
        return write(name, std::vector<uint8_t>(text.begin(), text.end()));
    }

    temp_dir dir_;
};

TEST_F(map_loading, ReadsARealFile)
{
    map_data sample = sample_map();
    std::string path = write("world.tkz", with_tail(encode_map(sample), {1, 2, 3}));
    util::result<map_data> map = load_map(path);
    ASSERT_TRUE(map) << map.err().text();
    EXPECT_EQ(*map, sample);
}

// The first line names the file as it always has; the second says what was wrong with it.
TEST_F(map_loading, FailuresComeBackWithTheirMessageAndReason)
{
    std::vector<uint8_t> lower = empty_map_file();
    lower[0] = 't', lower[1] = 'k', lower[2] = 'z';
    std::vector<uint8_t> cut = encode_map(sample_map());
    cut.resize(cut.size() / 2);
    std::vector<uint8_t> header = empty_map_file();
    header.resize(46);
    auto ends_after = [](size_t size) {
        return util::format_text("the file ends (after %zu bytes) before the last of its layers", size);
    };

    struct failure_case {
        const char* what;
        std::string path;
        const char* message;
        std::string why;
    };
    const failure_case cases[] = {
        {"missing file", dir_.file("absent%s.tkz"), "Failed to load map: %s", std::strerror(ENOENT)},
        {"directory", dir_.path(), "Failed to load map: %s", "not a regular file that can be read whole"},
        {"two bytes", write("short.tkz", {'T', 'K'}), "Not an TKZ file: %s", ""},
        {"empty file", write("empty.tkz", {}), "Not an TKZ file: %s", ""},
        {"lower-case magic", write("lower.tkz", lower), "Not an TKZ file: %s", ""},
        {"other magic", write("bmp.tkz", {'B', 'M', 0, 0, 0, 0}), "Not an TKZ file: %s", ""},
        // Files met beside maps say what they are instead.
        {"tiled map", write_text("edit.tmx", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<map version=\"1.10\">"),
         "Not an TKZ file: %s", "it is a Tiled map: convert it with tarnmap-convert"},
        {"tiled map without declaration", write_text("bare.tmx", "\xEF\xBB\xBF<map orientation=\"isometric\">"),
         "Not an TKZ file: %s", "it is a Tiled map: convert it with tarnmap-convert"},
        {"tiled tileset", write_text("gfx003.tsx", "<?xml version=\"1.0\"?>\n<tileset name=\"gfx003\">"),
         "Not an TKZ file: %s", ""},
        {"png picture", write_text("world.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)),
         "Not an TKZ file: %s", "it is a PNG picture: give the .tkz map it was made from"},
        {"bmp picture", write("world.tkz.bmp", {'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0}),
         "Not an TKZ file: %s", "it is a BMP picture: give the .tkz map it was made from"},
        {"magic only", write("magic.tkz", {'T', 'K', 'Z'}), "Failed to load map: %s", ends_after(3)},
        {"header cut short", write("header.tkz", header), "Failed to load map: %s", ends_after(46)},
        {"truncated sections", write("cut.tkz", cut), "Failed to load map: %s", ends_after(cut.size())},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string expected = c.message;
        expected.replace(expected.find("%s"), 2, c.path);
        util::result<map_data> map = load_map(c.path);
        ASSERT_FALSE(map);
        EXPECT_EQ(map.err().what, expected);
        EXPECT_EQ(map.err().why, c.why);
        EXPECT_EQ(map.err().text(), c.why.empty() ? expected : expected + "\n" + c.why);
    }
}

// Every count at 254, every row full: the largest file the format describes.
std::vector<uint8_t> largest_map_file()
{
    std::vector<uint8_t> bytes = empty_map_file();
    bytes.resize(46);
    const uint8_t count_254 = 255; // byte 255 is digit 254
    auto records = [&](size_t size) {
        bytes.push_back(count_254);
        bytes.insert(bytes.end(), 254 * size, 1);
    };
    auto rows = [&](size_t entry_size) {
        bytes.push_back(count_254);
        for (int row = 0; row < 254; ++row) {
            bytes.push_back(1);
            records(entry_size);
        }
    };
    records(8);
    records(5);
    records(12);
    rows(2);
    rows(8);
    for (int layer = 0; layer < map_layer_count; ++layer)
        rows(3);
    return bytes;
}

TEST_F(map_loading, TheLargestMapLoadsAndOneByteMoreIsRefusedUnread)
{
    std::vector<uint8_t> bytes = largest_map_file();
    ASSERT_EQ(bytes.size(), map_max_file_size);
    std::string path = write("largest.tkz", bytes);
    util::result<map_data> map = load_map(path);
    ASSERT_TRUE(map) << map.err().text();
    EXPECT_EQ(map->wide_rows.size(), 254u);
    EXPECT_EQ(map->gfx_layers[7].back().tiles.size(), 254u);

    const std::string too_big = "it is too big: no map is larger than 2205033 bytes";
    // Bytes past the last layer are ignored by the reader, so only the size refuses this.
    bytes.push_back(0);
    path = write("larger.tkz", bytes);
    util::result<map_data> larger = load_map(path);
    ASSERT_FALSE(larger);
    EXPECT_EQ(larger.err().text(), "Failed to load map: " + path + "\n" + too_big);

    // A huge sparse file costs no disk and is refused without a buffer for it.
    path = write("huge.tkz", empty_map_file());
    std::filesystem::resize_file(path, huge_file_size);
    util::result<map_data> huge = load_map(path);
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.err().text(), "Failed to load map: " + path + "\n" + too_big);
}

// A picture too big to be a map is still told as the picture it is.
TEST_F(map_loading, APictureLargerThanAnyMapIsToldAsThePictureItIs)
{
    struct big_case {
        const char* name;
        std::vector<uint8_t> start;
        const char* why;
    };
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    const big_case cases[] = {
        {"world.png", std::vector<uint8_t>(png.begin(), png.end()), "it is a PNG picture: give the .tkz map it was made from"},
        {"world.tkz.bmp", {'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0},
         "it is a BMP picture: give the .tkz map it was made from"},
    };
    for (const big_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write(c.name, c.start);
        std::filesystem::resize_file(path, map_max_file_size + 1);
        util::result<map_data> map = load_map(path);
        ASSERT_FALSE(map);
        EXPECT_EQ(map.err().text(), "Not an TKZ file: " + path + "\n" + c.why);
    }
}

// Opening a FIFO without a writer, or reading a device, would wait or never end.
TEST_F(map_loading, FifosAndDevicesAreRefusedWithoutWaiting)
{
    std::vector<std::string> paths = {"/dev/zero", "/dev/null"};
#ifndef _WIN32
    // Windows has no FIFO in a folder; Wine still shows the host's devices.
    paths.push_back(dir_.file("fifo.tkz"));
    ASSERT_EQ(mkfifo(paths.back().c_str(), 0600), 0) << std::strerror(errno);
#endif
    for (const std::string& path : paths) {
        util::result<map_data> map = load_map(path);
        ASSERT_FALSE(map) << path;
        EXPECT_EQ(map.err().text(), "Failed to load map: " + path + "\nnot a regular file that can be read whole");
    }
}

} // namespace
