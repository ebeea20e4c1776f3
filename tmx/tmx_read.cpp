#include "tmx/tmx_file.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>

#include <pugixml.hpp>

#include "gfx/library_path.h"
#include "map/cells.h"
#include "map/map_writer.h"
#include "tmx/tmx_format.h"
#include "util/base64.h"
#include "util/file_bytes.h"
#include "util/path_text.h"

namespace {

using namespace tmx_format;

struct tileset_ref {
    uint32_t firstgid;
    int library;  // -1: not one of ours
    std::string name;
};

// Far beyond any map's export (the densest, of tall tiles, is about 75 MB with 1.7 million
// elements), and small enough that a file and its parsed tree stay well under 1 GiB.
constexpr uint64_t tmx_max_file_size = 128ull << 20;
constexpr uint64_t tsx_max_file_size = 32ull << 20;
constexpr size_t max_elements = 3'000'000;
constexpr size_t max_attributes = 6'000'000;
// The export writes 12 layers; room for many more that a user adds, while every tile
// layer decodes to a full map of cells.
constexpr size_t max_layers = 256;

util::error refused(const std::string& path, const std::string& why)
{
    return util::error{"Cannot convert " + path, why};
}

// A text from the file as a message shows it: cut short, so that a huge name or value
// does not make a huge message.
std::string shown(std::string_view text)
{
    constexpr size_t longest = 60;
    if (text.size() <= longest)
        return std::string(text);
    size_t cut = longest;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;  // not inside a UTF-8 sequence
    return std::string(text.substr(0, cut)) + "...";
}

std::optional<long long> parse_integer(std::string_view text)
{
    long long v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return v;
}

// A number such as Tiled writes for a position, "-12" or "1234.5", and nothing after it.
std::optional<double> parse_decimal(std::string_view text)
{
    double v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// The whole number an attribute holds, fallback when it is absent; anything but a plain
// integer is refused, naming the attribute and what it holds.
util::result<long long> whole_attribute(pugi::xml_node node, const char* name, long long fallback,
                                        const std::string& path, const std::string& owner)
{
    pugi::xml_attribute a = node.attribute(name);
    if (!a)
        return fallback;
    std::optional<long long> v = parse_integer(a.value());
    if (!v)
        return refused(path, owner + " has " + name + "=\"" + shown(a.value()) + "\", which is no whole number");
    return *v;
}

// The same, refused also outside low to high.
util::result<long long> int_attribute(pugi::xml_node node, const char* name, long long low, long long high,
                                      long long fallback, const std::string& path, const std::string& owner)
{
    util::result<long long> v = whole_attribute(node, name, fallback, path, owner);
    if (v && (*v < low || *v > high))
        return refused(path, owner + " has " + name + "=\"" + shown(node.attribute(name).value()) +
                                 "\", which is no whole number from " + std::to_string(low) + " to " +
                                 std::to_string(high));
    if (!v)
        return refused(path, v.err().why + " from " + std::to_string(low) + " to " + std::to_string(high));
    return v;
}

pugi::xml_node find_property(pugi::xml_node owner, const char* name)
{
    return owner.child("properties").find_child_by_attribute("property", "name", name);
}

std::optional<long long> int_property(pugi::xml_node owner, const char* name)
{
    pugi::xml_node p = find_property(owner, name);
    if (!p)
        return std::nullopt;
    return parse_integer(p.attribute("value").value());
}

// An XML file read whole, never waiting on a FIFO or a device, refused past max_size
// bytes or past as many elements and attributes as a map's export can hold, before any
// of it is parsed. The document is parsed in place, so it keeps the bytes.
struct xml_file {
    std::vector<uint8_t> bytes;
    pugi::xml_document doc;
};

util::result<void> load_xml(xml_file& file, const std::string& path, uint64_t max_size, const std::string& map_path)
{
    util::result<std::vector<uint8_t>> read = util::read_regular_file(path, max_size);
    const std::string why = read ? std::string() : read.err().why;
    if (!read && read.err().kind == util::error_kind::out_of_memory)
        return refused(map_path, "there is not enough memory to read " + path);
    switch (read ? util::file_read_failure::none : util::read_failure(read.err())) {
    case util::file_read_failure::none:
        file.bytes = std::move(*read);
        break;
    case util::file_read_failure::missing:
    case util::file_read_failure::cannot_open:
        return refused(map_path, "cannot read " + path + ": " + why);
    case util::file_read_failure::not_regular: {
        std::error_code ec;
        if (std::filesystem::is_directory(util::path_of(path), ec))
            return refused(map_path, path + " is a folder, not a file");
        return refused(map_path, path + " is not a regular file; a FIFO or a device is not read");
    }
    case util::file_read_failure::too_big:
        return refused(map_path, path + " is larger than " + std::to_string(max_size >> 20) +
                                     " MiB, more than any map's export");
    default:
        return refused(map_path, "cannot read " + path + ": " + why);
    }
    const auto* data = reinterpret_cast<const char*>(file.bytes.data());
    const size_t elements = static_cast<size_t>(std::count(data, data + file.bytes.size(), '<'));
    const size_t attributes = static_cast<size_t>(std::count(data, data + file.bytes.size(), '='));
    if (elements > max_elements || attributes > max_attributes)
        return refused(map_path, path + " holds more XML elements or attributes than any map's export (at most " +
                                     std::to_string(max_elements) + " and " + std::to_string(max_attributes) + ")");
    pugi::xml_parse_result parsed = file.doc.load_buffer_inplace(file.bytes.data(), file.bytes.size());
    if (!parsed)
        return refused(map_path, "malformed XML in " + path + " at byte " + std::to_string(parsed.offset) + ": " +
                                     parsed.description());
    return {};
}


// The gids of a layer's data as <tile> elements, one past cells at most.
util::result<std::vector<uint32_t>> xml_gids(pugi::xml_node data, size_t cells, const std::string& path,
                                             const std::string& name)
{
    std::vector<uint32_t> gids;
    for (pugi::xml_node tile : data.children("tile")) {
        long long gid =
            TRY(int_attribute(tile, "gid", 0, 0xFFFFFFFFll, 0, path, "a tile of tile layer \"" + shown(name) + "\""));
        gids.push_back(static_cast<uint32_t>(gid));
        if (gids.size() > cells)
            break;
    }
    return gids;
}

// The gids of a layer's CSV data, one past cells at most.
util::result<std::vector<uint32_t>> csv_gids(pugi::xml_node data, size_t cells, const std::string& path,
                                             const std::string& name)
{
    std::vector<uint32_t> gids;
    std::string text = data.child_value();
    size_t i = 0;
    while (i < text.size()) {
        size_t comma = text.find(',', i);
        std::string item = text.substr(i, comma == std::string::npos ? std::string::npos : comma - i);
        item.erase(std::remove_if(item.begin(), item.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); }),
                   item.end());
        std::optional<long long> v = parse_integer(item);
        if (!v || *v < 0 || *v > 0xFFFFFFFFll)
            return refused(path, "tile layer \"" + shown(name) + "\" holds \"" + shown(item) +
                                     "\", which is no tile number");
        gids.push_back(static_cast<uint32_t>(*v));
        if (gids.size() > cells)
            break;
        if (comma == std::string::npos)
            break;
        i = comma + 1;
    }
    return gids;
}

