#include "tmx/tmx_new_tiles.h"

#include <pugixml.hpp>

#include <filesystem>
#include <memory>
#include <set>

#include "gfx/library_path.h"
#include "gfx/pe.h"
#include "gfx/tile_set.h"
#include "map/cells.h"
#include "map/geometry.h"
#include "tmx/tmx_format.h"
#include "util/file_bytes.h"
#include "util/path_text.h"

namespace fs = std::filesystem;

namespace {

// The limits the import reads the same files by.
constexpr uint64_t tmx_max_size = 128ull << 20;
constexpr uint64_t tsx_max_size = 32ull << 20;

util::result<void> load(pugi::xml_document& doc, std::vector<uint8_t>& bytes, const std::string& path, uint64_t most)
{
    util::result<std::vector<uint8_t>> read = util::read_regular_file(path, most);
    if (!read)
        return util::error{"Can't read " + path, read.err().why, read.err().kind};
    bytes = std::move(*read);
    if (!doc.load_buffer_inplace(bytes.data(), bytes.size()))
        return util::error{"Can't read " + path, "malformed XML"};
    return {};
}

int library_of(pugi::xml_node tileset)
{
    for (pugi::xml_node p : tileset.child("properties").children("property"))
        if (std::string(p.attribute("name").value()) == tmx_format::library_property)
            return p.attribute("value").as_int(-1);
    return -1;
}

// Every tile the map names, by library.
std::map<int, std::set<int>> tiles_named(const map_data& map)
{
    const cell_table table(map);
    std::map<int, std::set<int>> named;
    if (table.fill_tile() != 0)
        named[geo::fill_library].insert(table.fill_tile());
    walk_layer_tiles(table, {}, geo::all_layers, walk_direction::forward,
                     [&](int layer, int, int, uint16_t id) { named[geo::layer_library(layer)].insert(id); });
    return named;
}

pe_kind kind_of(const pe_module& module)
{
    const std::vector<uint8_t>& b = module.bytes;
    const size_t pe = b.size() >= 64 ? static_cast<size_t>(b[0x3C] | b[0x3D] << 8 | b[0x3E] << 16 | b[0x3F] << 24) : 0;
    const bool plus = pe != 0 && pe + 26 <= b.size() && (b[pe + 24] | b[pe + 25] << 8) == 0x20B;
    return plus ? pe_kind::pe32_plus : pe_kind::pe32;
}

} // namespace

util::result<std::map<int, std::map<int, std::string>>> tmx_tile_images(const std::string& tmx_path)
{
    pugi::xml_document map_doc;
    std::vector<uint8_t> map_bytes;
    TRY(load(map_doc, map_bytes, tmx_path, tmx_max_size));
    std::map<int, std::map<int, std::string>> images;
    const fs::path map_folder = util::path_of(tmx_path).parent_path();
    for (pugi::xml_node ts : map_doc.child("map").children("tileset")) {
        pugi::xml_document tsx_doc;
        std::vector<uint8_t> tsx_bytes;
        pugi::xml_node node = ts;
        fs::path folder = map_folder;
        if (const char* source = ts.attribute("source").value(); *source) {
            const fs::path file = map_folder / util::path_of(source);
            TRY(load(tsx_doc, tsx_bytes, util::text_of(file), tsx_max_size));
            node = tsx_doc.child("tileset");
            folder = file.parent_path();
        }
        const int library = library_of(node);
        if (library < 0)
            continue;
        for (pugi::xml_node tile : node.children("tile"))
            if (const char* image = tile.child("image").attribute("source").value(); *image)
                images[library][tile.attribute("id").as_int(-1)] = util::text_of(folder / util::path_of(image));
    }
    return images;
}

util::result<std::vector<grown_library>> grow_libraries(const map_data& map, const std::string& tmx_path,
                                                        const std::function<std::string(int)>& find)
{
    std::vector<grown_library> grown;
    std::map<int, std::map<int, std::string>> images;
    bool images_read = false;
    for (const auto& [library, ids] : tiles_named(map)) {
        const std::string path = find(library);
        if (path.empty())
            continue;  // a missing library is told of by whoever draws the map
        util::result<std::shared_ptr<pe_module>> module = pe_load(path);
        if (!module)
            return util::error{"Failed to load library: " + path, module.err().why, module.err().kind};
        std::vector<int> missing;
        for (int id : ids)
            if (!pe_find_bitmap(**module, tile_resource_id(id)))
                missing.push_back(id);
        if (missing.empty())
            continue;
        if (!images_read) {
            images = TRY(tmx_tile_images(tmx_path));
            images_read = true;
        }
        library_builder builder(*module, true);
        if (!builder.unkept().empty())
            return util::error{"Can't add tiles to " + path, "it holds " + builder.unkept() +
                                                                 ", which a library tarnmap writes cannot keep"};
        grown_library g{library, missing, {}, {}};
        for (int id : missing) {
            if (id > 0xFFFF - 100)
                return util::error{"Can't import " + tmx_path, "the map holds tile " + std::to_string(id) + " of " +
                                                                   library_file_name(library) +
                                                                   ", which no bitmap id above 100 can hold"};
            auto it = images[library].find(id);
            if (it == images[library].end())
                return util::error{"Can't import " + tmx_path, "the map holds tile " + std::to_string(id) + " of " +
                                                                   library_file_name(library) + ", which neither " + path +
                                                                   " nor the tileset of " + library_file_name(library) +
                                                                   " holds"};
            const tile_rgba picture = TRY(read_tile_file(it->second));
            TRY(builder.put(tile_resource_id(id), 0, picture));
        }
        g.bytes = TRY(builder.write(kind_of(**module)));
        g.reports = builder.reports();
        grown.push_back(std::move(g));
    }
    return grown;
}
