/*
 * Builds benchmark input in memory and on disk: byte images of map files, and tile libraries
 * linked from generated pictures. The map bytes come from one generator that appends sections in
 * file order, so the order of its calls is the format. Tile numbers in the maps are limited to the
 * tiles put into the libraries, so the two halves must change together. Finished libraries are
 * reused by later runs.
 */
#include "bench/perf_fixture.h"

#include <allegro.h>

#include <filesystem>
#include <stdexcept>

#include "map/number_codec.h"
#include "tests/support/test_support.h"
#include "tests/support/tkx_fixture.h"

namespace {

// One-byte numbers: 0..252 are well-formed digits; 254 exists only as the byte 255,
// and 253 has no one-byte form at all.
void put1(std::vector<uint8_t>& b, uint32_t v)
{
    if (v == 253 || v > 254)
        throw std::invalid_argument("no one-byte form");
    // The value 254 skips the encoder and goes out as 255; smaller values take the encoder's first
    // byte.
    b.push_back(v == 254 ? 255 : encode_number(v)[0]);
}

// The i-th of the 254 coordinates a one-byte field can reach: 0..252, then 254.
uint32_t coordinate(int i)
{
    return i < 253 ? static_cast<uint32_t>(i) : 254;
}

void put2(std::vector<uint8_t>& b, uint32_t v)
{
    const auto e = encode_number(v);
    b.push_back(e[0]);
    b.push_back(e[1]);
}

// Which library each layer draws from, and how many tiles that library has beyond tile 0.
constexpr int layer_library[8] = {3, 4, 5, 6, 6, 7, 3, 3};

int tiles_of(int library)
{
    // Must match the counts the libraries are linked with: 723 for library 3, 16 for the others.
    return library == 3 ? perf_sheet_tiles - 1 : perf_object_tiles;
}

std::vector<uint8_t> map_file(int max_x, int max_y, int rows, int entries, int records)
{
    std::vector<uint8_t> b = {'T', 'K', 'Z'};
    put1(b, 7);                     // head_number
    b.insert(b.end(), {1, 1, 1});   // unused
    b.insert(b.end(), 24, 'h');     // head_block
    for (int i = 0; i < 4; ++i)
        put1(b, 1);
    put2(b, 1);
    put1(b, static_cast<uint32_t>(max_x));
    put1(b, static_cast<uint32_t>(max_y));
    put2(b, 1);                     // fill_tile
    for (int i = 0; i < 5; ++i)
        put1(b, 1);
    auto count = [&](int n) { put1(b, static_cast<uint32_t>(n)); };
    count(records);
    // Each list is a count and then that many fixed-size records, so 254 records take 2032, 1270
    // and 3048 bytes.
    b.insert(b.end(), static_cast<size_t>(records) * 8, 2);
    count(records);
    b.insert(b.end(), static_cast<size_t>(records) * 5, 2);
    count(records);
    b.insert(b.end(), static_cast<size_t>(records) * 12, 2);
    for (int entry_bytes : {2, 8}) {
        count(rows);
        for (int r = 0; r < rows; ++r) {
            // The remainder keeps row 253 from making put1 throw; it is written as 0 again.
            put1(b, static_cast<uint32_t>(r % 253));
            count(entries);
            b.insert(b.end(), static_cast<size_t>(entries) * entry_bytes, 3);
        }
    }
    for (int layer = 0; layer < 8; ++layer) {
        const int tiles = tiles_of(layer_library[layer]);
        count(rows);
        for (int y = 0; y < rows; ++y) {
            put1(b, coordinate(y));
            count(entries);
            for (int x = 0; x < entries; ++x) {
                put1(b, coordinate(x));
                // Gives 1 to tiles, never 0. Layer 1 at x 2, y 1 has 16 tiles: 62 + 17 + 7 = 86,
                // 86 % 16 = 6, so tile 7.
                put2(b, static_cast<uint32_t>(1 + (x * 31 + y * 17 + layer * 7) % tiles));
            }
        }
    }
    return b;
}

// A tile as the libraries hold them: the picture on black, which keying turns to the mask.
BITMAP* tile_picture(int w, int h, int seed)
{
    BITMAP* bmp = create_bitmap_ex(32, w, h);
    clear_to_color(bmp, 0);
    // Every component stays at 30 or more, so the diamond never blends into the black ground.
    const int c = makecol32(40 + seed * 37 % 200, 60 + seed * 53 % 190, 30 + seed * 71 % 220);
    // The diamond fills the bottom 32 rows; a height of 48 gives top 16, leaving room for the
    // block above it.
    const int top = h - 32;
    int diamond[8] = {w / 2, top, w - 1, top + 16, w / 2, h - 1, 0, top + 16};
    polygon(bmp, 4, diamond, c);
    if (top > 0)
        rectfill(bmp, w / 4, 0, 3 * w / 4, top + 16, makecol32(200, seed * 13 % 255, 90));
    return bmp;
}

void link_library(const std::string& path, int count, int w, int h, const std::string& scratch)
{
    std::vector<std::pair<int, std::string>> files;
    for (int id = 1; id <= count; ++id) {
        BITMAP* bmp = tile_picture(w, h, id);
        const std::string file = scratch + "/t" + std::to_string(id) + ".bmp";
        save_bmp(file.c_str(), bmp, nullptr);
        destroy_bitmap(bmp);
        files.push_back({100 + id, file});
    }
    link_tkx_files(path, files);
}

} // namespace

std::vector<uint8_t> largest_map_bytes()
{
    return map_file(254, 254, 254, 254, 254);
}

std::vector<uint8_t> small_map_bytes()
{
    return map_file(9, 9, 10, 10, 4);
}

const std::string& make_perf_fixture(const std::string& dir)
{
    // Remembers only the last folder; the returned reference changes when another folder is made.
    static std::string made;
    if (made == dir)
        return made;
    namespace fs = std::filesystem;
    const std::string gfx = dir + "/gfx";
    fs::create_directories(gfx);
    start_allegro_headless(32);
    const struct {
        int library, count, w, h;
    } libraries[] = {{3, perf_sheet_tiles - 1, 64, 32}, {4, perf_object_tiles, 64, 48}, {5, perf_object_tiles, 64, 32},
                     {6, perf_object_tiles, 64, 64}, {7, perf_object_tiles, 64, 95}};
    for (const auto& l : libraries) {
        const std::string path = gfx + "/gfx00" + std::to_string(l.library) + ".tkx";
        if (fs::exists(path))
            continue;
        temp_dir scratch;
        // Linked under a temporary name and renamed when complete, so an interrupted run leaves no
        // partial file that the exists check would accept.
        link_library(path + ".part", l.count, l.w, l.h, scratch.path());
        fs::rename(path + ".part", path);
    }
    write_file(dir + "/largest.tkz", largest_map_bytes());
    write_file(dir + "/small.tkz", small_map_bytes());
    made = dir;
    return made;
}