// Compressed base64 data inflated, as far as one byte past the cells' gids.
util::result<std::vector<uint8_t>> inflated(std::vector<uint8_t>& bytes, size_t cells,
                                            const std::string& compression, const std::string& path,
                                            const std::string& name)
{
    std::vector<uint8_t> raw;
    // Exactly the cells' bytes are expected; one more byte shows the data too long.
    raw.resize(cells * 4 + 1);
    z_stream z{};
    if (inflateInit2(&z, 15 + 32) != Z_OK)
        return refused(path, "zlib could not start");
    z.next_in = bytes.data();
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = raw.data();
    z.avail_out = static_cast<uInt>(raw.size());
    int status = inflate(&z, Z_FINISH);
    size_t produced = raw.size() - z.avail_out;
    inflateEnd(&z);
    if (status != Z_STREAM_END && !(status == Z_BUF_ERROR && produced == raw.size()))
        return refused(path, "tile layer \"" + shown(name) + "\" holds " + compression + " data that does not inflate");
    raw.resize(produced);
    return raw;
}

// The gids of a layer's base64 data, uncompressed or inflated, as little-endian words.
util::result<std::vector<uint32_t>> base64_gids(pugi::xml_node data, size_t cells, const std::string& path,
                                                const std::string& name)
{
    std::string compression = data.attribute("compression").value();
    std::optional<std::vector<uint8_t>> bytes = util::base64_decode(data.child_value());
    if (!bytes)
        return refused(path, "tile layer \"" + shown(name) + "\" holds malformed base64");
    std::vector<uint8_t> raw;
    if (compression.empty()) {
        raw = std::move(*bytes);
    } else if (compression == "zlib" || compression == "gzip") {
        std::vector<uint8_t> out = TRY(inflated(*bytes, cells, compression, path, name));
        raw = std::move(out);
    } else {
        return refused(path, "tile layer \"" + shown(name) + "\" uses compression \"" + compression +
                                 "\"; use CSV, or base64 uncompressed, with zlib or with gzip");
    }
    if (raw.size() % 4 != 0)
        return refused(path, "tile layer \"" + shown(name) + "\" holds a partial tile number");
    std::vector<uint32_t> gids;
    for (size_t i = 0; i + 4 <= raw.size(); i += 4)
        gids.push_back(uint32_t{raw[i]} | uint32_t{raw[i + 1]} << 8 | uint32_t{raw[i + 2]} << 16 |
                       uint32_t{raw[i + 3]} << 24);
    return gids;
}

