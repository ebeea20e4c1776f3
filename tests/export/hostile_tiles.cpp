#include "tests/export/hostile_tiles.h"

#include <cstdint>
#include <filesystem>
#include <vector>

#include "tests/app/viewer/fixture.h"
#include "tests/map/map_builder.h"
#include "tests/support/tkx_fixture.h"

namespace {

void put(std::vector<uint8_t>& b, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A BMP file of one side x side RLE8 picture in colour rgb: runs of 255 pixels, so that
// a row costs side / 127 bytes.
std::vector<uint8_t> rle8_bmp(int side, uint32_t rgb)
{
    std::vector<uint8_t> data;
    for (int y = 0; y < side; ++y) {
        for (int left = side; left > 0; left -= 255) {
            data.push_back(static_cast<uint8_t>(left < 255 ? left : 255));
            data.push_back(1);
        }
        data.insert(data.end(), {0, y + 1 < side ? uint8_t{0} : uint8_t{1}});
    }
    const uint32_t offset = 14 + 40 + 256 * 4;
    std::vector<uint8_t> b{'B', 'M'};
    put(b, offset + static_cast<uint32_t>(data.size()), 4);
    put(b, 0, 4);
    put(b, offset, 4);
    put(b, 40, 4);
    put(b, static_cast<uint32_t>(side), 4);
    put(b, static_cast<uint32_t>(side), 4);
    put(b, 1, 2);
    put(b, 8, 2);
    put(b, 1, 4); // BI_RLE8
    put(b, static_cast<uint32_t>(data.size()), 4);
    put(b, 2835, 4);
    put(b, 2835, 4);
    put(b, 256, 4);
    put(b, 0, 4);
    for (int i = 0; i < 256; ++i)
        put(b, i == 1 ? rgb : 0, 4);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

} // namespace

void write_rle_world(const std::string& dir, const std::string& name, int count, int side)
{
    std::filesystem::create_directories(dir + "/gfx");
    temp_dir work;
    std::vector<std::pair<int, std::string>> files;
    std::vector<placed_tile> cells;
    for (int id = 1; id <= count; ++id) {
        const std::string bmp = work.file(std::to_string(id) + ".bmp");
        // Each its own colour, none of them the key colours: no two pictures are alike.
        write_file(bmp, rle8_bmp(side, 0x204060u + static_cast<uint32_t>(id) * 0x030201u));
        files.emplace_back(100 + id, bmp);
        cells.push_back({0, (id - 1) % 16, (id - 1) / 16, id});
    }
    link_tkx_files(dir + "/gfx/gfx003.tkx", files);
    write_file(dir + "/" + name, map_bytes(15, 15, 0, cells));
}

void write_rle_field(const std::string& dir, const std::string& name, int side, int max)
{
    std::filesystem::create_directories(dir + "/gfx");
    temp_dir work;
    const std::string bmp = work.file("1.bmp");
    write_file(bmp, rle8_bmp(side, 0x806040));
    link_tkx_files(dir + "/gfx/gfx003.tkx", {{101, bmp}});
    map_data map;
    map.max_x = map.max_y = static_cast<uint8_t>(max);
    // A row per y, each with every x; a one-byte 253 has no form in a row's list.
    for (int y = 0; y <= max; ++y) {
        if (y == 253)
            continue;
        gfx_row row{static_cast<uint8_t>(y), {}};
        for (int x = 0; x <= max; ++x)
            if (x != 253)
                row.tiles.push_back({static_cast<uint8_t>(x), 1});
        map.gfx_layers[0].push_back(std::move(row));
    }
    write_file(dir + "/" + name, encode_map(map));
}
