// tarnmap-convert: a map to a Tiled map with its tilesets, and a Tiled map back to a map.
#include <allegro.h>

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

#include "app/command_line.h"
#include "app/map_places.h"
#include "app/report.h"
#include "app/settings.h"
#include "gfx/library_path.h"
#include "gfx/pe.h"
#include "gfx/tile_set.h"
#include "map/map_file.h"
#include "map/map_writer.h"
#include "map/tmx_file.h"
#include "render/tmx_export.h"
#include "util/result.h"
#include "util/safe_output.h"

namespace fs = std::filesystem;

namespace {

// Converts between a .tkz map and a .tmx map, choosing the direction from the two extensions once
// they are in lower case. Export loads the map and hands it to export_tmx with two callbacks, one
// giving a library's tile ids and one its pictures, and clears away what it made if that fails.
// Import reads the Tiled map, encodes it in memory and only then opens the output. Failures end in
// print_and_exit, and the code after each check relies on that call not returning.
std::string extension(const std::string& path)
{
    std::string e = fs::path(path).extension().string();
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF, which bytes above 127 could be. "MAP.TKZ" gives ".tkz", and a name without an
    // extension gives an empty string.
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return e;
}

// Every id whose picture library n holds, found in folders as the tile set finds it:
// resource ids from 100 on, as tile ids.
util::result<std::vector<int>> library_ids(const std::vector<std::string>& folders, int library)
{
    // Stands as the reason when no folder has the file; pe_load is handed the same string for its
    // own reason.
    std::string why = "no such file; " + library_places_text(folders);
    std::shared_ptr<pe_module> module;
    for (const std::string& folder : folders) {
        const std::string path = find_path_ignoring_case(library_path_in(folder, library));
        if (path.empty())
            continue;
        module = pe_load(path, &why);
        // The first folder that has the file decides, even when loading it fails, so a later
        // folder's copy is not tried.
        break;
    }
    if (!module)
        return util::error{"Failed to load library: " + library_path_in(folders.front(), library), why};
    // Id 0 is listed without looking for its bitmap. The filter below therefore starts at resource
    // 101, which becomes id 1, and ends at resource 64616, id 64516; resource 100 would list 0
    // twice.
    std::vector<int> ids{0};
    for (const auto& [resource, data] : module->bitmaps)
        if (resource > 100 && resource - 100 <= 64516)
            ids.push_back(static_cast<int>(resource - 100));
    return ids;
}

// What an export may leave behind: the tileset folder, or those of its library folders
// and the map file that were not there before it began.
class export_leftovers {
public:
    // Must be built before the export writes anything, since whatever exists now counts as the
    // user's and is kept.
    explicit export_leftovers(const std::string& tmx_path)
        : tmx_(tmx_path), folder_(tileset_folder(tmx_path)), tmx_existed_(exists(tmx_)), folder_existed_(exists(folder_))
    {
        std::error_code ec;
        if (folder_existed_)
            for (fs::directory_iterator it(folder_, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
                before_.push_back(it->path());
    }

    // Removes what the export made; what was there before stays.
    void remove() const
    {
        std::error_code ec;
        if (!tmx_existed_)
            fs::remove(tmx_, ec);
        if (!folder_existed_) {
            fs::remove_all(folder_, ec);
            return;
        }
        // Paths are gathered first and deleted afterwards, because removing entries during the
        // walk leaves it unspecified whether the iterator notices. Only the folder's direct
        // entries are compared, so a library folder that was already there stays with its
        // contents.
        std::vector<fs::path> made;
        for (fs::directory_iterator it(folder_, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
            if (std::find(before_.begin(), before_.end(), it->path()) == before_.end())
                made.push_back(it->path());
        for (const fs::path& p : made)
            fs::remove_all(p, ec);
    }

private:
    static bool exists(const fs::path& p)
    {
        std::error_code ec;
        // symlink_status does not follow links, so a dangling link also counts as existing and is
        // left alone.
        return fs::exists(fs::symlink_status(p, ec));
    }
    // Members are initialised in declaration order, and the two flags are computed from these
    // paths, so the paths must stay first.
    fs::path tmx_, folder_;
    bool tmx_existed_, folder_existed_;
    std::vector<fs::path> before_;
};

int export_map(const std::string& in, const std::string& out, bool all_tiles)
{
    // SYSTEM_NONE starts Allegro without a display driver, enough for bitmaps in memory.
    if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0)
        print_and_exit("Allegro initialization failed.");
    // The viewer's tile options (where the libraries are, the memory budget), but always
    // keyed true colour: the PNG files hold every colour and the transparency.
    util::result<settings_t> settings = load_settings_file(settings_path_for(in).c_str());
    if (!settings)
        print_and_exit(settings.err());
    constexpr int depth = 32;
    set_color_depth(depth);
    tile_set tiles(tile_options_beside(*settings, depth, nullptr, in));
    const std::vector<std::string> folders = tiles.options().folders;
    // Both callbacks hold references to locals of this function, so they may be used only until it
    // returns.
    auto ids = [&folders](int library) { return library_ids(folders, library); };
    auto picture = [&tiles](int library, int id) -> util::result<BITMAP*> {
        util::result<const tile*> t = tiles.get(library, id);
        if (!t)
            return t.err();
        return (*t)->bitmap;
    };
    util::result<map_data> map = load_map(in);
    if (!map)
        print_and_exit(map.err());
    // Taken after the settings and the map have loaded, so a failure there has nothing to undo.
    const export_leftovers leftovers(out);
    util::result<void> done = export_tmx(*map, out, {picture, ids}, {all_tiles});
    if (!done) {
        // Called by hand before exiting: the class has no destructor that cleans up.
        leftovers.remove();
        print_and_exit(done.err());
    }
    return 0;
}

int import_map(const std::string& in, const std::string& out)
{
    util::result<map_data> map = read_tmx(in, viewer_looks());
    if (!map)
        print_and_exit(map.err());
    // Encoding finishes before the output is opened, so a map that cannot be written leaves the
    // target untouched.
    util::result<std::vector<uint8_t>> bytes = write_map(*map);
    if (!bytes)
        print_and_exit("Cannot convert " + in + "\n" + bytes.err().why);
    // Written beside the target and renamed over it, so no half-written map is ever left.
    auto file = util::output_file::open(out);
    if (!file)
        print_and_exit(file.err());
    // Cleared so that the text from strerror belongs to this write and not to an earlier call. A
    // short count is a failure, and commit runs only after a full write.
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

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"Converts a map to a Tiled map (.tkz to .tmx) and back (.tmx to .tkz), the direction\n"
                 "chosen by the extensions. Export writes OUT.tmx and the folder OUT-tiles beside it,\n"
                 "a tileset per graphics library with a PNG per tile. tarnmap.ini is read from the\n"
                 "working folder, else from beside IN; the libraries from ./gfx/, else from gfx/ beside IN.",
                 "tarnmap-convert"};
    app.set_version_flag("--version", std::string("tarnmap-convert ") + program_version);
    // CLI11 keeps references to these variables and fills them during parsing, so they are read
    // only after parse_command_line.
    std::string in, out;
    bool all_tiles = false;
    app.add_option("IN", in, "the map to read (.tkz or .tmx)")->required();
    app.add_option("OUT", out, "the map to write (.tmx or .tkz)")->required();
    app.add_flag("--all-tiles", all_tiles, "export every tile of every library, not only those the map uses");
    if (auto end = parse_command_line(app, argc, argv))
        return *end;

    const std::string from = extension(in), to = extension(out);
    if (from == ".tkz" && to == ".tmx")
        return export_map(in, out, all_tiles);
    if (from == ".tmx" && to == ".tkz") {
        if (all_tiles)
            usage_error("--all-tiles goes with an export (.tkz to .tmx)");
        return import_map(in, out);
    }
    usage_error("Cannot tell which way to convert " + in + " to " + out + ": give a .tkz and a .tmx, in either order");
}
// Allegro's macro, required after main on platforms where the library supplies the real entry
// point.
END_OF_MAIN()