// The gids of a tile layer's data, one per cell.
util::result<std::vector<uint32_t>> layer_gids(pugi::xml_node layer, size_t cells, const std::string& path,
                                               const std::string& name)
{
    pugi::xml_node data = layer.child("data");
    if (!data)
        return refused(path, "tile layer \"" + shown(name) + "\" has no data");
    if (data.child("chunk"))
        return refused(path, "tile layer \"" + shown(name) + "\" is stored in chunks (an infinite map)");
    std::string encoding = data.attribute("encoding").value();
    util::result<std::vector<uint32_t>> gids = std::vector<uint32_t>{};
    if (encoding.empty())
        gids = xml_gids(data, cells, path, name);
    else if (encoding == "csv")
        gids = csv_gids(data, cells, path, name);
    else if (encoding == "base64")
        gids = base64_gids(data, cells, path, name);
    else
        return refused(path, "tile layer \"" + shown(name) + "\" uses encoding \"" + encoding + "\"");
    if (!gids)
        return gids.err();
    if (gids->size() != cells)
        return refused(path, "tile layer \"" + shown(name) + "\" holds " + (gids->size() > cells ? "more" : "fewer") +
                                 " tiles than the map has cells");
    return gids;
}

class tmx_reader {
public:
    tmx_reader(const std::string& path, const tmx_looks& looks) : path_(path), looks_(looks) {}

    // The tileset files read, by their paths resolved.
    std::vector<std::string> tilesets_read() const
    {
        std::vector<std::string> paths;
        for (const auto& [path, file] : external_)
            paths.push_back(path);
        return paths;
    }

    // The map file the TMX saved in its property tkz; empty when it has none.
    const std::vector<uint8_t>& saved_bytes() const { return saved_bytes_; }

    util::result<map_data> run()
    {
        xml_file file;
        TRY(load_xml(file, path_, tmx_max_file_size, path_));
        pugi::xml_node root = file.doc.child("map");
        if (!root)
            return refused(path_, "it holds no map");
        TRY(map_size(root));

        std::optional<map_data> saved = TRY(saved_map(root));
        const bool have_baseline = saved.has_value();
        map_data map = have_baseline ? *saved : map_data{};
        const map_data baseline = map;

        TRY(apply_header_properties(root, map));
        map.max_x = static_cast<uint8_t>(width_ - 1);
        map.max_y = static_cast<uint8_t>(height_ - 1);

        TRY(read_tilesets(root));
        TRY(layers(root));

        if (fill_.size() > 1)
            return refused(path_, "the fill layer holds more than one tile; the map has one fill tile");
        if (fill_.size() == 1)
            map.fill_tile = *fill_.begin();
        rows_from_cells(map, baseline, have_baseline);
        return map;
    }

private:
    // The map's size in cells, refused for an infinite map or one above 255 x 255.
    util::result<void> map_size(pugi::xml_node root)
    {
        long long infinite = TRY(int_attribute(root, "infinite", 0, 1, 0, path_, "the map"));
        if (infinite != 0)
            return refused(path_, "it is an infinite map; give it a fixed size in Tiled's map properties");
        long long w = TRY(whole_attribute(root, "width", 0, path_, "the map"));
        long long h = TRY(whole_attribute(root, "height", 0, path_, "the map"));
        if (w < 1 || h < 1 || w > 255 || h > 255)
            return refused(path_, "the map is " + std::to_string(w) + " x " + std::to_string(h) +
                                      " cells; a map holds 1 to 255 cells each way");
        width_ = static_cast<int>(w);
        height_ = static_cast<int>(h);
        return {};
    }

