// app/convert/: tarnmap-convert: a map to a Tiled map with its tilesets, and a Tiled map back to a map.

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/common/command_line.h"
#include "app/common/map_places.h"
#include "app/common/report.h"
#include "app/common/settings.h"
#include "gfx/library_path.h"
#include "gfx/pe.h"
#include "gfx/tile_set.h"
#include "map/map_file.h"
#include "map/map_writer.h"
#include "tmx/tmx_file.h"
#include "tmx/tmx_export.h"
#include "tmx/tile_library.h"
#include "tmx/tmx_new_tiles.h"
#include "util/file_bytes.h"
#include "util/path_text.h"
#include "util/platform.h"
#include "util/result.h"
#include "util/safe_output.h"

namespace fs = std::filesystem;

namespace {

std::string extension(const std::string& path)
{
    std::string e = util::text_of(util::path_of(path).extension());
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return e;
}

// Every id whose picture library n holds, found in folders as the tile set finds it:
// resource ids from 100 on, as tile ids.
util::result<std::vector<int>> library_ids(const std::vector<std::string>& folders, int library)
{
    std::string why = "no such file; " + library_places_text(folders);
    std::shared_ptr<pe_module> module;
    if (const std::string path = find_library_file(folders, library); !path.empty()) {
        if (auto loaded = pe_load(path))
            module = std::move(*loaded);
        else
            why = loaded.err().why;
    }
    if (!module)
        return util::error{"Failed to load library: " + library_path_in(folders.front(), library), why};
    std::vector<int> ids{0};
    for (const auto& [resource, data] : module->bitmaps)
        if (resource > 100 && resource - 100 <= 64516)
            ids.push_back(static_cast<int>(resource - 100));
    return ids;
}

int export_map(const std::string& in, const std::string& out, bool all_tiles)
{
    // The viewer's tile options (where the libraries are, the memory budget), but always
    // keyed true colour: the PNG files hold every colour and the transparency.
    util::result<settings_t> settings = load_settings_file(settings_path_for(in).c_str());
    if (!settings)
        print_and_exit(settings.err());
    const gfx::pixel_format pixels; // 32 bits
    tile_set tiles(tile_options_beside(*settings, pixels, in));
    const std::vector<std::string> folders = tiles.options().folders;
    auto ids = [&folders](int library) { return library_ids(folders, library); };
    auto picture = [&tiles](int library, int id) -> util::result<const gfx::sprite*> {
        const tile* t = TRY(tiles.get(library, id));
        return &t->sprite;
    };
    util::result<map_data> map = load_map(in);
    if (!map)
        print_and_exit(map.err());
    // The file's own bytes travel in the TMX, so that the way back gives them again.
    tmx_export_options options;
    options.all_tiles = all_tiles;
    options.inputs = inputs_of_map(in, settings_path_for(in), folders);
    if (util::result<std::vector<uint8_t>> original = util::read_regular_file(in, map_max_file_size))
        options.original = std::move(*original);
    // The map and its tileset folder are put in place only when both are complete.
    util::result<void> done = export_tmx(*map, out, {pixels, picture, ids}, options);
    if (!done)
        print_and_exit(done.err());
    return 0;
}

// Bitmaps by their id; with a library, the map's tiles (bitmap id - 100) of that library.
void print_reports(const std::vector<key_colour_report>& reports, int library = -1)
{
    // Not a failure: the pixels are kept, a shade away, where the key would hide them.
    for (const key_colour_report& r : reports) {
        std::string which = library < 0 ? "Bitmap " + std::to_string(r.id)
                                        : "Tile " + std::to_string(r.id - 100) + " of " + library_file_name(library);
        if (r.language)
            which += " (language " + std::to_string(r.language) + ")";
        std::printf("%s: %llu opaque pixel%s of a colour the key hides, stored as the nearest colour that stays opaque\n",
                    which.c_str(), static_cast<unsigned long long>(r.pixels), r.pixels == 1 ? "" : "s");
    }
}

// The library the map at map_path will draw from, as the viewer finds it; "" for none.
std::string library_for(const std::string& map_path, int library)
{
    for (const std::string& folder : library_folders_for(map_path))
        if (std::string path = find_path_ignoring_case(library_path_in(folder, library)); !path.empty())
            return path;
    return {};
}

// The libraries grown by the tiles added in Tiled, into gfx/ beside the map, each
// replaced whole; before the map, so that the map never names a tile they lack.
void save_grown_libraries(const std::string& in, const std::string& out, const std::vector<uint8_t>& map_bytes)
{
    util::result<map_data> map = parse_map(map_bytes.data(), map_bytes.size());
    if (!map)
        print_and_exit(map.err());
    util::result<std::vector<grown_library>> grown =
        grow_libraries(*map, in, [&](int library) { return library_for(out, library); });
    if (!grown)
        print_and_exit(grown.err());
    const std::string folder = util::text_of(util::path_of(out).parent_path());
    for (const grown_library& g : *grown) {
        const std::string path = library_path_in(folder.empty() ? "." : folder, g.library);
        std::error_code ec;
        fs::create_directories(util::path_of(path).parent_path(), ec);
        if (util::result<void> r = util::save_file(path, {reinterpret_cast<const char*>(g.bytes.data()), g.bytes.size()});
            !r)
            print_and_exit(r.err());
        print_reports(g.reports, g.library);
    }
}

int import_map(const std::string& in, const std::string& out)
{
    std::vector<std::string> tilesets;
    util::result<std::vector<uint8_t>> bytes = import_tmx(in, viewer_looks(), &tilesets);
    if (!bytes)
        print_and_exit(bytes.err().text());
    save_grown_libraries(in, out, *bytes);
    // Written beside the target and renamed over it, so no half-written map is ever left.
    util::input_files inputs{{in, "the Tiled map " + in}};
    for (const std::string& t : tilesets)
        inputs.push_back({t, "the tileset " + t});
    auto file = util::output_file::open(out, util::saved_wording, inputs);
    if (!file)
        print_and_exit(file.err());
    errno = 0;
    util::result<void> written = std::fwrite(bytes->data(), 1, bytes->size(), (*file)->stream()) == bytes->size()
                                     ? (*file)->commit()
                                     : util::result<void>((*file)->failure(std::strerror(errno)));
    if (!written) {
        file->reset(); // the temporary goes before the process does
        print_and_exit(written.err());
    }
    return 0;
}

int unpack(const std::string& in, const std::string& out)
{
    if (util::result<void> done = unpack_library(in, out); !done)
        print_and_exit(done.err());
    return 0;
}

int pack(const std::string& in, const std::string& out, bool pe32plus)
{
    util::result<std::vector<key_colour_report>> done = pack_library(in, out, pe32plus ? pe_kind::pe32_plus : pe_kind::pe32);
    if (!done)
        print_and_exit(done.err());
    print_reports(*done);
    return 0;
}

bool is_folder_name(const std::string& path, const std::string& ext)
{
    std::error_code ec;
    return ext.empty() || path.back() == '/' || fs::is_directory(util::path_of(path), ec);
}

} // namespace

