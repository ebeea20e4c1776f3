// Writes DIR/world.tkz and DIR/gfx/: 60 x 60 cells of ground with towers up to 600 rows
// tall here and there, wider than the part of the map a first view's tiles are drawn
// from, and at the top corner, the first row the drawing meets, one tile of library 4
// whose bitmap has no rows. A first view at the bottom corner is drawn; the map fails.
//   early-fixture DIR
#include <allegro.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "map/map_writer.h"
#include "tests/render/render_fixture.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: early-fixture DIR\n";
        return 2;
    }
    std::filesystem::create_directories(std::filesystem::path(argv[1]) / "gfx");
    std::filesystem::current_path(argv[1]);
    start_allegro_headless(32);
    std::vector<tkx_resource> ground, towers;
    for (int id = 1; id <= 8; ++id)
        ground.push_back({100 + id, solid_picture(64, 32, 0x304050 + 0x0b0705 * id)});
    for (int id = 1; id <= 4; ++id)
        towers.push_back({100 + id, solid_picture(64, 150 * id, 0x806040 + 0x050b07 * id)});
    link_and_free("gfx/gfx003.tkx", ground);
    link_and_free("gfx/gfx007.tkx", towers);
    {
        // The linker drops 14 bytes as the file header; what follows is a 64 x 32 24-bit
        // bitmap's header with no rows after it: sized from its header, refused decoding.
        temp_dir scratch;
        std::string junk = "BMxxxxxxxxxxxx";
        const uint32_t header[] = {40, 64, 32, 1 | 24 << 16, 0, 0, 0, 0, 0, 0};
        junk.append(reinterpret_cast<const char*>(header), sizeof header);
        std::ofstream(scratch.file("junk.bmp"), std::ios::binary) << junk;
        BITMAP* good = solid_picture(64, 40, 0x405060);
        const std::string file = scratch.file("good.bmp");
        save_bmp(file.c_str(), good, nullptr);
        destroy_bitmap(good);
        link_tkx_files("gfx/gfx004.tkx", {{101, file}, {102, scratch.file("junk.bmp")}});
    }
    for (int n : {5, 6})
        link_and_free("gfx/gfx00" + std::to_string(n) + ".tkx", {{101, solid_picture(64, 32, 0x102030 * n)}});
    std::vector<placed_tile> placed;
    for (int y = 0; y <= 59; ++y)
        for (int x = 0; x <= 59; ++x)
            placed.push_back({0, x, y, 1 + (x + 2 * y) % 8});
    placed.push_back({1, 1, 0, 2});
    for (int y = 0; y <= 59; ++y)
        for (int x = 0; x <= 59; ++x)
            if ((x * 7 + y * 3) % 17 == 0)
                placed.push_back({5, x, y, 1 + (x + y) % 4});
    auto bytes = write_map(make_map(59, 59, 1, placed));
    if (!bytes) {
        std::cerr << bytes.err().text() << "\n";
        return 1;
    }
    std::ofstream("world.tkz", std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()),
                                                       static_cast<std::streamsize>(bytes->size()));
    return 0;
}