    // The map saved in the property tkz, its bytes kept; none when the file has no such property.
    util::result<std::optional<map_data>> saved_map(pugi::xml_node root)
    {
        pugi::xml_node p = find_property(root, tkz_property);
        if (!p)
            return std::optional<map_data>{};
        std::optional<std::vector<uint8_t>> bytes = util::base64_decode(p.attribute("value").value());
        // A file no program would read back, however much of it is a map, is no map.
        if (bytes && bytes->size() > map_max_file_size)
            return refused(path_, "its property tkz holds a file of " + std::to_string(bytes->size()) +
                                      " bytes, and no map is larger than " + std::to_string(map_max_file_size));
        util::result<map_data> saved =
            bytes ? parse_map(bytes->data(), bytes->size()) : util::result<map_data>(util::error{});
        if (!saved)
            return refused(path_, "its property tkz holds no map file");
        saved_bytes_ = std::move(*bytes);
        return std::optional<map_data>(std::move(*saved));
    }

    // The header numbers and block a user may have changed in the map's properties.
    util::result<void> apply_header_properties(pugi::xml_node root, map_data& map) const
    {
        for (const header_field& f : header_fields) {
            if (!find_property(root, f.name))
                continue;
            std::optional<long long> v = int_property(root, f.name);
            long long limit = f.wide ? 0xFFFFFFFFll : f.byte ? 0xFF : 0xFFFF;
            if (!v || *v < 0 || *v > limit)
                return refused(path_, std::string("map property ") + f.name + " is no number from 0 to " +
                                          std::to_string(limit));
            if (f.wide)
                map.*f.wide = static_cast<uint32_t>(*v);
            else if (f.byte)
                map.*f.byte = static_cast<uint8_t>(*v);
            else
                map.*f.word = static_cast<uint16_t>(*v);
        }
        if (pugi::xml_node p = find_property(root, "head_block")) {
            std::optional<std::vector<uint8_t>> block = util::base64_decode(p.attribute("value").value());
            if (!block || block->size() != map.head_block.size())
                return refused(path_, "map property head_block is not 24 bytes in base64");
            std::copy(block->begin(), block->end(), map.head_block.begin());
        }
        return {};
    }

    // Every tileset the map names, in the order of their first gids.
    util::result<void> read_tilesets(pugi::xml_node root)
    {
        for (pugi::xml_node ts : root.children("tileset"))
            TRY(tileset(ts));
        std::sort(tilesets_.begin(), tilesets_.end(),
                  [](const tileset_ref& a, const tileset_ref& b) { return a.firstgid < b.firstgid; });
        return {};
    }

    // The map's layers from the cells read: a layer as drawn as the saved one keeps the
    // saved rows; any other is written row by row from the top, each left to right.
    void rows_from_cells(map_data& map, const map_data& baseline, bool have_baseline) const
    {
        for (int l = 0; l < 7; ++l) {
            const std::map<std::pair<int, int>, uint16_t>& now = cells_[static_cast<size_t>(l)];
            if (have_baseline && unchanged(baseline, l, now))
                continue;  // the saved rows, as they were
            std::vector<gfx_row>& rows = map.gfx_layers[static_cast<size_t>(l)];
            rows.clear();
            for (const auto& [cell, id] : now) {
                if (id == 0)
                    continue;
                auto [y, x] = cell;
                if (rows.empty() || rows.back().y != y)
                    rows.push_back({static_cast<uint8_t>(y), {}});
                rows.back().tiles.push_back({static_cast<uint8_t>(x), id});
            }
        }
    }

