// make-demo: draws the tile pictures of the bundled demo world and writes its map.
//
//   make-demo OUT_DIR WORK_DIR
//
// OUT_DIR receives demo.tkz, tarnmap.ini and the five libraries gfx/gfxNNN.tkx, written
// by our PE writer (PE32, as the 32-bit viewer of these worlds loads them); WORK_DIR
// receives the pictures as BMP files, gfxNNN/RESOURCE_ID.bmp, and for each library a list
// gfxNNN.list of "RESOURCE_ID=FILE" lines, from which tools/link-tkx links the same
// library with binutils for the tests to compare.
//
// Everything is drawn here with Allegro's primitives on 24-bit memory bitmaps, from
// fixed seeds, so two runs write the same bytes.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gfx/library_path.h"
#include "gfx/pe_writer.h"
#include "map/map_writer.h"
#include "tools/make-demo/world.h"
#include "util/safe_output.h"

namespace fs = std::filesystem;
using namespace demo;

namespace {

map_data world_map(const plan& p)
{
    map_data map;
    map.head_number = 1;
    std::string name = "Tarn village demo";
    std::copy(name.begin(), name.end(), map.head_block.begin());
    map.max_x = static_cast<uint8_t>(map_w - 1);
    map.max_y = static_cast<uint8_t>(map_h - 1);
    map.fill_tile = static_cast<uint16_t>(p.fill_tile);
    for (int l = 0; l < map_layer_count; ++l)
        for (int y = 0; y < map_h; ++y) {
            gfx_row row{static_cast<uint8_t>(y), {}};
            for (int x = 0; x < map_w; ++x)
                if (int id = p.w.layer[l][y * map_w + x])
                    row.tiles.push_back({static_cast<uint8_t>(x), static_cast<uint16_t>(id)});
            if (!row.tiles.empty())
                map.gfx_layers[l].push_back(std::move(row));
        }
    return map;
}

std::vector<uint8_t> encode_map(const plan& p)
{
    util::result<std::vector<uint8_t>> bytes = write_map(world_map(p));
    if (!bytes)
        die(bytes.err().text());
    return std::move(bytes).value();
}

// Whole or not at all, like every file the programs write.
void write_file(const fs::path& path, const void* data, size_t size)
{
    auto out = util::output_file::open(path.string());
    if (!out)
        die(out.err().text());
    if (std::fwrite(data, 1, size, (*out)->stream()) != size)
        die("cannot write " + path.string());
    if (auto done = (*out)->commit(); !done)
        die(done.err().text());
}

// The BMP file without its 14-byte file header: the resource a linker makes of it.
std::vector<uint8_t> dib_of_file(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || bytes.size() <= 14 || bytes[0] != 'B' || bytes[1] != 'M')
        die("cannot read back " + file.string());
    return std::vector<uint8_t>(bytes.begin() + 14, bytes.end());
}

void write_library(const library& lib, const fs::path& out, const fs::path& work)
{
    const std::string name = library_file_name(lib.number);
    fs::path folder = work / name;
    fs::create_directories(folder);
    std::string list;
    std::vector<std::vector<uint8_t>> dibs;
    std::vector<pe_bitmap> bitmaps;
    for (size_t i = 0; i < lib.tiles.size(); ++i) {
        int resource = static_cast<int>(i) + 1 + 100;
        fs::path file = folder / (std::to_string(resource) + ".bmp");
        if (save_bmp(file.string().c_str(), lib.tiles[i], nullptr) != 0)
            die("cannot write " + file.string());
        list += std::to_string(resource) + "=" + name + "/" + file.filename().string() + "\n";
        dibs.push_back(dib_of_file(file));
    }
    for (size_t i = 0; i < dibs.size(); ++i)
        bitmaps.push_back({static_cast<uint16_t>(i + 1 + 100), 0, dibs[i]});
    write_file(work / (name + ".list"), list.data(), list.size());
    util::result<std::vector<uint8_t>> library = pe_write(bitmaps);
    if (!library)
        die(library.err().text());
    write_file(out / "gfx" / (name + ".tkx"), library->data(), library->size());
}

void make_demo(const fs::path& out, const fs::path& work)
{
    libraries libs;
    tile_ids ids = draw_tiles(libs);
    plan p = build_world(ids);
    std::vector<uint8_t> map_bytes = encode_map(p);

    std::error_code ec;
    fs::remove_all(work, ec);
    fs::create_directories(work);
    fs::create_directories(out / "gfx");
    for (const library* lib : libs.all())
        write_library(*lib, out, work);
    write_file(out / "demo.tkz", map_bytes.data(), map_bytes.size());
    // The sheet of ground tiles shows ids 0 .. tiles003 - 1, all of which library 3 holds.
    std::string ini = "[tarnmap]\ntiles003 = " + std::to_string(libs.lib3.tiles.size() + 1) + "\n";
    write_file(out / "tarnmap.ini", ini.data(), ini.size());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: make-demo OUT_DIR WORK_DIR\n");
        return 2;
    }
    if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) {
        std::fprintf(stderr, "make-demo: Allegro could not start\n");
        return 1;
    }
    set_color_depth(24);
    try {
        make_demo(argv[1], argv[2]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make-demo: %s\n", e.what());
        return 1;
    }
    return 0;
}