int main(int argc, char** argv)
{
    util::platform::start_program(argc, argv);
    CLI::App app{"Converts a map to a Tiled map (.tkz to .tmx) and back (.tmx to .tkz), the direction\n"
                 "chosen by the extensions. Export writes OUT.tmx and the folder OUT-tiles beside it,\n"
                 "a tileset per graphics library with a PNG per tile. tarnmap.ini is read from the\n"
                 "working folder, else from beside IN; the libraries from ./gfx/, else from gfx/ beside IN.\n"
                 "A graphics library (.tkx) to a folder writes a PNG per bitmap, named by its id, and a\n"
                 "Tiled tileset of them; a folder of such pictures (PNG or BMP) or a .tsx to a .tkx packs\n"
                 "them into a library, every bitmap left unchanged keeping its bytes.",
                 "tarnmap-convert"};
    app.set_version_flag("--version", version_text("tarnmap-convert"));
    // A path such as /tmp/x.png is a path, never a Windows-style option.
    app.allow_windows_style_options(false);
    std::string in, out;
    bool all_tiles = false;
    app.add_option("IN", in, "the map to read (.tkz or .tmx), or a library (.tkx), a folder of pictures or a .tsx")
        ->required();
    app.add_option("OUT", out, "the map to write (.tmx or .tkz), or a folder or a library (.tkx)")->required();
    bool pe32plus = false;
    app.add_flag("--all-tiles", all_tiles, "export every tile of every library, not only those the map uses");
    app.add_flag("--pe32plus", pe32plus, "pack a 64-bit (PE32+) library instead of a 32-bit one");
    if (auto end = greet_when_double_clicked(app, argc, "tarnmap-convert.exe demo.tkz edit\\demo.tmx"))
        return *end;
    if (auto end = parse_command_line(app, argc, argv))
        return *end;

    const std::string from = extension(in), to = extension(out);
    if (pe32plus && to != ".tkx")
        usage_error("--pe32plus goes with packing a library (a folder or .tsx to .tkx)");
    if (from == ".tkx" && is_folder_name(out, to)) {
        if (all_tiles)
            usage_error("--all-tiles goes with an export (.tkz to .tmx)");
        return unpack(in, out);
    }
    if (to == ".tkx" && (from == ".tsx" || is_folder_name(in, from))) {
        if (all_tiles)
            usage_error("--all-tiles goes with an export (.tkz to .tmx)");
        return pack(in, out, pe32plus);
    }
    if (from == ".tkz" && to == ".tmx")
        return export_map(in, out, all_tiles);
    if (from == ".tmx" && to == ".tkz") {
        if (all_tiles)
            usage_error("--all-tiles goes with an export (.tkz to .tmx)");
        return import_map(in, out);
    }
    usage_error("Cannot tell which way to convert " + in + " to " + out +
                ": give a .tkz and a .tmx, in either order, or a .tkx library and a folder of its pictures");
}