    // The tiles of the saved layer, as far as they are drawn, against what the file holds now.
    bool unchanged(const map_data& baseline, int layer, const std::map<std::pair<int, int>, uint16_t>& now) const
    {
        if (baseline.max_x != width_ - 1 || baseline.max_y != height_ - 1)
            return false;
        const cell_table drawn(baseline);
        size_t filled = 0;
        for (const auto& [cell, id] : now) {
            if (id == 0)
                continue;
            auto [y, x] = cell;
            if (!drawn.contains(x, y) || drawn.id(x, y, layer) != id)
                return false;
            ++filled;
        }
        return filled == drawn.count(layer);
    }

    util::result<void> tileset(pugi::xml_node ts)
    {
        long long firstgid = TRY(int_attribute(ts, "firstgid", 1, 0xFFFFFFFFll, 1, path_,
                                               "tileset \"" + shown(ts.attribute("name").value()) + "\""));
        tileset_ref ref{static_cast<uint32_t>(firstgid), -1, ts.attribute("name").value()};
        pugi::xml_node node = ts;
        if (const char* source = ts.attribute("source").value(); *source) {
            // Each file is read once, however many tilesets name it.
            std::filesystem::path file = util::path_of(path_).parent_path() / util::path_of(source);
            std::error_code ec;
            std::filesystem::path key = std::filesystem::weakly_canonical(file, ec);
            if (ec)
                key = file.lexically_normal();
            auto known = external_.find(util::text_of(key));
            if (known == external_.end()) {
                auto loaded = std::make_unique<xml_file>();
                TRY(load_xml(*loaded, util::text_of(file), tsx_max_file_size, path_));
                if (!loaded->doc.child("tileset"))
                    return refused(path_, util::text_of(file) + " holds no tileset");
                known = external_.emplace(util::text_of(key), std::move(loaded)).first;
            }
            node = known->second->doc.child("tileset");
            ref.name = node.attribute("name").value();
        }
        if (pugi::xml_node p = find_property(node, library_property)) {
            std::optional<long long> lib = parse_integer(p.attribute("value").value());
            if (!lib || *lib < 0 || *lib > 999)
                return refused(path_, "tileset \"" + shown(ref.name) + "\" has the library property \"" +
                                          shown(p.attribute("value").value()) +
                                          "\", which is no graphics library number from 0 to 999");
            ref.library = static_cast<int>(*lib);
        }
        tilesets_.push_back(ref);
        return {};
    }

    // The library and id a gid names, or why it cannot go into the layer; where() names
    // the place in the message, and is only called for one.
    template <typename Where>
    util::result<std::pair<int, uint32_t>> resolve(uint32_t gid, const Where& where) const
    {
        if (gid & gid_flags)
            return refused(path_, where() + " holds a flipped or turned tile; the map has no such tiles");
        auto after = std::upper_bound(tilesets_.begin(), tilesets_.end(), gid,
                                      [](uint32_t g, const tileset_ref& t) { return g < t.firstgid; });
        if (after == tilesets_.begin())
            return refused(path_, where() + " holds tile " + std::to_string(gid) + ", which no tileset holds");
        const tileset_ref* ts = &*(after - 1);
        uint32_t id = gid - ts->firstgid;
        if (ts->library < 0)
            return refused(path_, where() + " holds a tile of tileset \"" + shown(ts->name) +
                                      "\", which is none of the graphics libraries");
        if (id > 65535)
            return refused(path_, where() + " holds tile id " + std::to_string(id) + " of tileset \"" +
                                      shown(ts->name) + "\"; ids above 65535 do not fit the map");
        return std::pair<int, uint32_t>{ts->library, id};
    }

    template <typename Where>
    util::result<void> check_library(int layer, int library, const Where& where) const
    {
        int wanted = layer == -1 ? looks_.fill_library : looks_.layers[static_cast<size_t>(layer)].library;
        if (library != wanted)
            return refused(path_, where() + " holds a tile of " + library_file_name(library) + "; the layer takes tiles of " +
                                      library_file_name(wanted));
        return {};
    }

    // Every layer in document order, groups opened in place. Walked without recursion, so
    // that groups nested thousands deep cost no stack.
    util::result<void> layers(pugi::xml_node root)
    {
        size_t count = 0;
        pugi::xml_node node = root.first_child();
        while (node) {
            std::string_view kind = node.name();
            if (kind == "layer" || kind == "objectgroup") {
                if (++count > max_layers)
                    return refused(path_, "it holds more than " + std::to_string(max_layers) +
                                              " layers; an exported map has 12");
                util::result<void> r = kind == "layer" ? tile_layer(node) : object_group(node);
                if (!r)
                    return r;
            }
            if (kind == "group" && node.first_child()) {
                node = node.first_child();
                continue;
            }
            while (node != root && !node.next_sibling())
                node = node.parent();
            if (node == root)
                break;
            node = node.next_sibling();
        }
        return {};
    }

    util::result<void> tile_layer(pugi::xml_node node)
    {
        std::string name = node.attribute("name").value();
        int layer = -2;  // -1: the fill
        if (name == fill_layer_name)
            layer = -1;
        for (int l = 0; l < map_layer_count; ++l)
            if (name == layer_name(l))
                layer = l;
        // The property outlives a rename or a copy of the layer in Tiled.
        if (std::optional<long long> l = int_property(node, layer_property); l && *l >= 0 && *l < map_layer_count)
            layer = static_cast<int>(*l);
        std::vector<uint32_t> gids =
            TRY(layer_gids(node, static_cast<size_t>(width_) * static_cast<size_t>(height_), path_, name));
        for (size_t i = 0; i < gids.size(); ++i) {
            uint32_t gid = gids[i];
            if (gid == 0)
                continue;
            int x = static_cast<int>(i % static_cast<size_t>(width_)), y = static_cast<int>(i / static_cast<size_t>(width_));
            // Built only for a message: a layer's name may be long, and a map has 65,025 cells.
            auto where = [&] {
                return "tile layer \"" + shown(name) + "\" at cell (" + std::to_string(x) + ", " + std::to_string(y) +
                       ")";
            };
            if (layer == -2)
                return refused(path_, where() + " holds a tile, but the layer is none of the map's; its tiles belong in "
                                              "\"layer 0\" to \"layer 6\"");
            if (layer == 7)
                return refused(path_, where() + " holds a tile; layer 7 is never drawn and cannot be painted");
            std::pair<int, uint32_t> tile = TRY(resolve(gid, where));
            TRY(check_library(layer, tile.first, where));
            uint16_t id = static_cast<uint16_t>(tile.second);
            if (layer == -1)
                fill_.insert(id);
            else
                cells_[static_cast<size_t>(layer)][{y, x}] = id;
        }
        return {};
    }

    // The layer a tile object is drawn in: its property, else the only layer of its library.
    template <typename Where>
    util::result<int> object_layer(pugi::xml_node object, int library, const std::vector<int>& candidates,
                                   const Where& where) const
    {
        if (pugi::xml_node p = find_property(object, layer_property)) {
            std::optional<long long> v = parse_integer(p.attribute("value").value());
            if (!v || *v < fill_layer_value || *v > 6)
                return refused(path_, where() + " has a layer property that is no layer from 0 to 6 (or -1, the fill)");
            return static_cast<int>(*v);
        }
        int found = -2;
        for (int l : candidates)
            if ((l == fill_layer_value ? looks_.fill_library : looks_.layers[static_cast<size_t>(l)].library) == library) {
                if (found >= -1)
                    return refused(path_, where() + " holds a tile of " + library_file_name(library) +
                                              ", which several layers use; give the object an int property \"layer\"");
                found = l;
            }
        if (found < -1)
            return refused(path_, where() + " holds a tile of " + library_file_name(library) + ", which no layer " +
                                      (candidates.size() < 7 ? "of its group " : "") + "uses");
        return found;
    }

    // The layers a group's objects may belong to: its property "layers", else every drawn one.
    std::vector<int> group_layers(pugi::xml_node group) const
    {
        std::vector<int> all{0, 1, 2, 3, 4, 5, 6};
        pugi::xml_node p = find_property(group, group_layers_property);
        if (!p)
            return all;
        const std::string text = p.attribute("value").value();
        if (text == "fill")
            return {fill_layer_value};
        std::vector<int> listed;
        for (size_t at = 0; at <= text.size();) {
            size_t comma = std::min(text.find(',', at), text.size());
            std::optional<long long> l = parse_integer(std::string_view(text).substr(at, comma - at));
            if (!l || *l < 0 || *l > 6)
                return all;
            listed.push_back(static_cast<int>(*l));
            at = comma + 1;
        }
        return listed;
    }

    util::result<void> object_group(pugi::xml_node group)
    {
        const std::vector<int> candidates = group_layers(group);
        for (pugi::xml_node object : group.children("object")) {
            auto where = [&] {
                return "object " + shown(object.attribute("id").value()) + " of \"" +
                       shown(group.attribute("name").value()) + "\"";
            };
            if (!object.attribute("gid"))
                return refused(path_, where() + " is no tile; only tiles can go into the map");
            std::optional<long long> gid = parse_integer(object.attribute("gid").value());
            if (!gid || *gid < 0 || *gid > 0xFFFFFFFFll)
                return refused(path_, where() + " has gid=\"" + shown(object.attribute("gid").value()) +
                                          "\", which is no tile number");
            std::pair<int, uint32_t> tile = TRY(resolve(static_cast<uint32_t>(*gid), where));
            int layer = TRY(object_layer(object, tile.first, candidates, where));
            TRY(check_library(layer, tile.first, where));
            if (layer == fill_layer_value) {
                // One fill tile for the whole map, wherever its objects stand.
                fill_.insert(static_cast<uint16_t>(tile.second));
                continue;
            }
            std::optional<double> ox = parse_decimal(object.attribute("x").value());
            std::optional<double> oy = parse_decimal(object.attribute("y").value());
            if (!ox || !oy)
                return refused(path_, where() + " has x=\"" + shown(object.attribute("x").value()) + "\" y=\"" +
                                          shown(object.attribute("y").value()) + "\", which is no position");
            const tmx_layer_look& look = looks_.layers[static_cast<size_t>(layer)];
            auto [u0, v0] = object_anchor(0, 0, look);
            double fx = (*ox - u0) / cell_h;
            double fy = (*oy - v0) / cell_h;
            // Rounded only once known to be near the cells: llround of a huge value is undefined.
            auto in_range = [](double f) { return std::isfinite(f) && f > -0.5 && f < 254.5; };
            if (!in_range(fx) || !in_range(fy)) {
                auto shown_cell = [](double f) {
                    return std::isfinite(f) && std::fabs(f) < 1e9 ? std::to_string(std::llround(f)) : std::string("?");
                };
                return refused(path_, where() + " stands at cell (" + shown_cell(fx) + ", " + shown_cell(fy) +
                                          "), outside the cells 0 to 254 a map can name");
            }
            long long x = std::llround(fx), y = std::llround(fy);
            cells_[static_cast<size_t>(layer)][{static_cast<int>(y), static_cast<int>(x)}] =
                static_cast<uint16_t>(tile.second);
        }
        return {};
    }

    std::string path_;
    const tmx_looks& looks_;
    int width_ = 0, height_ = 0;
    std::vector<tileset_ref> tilesets_;
    std::map<std::string, std::unique_ptr<xml_file>> external_;  // tileset files by path
    std::vector<uint8_t> saved_bytes_;
    std::set<uint16_t> fill_;
    std::array<std::map<std::pair<int, int>, uint16_t>, 7> cells_;
};

} // namespace

util::result<map_data> read_tmx(const std::string& path, const tmx_looks& looks)
{
    return tmx_reader(path, looks).run();
}

util::result<std::vector<uint8_t>> import_tmx(const std::string& path, const tmx_looks& looks,
                                              std::vector<std::string>* tilesets_read)
{
    tmx_reader reader(path, looks);
    map_data map = TRY(reader.run());
    if (tilesets_read)
        *tilesets_read = reader.tilesets_read();
    util::result<std::vector<uint8_t>> bytes =
        reader.saved_bytes().empty() ? write_map(map) : write_map_over(map, reader.saved_bytes());
    if (!bytes) {
        const std::string why = bytes.err().why.empty() ? bytes.err().what : bytes.err().why;
        return util::error{"Cannot convert " + path,
                           reader.saved_bytes().empty() ? why : "with what its property tkz holds, " + why};
    }
    return bytes;
}
