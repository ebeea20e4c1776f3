/*
 * Turns a map_data into the XML that Tiled opens and turns such XML, edited or not, back into a
 * map or its file bytes. The writer first makes the map's file bytes, stores them whole in a map
 * property, and then lays the drawn layers out as tile layers and tile objects. The reader goes
 * the other way: it takes the stored file as a baseline, puts the map properties over it, sorts
 * the tilesets, gathers the tiles of every layer and group into one cell table per layer, and
 * rebuilds only those layers whose drawn cells differ. Both directions rely on the same names, the
 * same object_anchor and the same merged_cells, so a change to one of these changes what comes
 * back on import.
 */
#include "map/tmx_file.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <tuple>

#include <pugixml.hpp>

#include "map/base64.h"
#include "map/map_writer.h"
#include "util/file_bytes.h"
#include "util/path_text.h"

namespace {

// Each library's tileset gets a range of gids wide enough for every two-byte id.
constexpr uint32_t gid_range = 65536;
// The flags Tiled keeps in a gid's top bits: flips and the hexagonal turn.
constexpr uint32_t gid_flags = 0xF0000000u;

// Size of a cell's box on the screen. Object coordinates use cell_h along both axes, in the writer
// and in the reader's way back, so cell_w never enters a position.
constexpr int cell_w = 64;
constexpr int cell_h = 32;

// These strings are the contract between writer and reader: the reader finds layers and properties
// by them. After a change here, files exported with the old strings are no longer recognised.
const char* const fill_layer_name = "fill";
const char* const tkz_property = "tkz";
const char* const layer_property = "layer";
const char* const library_property = "library";
// Of an object group: the layers its objects belong to, "0,2" or "fill".
const char* const group_layers_property = "layers";
// The layer property of a fill object.
constexpr int fill_layer_value = -1;

// Used both to name a layer and, in the reader, to recognise it by comparing whole names.
std::string layer_name(int layer) { return "layer " + std::to_string(layer); }
// At least three digits, so library 7 gives "gfx007". Sixteen bytes hold even the longest int:
// three letters, eleven characters and the terminator make fifteen.
std::string tileset_name(int library)
{
    char name[16];
    std::snprintf(name, sizeof name, "gfx%03d", library);
    return name;
}

// The header numbers that travel as map properties, so a user sees and may change them.
struct header_field {
    // Exactly one of the three member pointers is set. Users test wide, then byte, and take word
    // when both are null, so an entry with none set would dereference a null member pointer.
    const char* name;
    uint32_t map_data::*wide;
    uint8_t map_data::*byte;
    uint16_t map_data::*word;
};
// The map's size is not listed because the width and height attributes carry it. The fill tile
// comes from the fill layer, and head_block, being an array, is handled on its own.
const header_field header_fields[] = {
    {"head_number", &map_data::head_number, nullptr, nullptr},
    {"head_byte_1", nullptr, &map_data::head_byte_1, nullptr},
    {"head_byte_2", nullptr, &map_data::head_byte_2, nullptr},
    {"head_byte_3", nullptr, &map_data::head_byte_3, nullptr},
    {"head_byte_4", nullptr, &map_data::head_byte_4, nullptr},
    {"head_word", nullptr, nullptr, &map_data::head_word},
    {"head_byte_5", nullptr, &map_data::head_byte_5, nullptr},
    {"head_byte_6", nullptr, &map_data::head_byte_6, nullptr},
    {"head_byte_7", nullptr, &map_data::head_byte_7, nullptr},
    {"head_byte_8", nullptr, &map_data::head_byte_8, nullptr},
    {"head_byte_9", nullptr, &map_data::head_byte_9, nullptr},
};

// The XML declaration and the root element, in the format version of the Tiled we check against.
pugi::xml_node start_document(pugi::xml_document& doc, const char* root_name)
{
    // Appended before the root so that it comes out first; pugixml writes a declaration of its own
    // only when the document has none.
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    pugi::xml_node root = doc.append_child(root_name);
    root.append_attribute("version") = "1.8";
    return root;
}

std::string text_of(const pugi::xml_document& doc)
{
    // One space of indent per level keeps the text small when a map has very many objects.
    std::ostringstream out;
    doc.save(out, " ", pugi::format_default, pugi::encoding_utf8);
    return out.str();
}

void add_property(pugi::xml_node properties, const char* name, const std::string& value)
{
    // No type attribute, which Tiled reads as a string.
    pugi::xml_node p = properties.append_child("property");
    p.append_attribute("name") = name;
    p.append_attribute("value") = value.c_str();
}

// Takes long long so that every 32-bit header number goes out as a positive value, up to
// 4294967295, which is also the reader's limit for such a field.
void add_property(pugi::xml_node properties, const char* name, long long value)
{
    pugi::xml_node p = properties.append_child("property");
    p.append_attribute("name") = name;
    p.append_attribute("type") = "int";
    p.append_attribute("value") = value;
}

// The anchor of a tile object in Tiled's isometric object coordinates, where a cell is
// cell_h units along each axis: the cell box's bottom-right corner moved by the layer's
// offset on the screen. Object coordinates (u, v) show at screen (u - v, (u + v) / 2).
std::pair<double, double> object_anchor(int x, int y, const tmx_layer_look& look)
{
    // With no offset, cell (0, 0) gives (48, 16), which shows at screen (32, 32), the bottom-right
    // corner of a 64 x 32 box whose top middle is the origin. An offset adds offset_x / 2 +
    // offset_y to u and offset_y - offset_x / 2 to v, so the difference moves by offset_x and the
    // half sum by offset_y. Dividing by 2.0 keeps the half of an odd offset. The reader subtracts
    // the anchor of cell (0, 0), so the formula must stay linear in x and y.
    double u = cell_h * x + 48 + look.offset_x / 2.0 + look.offset_y;
    double v = cell_h * y + 16 + look.offset_y - look.offset_x / 2.0;
    return {u, v};
}

// One line of text per map row, with a comma between numbers but none after the last: width 2 and
// gids 1 to 4 give "1,2," and "3,4" on two lines. The reader would refuse the empty item that a
// trailing comma leaves. The width must not be zero.
std::string csv_data(const std::vector<uint32_t>& gids, int width)
{
    std::string text = "\n";
    for (size_t i = 0; i < gids.size(); ++i) {
        text += std::to_string(gids[i]);
        if (i + 1 < gids.size())
            text += (i + 1) % static_cast<size_t>(width) == 0 ? ",\n" : ",";
    }
    return text + "\n";
}

// Made for one run: the id counters and as_object_ start fresh with the object and are not reset.
// It keeps references only, so the map and the export settings must outlive it.
class tmx_writer {
public:
    tmx_writer(const map_data& map, const tmx_export& how) : map_(map), how_(how) {}

    util::result<std::string> run()
    {
        // Done before any XML is built, so a map that no file can hold is refused here with
        // write_map's own error.
        util::result<std::vector<uint8_t>> file = write_map(map_);
        if (!file)
            return file.err();
        // The file the map came from, when it holds this map: its bytes come back whole.
        if (!how_.original.empty()) {
            // The comparison is on the parsed values, so an original with number forms other than
            // the canonical ones still counts as holding this map. An original that does not parse
            // or holds another map is ignored, and write_map's bytes are stored.
            util::result<map_data> read = parse_map(how_.original.data(), how_.original.size());
            if (read && *read == map_)
                file = how_.original;
        }
        // The map holds its last column and row, not its size: max_x 63 means 64 columns.
        width_ = map_.max_x + 1;
        height_ = map_.max_y + 1;

        pugi::xml_document doc;
        pugi::xml_node root = start_document(doc, "map");
        root.append_attribute("orientation") = "isometric";
        root.append_attribute("renderorder") = "right-down";
        root.append_attribute("width") = width_;
        root.append_attribute("height") = height_;
        root.append_attribute("tilewidth") = cell_w;
        root.append_attribute("tileheight") = cell_h;
        root.append_attribute("infinite") = 0;
        // Created here to fix their place among the attributes and filled at the end, when the
        // number of ids handed out is known.
        pugi::xml_attribute next_layer = root.append_attribute("nextlayerid");
        pugi::xml_attribute next_object = root.append_attribute("nextobjectid");

        pugi::xml_node properties = root.append_child("properties");
        for (const header_field& f : header_fields)
            add_property(properties, f.name,
                         f.wide ? map_.*f.wide : f.byte ? map_.*f.byte : map_.*f.word);
        // The reader takes this property only if it decodes to exactly as many bytes as head_block
        // has.
        add_property(properties, "head_block",
                     base64_encode(std::vector<uint8_t>(map_.head_block.begin(), map_.head_block.end())));
        // The whole map as its file: what Tiled cannot show (sections 1 to 5, layer 7,
        // entries outside the map, the order of the rows) comes back from here.
        add_property(properties, tkz_property, base64_encode(*file));

        // Ranges start at 1 because gid 0 means an empty cell. The first tileset begins at 1, the
        // second at 65537, the third at 131073. With fewer than 4096 tilesets the gids stay clear
        // of the flag bits.
        for (size_t k = 0; k < how_.tilesets.size(); ++k) {
            pugi::xml_node ts = root.append_child("tileset");
            ts.append_attribute("firstgid") = static_cast<unsigned long long>(1 + k * gid_range);
            ts.append_attribute("source") = how_.tilesets[k].path.c_str();
        }

        // Filled before any tile layer is written, since pass() looks here to leave out the cells
        // that are drawn as objects; otherwise a tile would appear twice.
        for (const auto& pass : how_.objects)
            for (const tmx_object_tile& o : pass)
                as_object_.insert({o.layer, o.x, o.y});

        // Needed in both forms of the fill. Fill tile 0 is a real tile here: it gets the tileset's
        // first gid and not the gid 0 of an empty cell.
        util::result<uint32_t> fill = gid(how_.looks.fill_library, map_.fill_tile);
        if (!fill)
            return fill.err();
        // Written even when the fill goes out as objects, then with empty cells. The reader skips
        // empty cells, so the fill tile comes from whichever of the two forms holds it.
        pugi::xml_node fill_layer = tile_layer(root, fill_layer_name,
                                               std::vector<uint32_t>(cells(), how_.fill_as_objects ? 0 : *fill));
        fill_layer.append_attribute("locked") = 1;
        // An absent offset means 0 in the TMX format, so zero offsets are left out.
        if (how_.fill_offset_x != 0)
            fill_layer.append_attribute("offsetx") = how_.fill_offset_x;
        if (how_.fill_offset_y != 0)
            fill_layer.append_attribute("offsety") = how_.fill_offset_y;
        if (how_.fill_as_objects) {
            // The image's top-left corner on the box's: its bottom-right corner that far
            // from the box's bottom-right corner.
            const tmx_layer_look look{how_.looks.fill_library, how_.fill_width - cell_w, how_.fill_height - cell_h};
            // A picture of 128 x 64 gives the look an offset of (64, 32). The offset matters only
            // for display: the reader takes the tile of a fill object and ignores its position.
            pugi::xml_node group = root.append_child("objectgroup");
            group.append_attribute("id") = next_layer_id_++;
            group.append_attribute("name") = "fill in drawing order";
            group.append_attribute("draworder") = "index";
            group.append_attribute("locked") = 1;
            add_property(group.append_child("properties"), group_layers_property, "fill");
            // With the draw order "index" Tiled draws objects in the order they stand in the file,
            // so these loops, row by row from the top, decide what covers what.
            for (int y = 0; y < height_; ++y)
                for (int x = 0; x < width_; ++x)
                    tile_object(group, *fill, x, y, look, fill_layer_value, false);
        }

        // Tiled draws later layers over earlier ones, so the order of these calls is the drawing
        // order: the fill, the first pass, the second pass.
        if (util::result<void> r = pass(root, tmx_pass1_layers, how_.objects[0], "layers 0 and 2 in drawing order"); !r)
            return r.err();
        if (util::result<void> r = pass(root, tmx_pass2_layers, how_.objects[1], "layers 1 and 3 to 6 in drawing order");
            !r)
            return r.err();

        // Left empty on purpose: the reader refuses any tile in layer 7 and keeps the rows of the
        // stored map file for it.
        pugi::xml_node seventh = tile_layer(root, layer_name(7).c_str(), std::vector<uint32_t>(cells(), 0));
        seventh.append_attribute("visible") = 0;
        seventh.append_attribute("locked") = 1;
        // tile_layer has already appended the data element, so the properties are put in front of
        // it, where the format has them.
        pugi::xml_node seventh_props = seventh.prepend_child("properties");
        add_property(seventh_props, layer_property, 7);
        add_property(seventh_props, "note", "never drawn; its entries travel in the map's tkz property");

        // Both counters now stand one past the last id used, which is what Tiled expects to hand
        // out next.
        next_layer = next_layer_id_;
        next_object = next_object_id_;
        return text_of(doc);
    }

private:
    size_t cells() const { return static_cast<size_t>(width_) * static_cast<size_t>(height_); }

    // The first tileset of the library wins. Tile 10 of the library in slot 2 becomes 1 + 2 *
    // 65536 + 10 = 131083. Id 0 passes without a picture check, which the fill needs; any other id
    // without a picture ends the export with an error instead of a gid that Tiled cannot show.
    util::result<uint32_t> gid(int library, uint32_t id) const
    {
        for (size_t k = 0; k < how_.tilesets.size(); ++k)
            if (how_.tilesets[k].library == library) {
                if (id != 0 && !how_.tilesets[k].tiles.count(static_cast<int>(id)))
                    return util::error{"Tile " + std::to_string(id) + " of library " + std::to_string(library) +
                                       " has no picture in its tileset", ""};
                return static_cast<uint32_t>(1 + k * gid_range + id);
            }
        return util::error{"No tileset for library " + std::to_string(library), ""};
    }

    // Expects one gid per cell, row by row from the top left. The node is returned so that the
    // caller can add offsets and properties, which belong to some layers only.
    pugi::xml_node tile_layer(pugi::xml_node root, const char* name, const std::vector<uint32_t>& gids)
    {
        pugi::xml_node layer = root.append_child("layer");
        layer.append_attribute("id") = next_layer_id_++;
        layer.append_attribute("name") = name;
        layer.append_attribute("width") = width_;
        layer.append_attribute("height") = height_;
        pugi::xml_node data = layer.append_child("data");
        data.append_attribute("encoding") = "csv";
        data.append_child(pugi::node_pcdata).set_value(csv_data(gids, width_).c_str());
        return layer;
    }

    template <size_t N>
    util::result<void> pass(pugi::xml_node root, const std::array<int, N>& layers,
                            const std::vector<tmx_object_tile>& objects, const char* group_name)
    {
        // All tile layers of the pass are written first and the object group after them, so the
        // objects are drawn over every tile layer of their pass.
        for (int l : layers) {
            const tmx_layer_look& look = how_.looks.layers[static_cast<size_t>(l)];
            std::vector<uint32_t> gids(cells(), 0);
            // Merging first means that repeated entries for a cell come out as the one tile that
            // is finally drawn.
            for (const auto& [cell, id] : merged_cells(map_.gfx_layers[static_cast<size_t>(l)])) {
                // Cell keys are row first, (y, x), while as_object_ is keyed (layer, x, y); the
                // order must be kept apart here.
                auto [y, x] = cell;
                // What is skipped is not lost: entries outside the map travel in the stored map
                // file, and the others are written as objects below.
                if (x >= width_ || y >= height_ || id == 0 || as_object_.count({l, x, y}))
                    continue;
                util::result<uint32_t> g = gid(look.library, id);
                if (!g)
                    return g.err();
                // Row-major index: in a map 10 cells wide, cell x 3, y 2 is element 23.
                gids[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)] = *g;
            }
            pugi::xml_node layer = tile_layer(root, layer_name(l).c_str(), gids);
            if (look.offset_x != 0)
                layer.append_attribute("offsetx") = look.offset_x;
            if (look.offset_y != 0)
                layer.append_attribute("offsety") = look.offset_y;
            // The reader uses the layer number. It does not read the library back from a layer,
            // but checks each tile against the library its own looks give.
            pugi::xml_node props = layer.prepend_child("properties");
            add_property(props, layer_property, l);
            add_property(props, library_property, look.library);
        }
        pugi::xml_node group = root.append_child("objectgroup");
        group.append_attribute("id") = next_layer_id_++;
        group.append_attribute("name") = group_name;
        group.append_attribute("draworder") = "index";
        // The pass's layers: an object's layer is then the one of them its tileset's
        // library names, and only where two of them share a library does it carry its own.
        std::string listed;
        for (int l : layers) {
            if (!listed.empty())
                listed += ',';
            listed += std::to_string(l);
        }
        add_property(group.append_child("properties"), group_layers_property, listed);
        // Written in the order given, which is the drawing order within the group.
        for (const tmx_object_tile& o : objects) {
            const tmx_layer_look& look = how_.looks.layers[static_cast<size_t>(o.layer)];
            util::result<uint32_t> g = gid(look.library, o.id);
            if (!g)
                return g.err();
            // The count includes the object's own layer, so 1 means the library alone tells the
            // layer. If layers 1 and 3 share a library it is 2, and the objects of both carry the
            // layer property; without it the reader would refuse them as ambiguous.
            int sharing = 0;
            for (int l : layers)
                sharing += how_.looks.layers[static_cast<size_t>(l)].library == look.library;
            tile_object(group, *g, o.x, o.y, look, o.layer, sharing > 1);
        }
        return {};
    }

    // A tile object costs what Tiled needs and no more: no size, since Tiled takes the
    // tile's own, and a layer property only where the group cannot tell the layer.
    void tile_object(pugi::xml_node group, uint32_t gid, int x, int y, const tmx_layer_look& look, int layer,
                     bool name_layer)
    {
        // The gid passed in must belong to the library of look, because the reader derives both
        // the layer and its offset from that library.
        auto [u, v] = object_anchor(x, y, look);
        pugi::xml_node object = group.append_child("object");
        object.append_attribute("id") = next_object_id_++;
        object.append_attribute("gid") = gid;
        object.append_attribute("x") = u;
        object.append_attribute("y") = v;
        if (name_layer)
            add_property(object.append_child("properties"), layer_property, layer);
    }

    // References to the caller's data, never changed by the writer.
    const map_data& map_;
    const tmx_export& how_;
    int width_ = 0, height_ = 0;
    // Tile layers and object groups draw from this one counter, since Tiled wants their ids unique
    // across both kinds. Object ids have a counter of their own that runs on through all groups.
    int next_layer_id_ = 1;
    int next_object_id_ = 1;
    // Cells written as objects, as (layer, x, y).
    std::set<std::tuple<int, int, int>> as_object_;
};

// --- reading ---

struct tileset_ref {
    // A tileset owns the gids from firstgid up to the next tileset's firstgid. Tilesets without a
    // library are kept as well: left out, their gids would be counted to the tileset before them.
    uint32_t firstgid;
    int library;  // -1: not one of ours
    std::string name;
};

// Far beyond any map's export (the densest, of tall tiles, is about 75 MB with 1.7 million
// elements), and small enough that a file and its parsed tree stay well under 1 GiB.
constexpr uint64_t tmx_max_file_size = 128ull << 20;
constexpr uint64_t tsx_max_file_size = 32ull << 20;
// Compared with counts of characters, not of parsed nodes, so an element with an end tag counts
// twice.
constexpr size_t max_elements = 3'000'000;
constexpr size_t max_attributes = 6'000'000;
// The export writes 12 layers; room for many more that a user adds, while every tile
// layer decodes to a full map of cells.
constexpr size_t max_layers = 256;

// The path is that of the map being converted, even when the trouble is in one of its tileset
// files; that file is then named in the reason.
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
    // Steps back while the first byte cut off is a continuation byte. If a two-byte character sits
    // at 59 and 60, the cut moves to 59 and the whole character is dropped.
    size_t cut = longest;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;  // not inside a UTF-8 sequence
    return std::string(text.substr(0, cut)) + "...";
}

std::optional<long long> parse_integer(std::string_view text)
{
    // from_chars takes a minus sign but no plus and no leading space, and the end check refuses
    // anything that follows the digits. A number too large for long long reports an error and
    // gives nullopt as well, so nothing wraps.
    long long v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return v;
}

// A number such as Tiled writes for a position, "-12" or "1234.5", and nothing after it.
std::optional<double> parse_decimal(std::string_view text)
{
    // Unlike the stream and strtod functions this does not depend on the locale, so the point is
    // always the decimal separator. The words for infinity and NaN do parse, and the isfinite test
    // turns them away.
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
    // The fallback is for an absent attribute only; one that is present but empty is refused.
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
    // The fallback passes through the range check too, so it has to lie between low and high
    // itself.
    util::result<long long> v = whole_attribute(node, name, fallback, path, owner);
    if (v && (*v < low || *v > high))
        return refused(path, owner + " has " + name + "=\"" + shown(node.attribute(name).value()) +
                                 "\", which is no whole number from " + std::to_string(low) + " to " +
                                 std::to_string(high));
    // The reason from whole_attribute ends in "which is no whole number", and the range is added
    // to complete that sentence.
    if (!v)
        return refused(path, v.err().why + " from " + std::to_string(low) + " to " + std::to_string(high));
    return v;
}

pugi::xml_node find_property(pugi::xml_node owner, const char* name)
{
    // pugixml's null nodes answer every query with another null node, so an owner without
    // properties needs no check. The result is tested as a bool by the callers.
    return owner.child("properties").find_child_by_attribute("property", "name", name);
}

// Gives nullopt both for an absent property and for one that is no integer. A caller that must
// tell the two apart asks find_property first, as the header loop in run() does.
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
    // The names and values in doc point into these bytes, so they must not change or move after
    // parsing. Being declared first, they are also destroyed last.
    std::vector<uint8_t> bytes;
    pugi::xml_document doc;
};

// The two paths differ for a tileset file: path is what is read, map_path is what the error's
// heading names. Reading, counting and parsing come in this order so that each limit is checked
// before the costlier step.
util::result<void> load_xml(xml_file& file, const std::string& path, uint64_t max_size, const std::string& map_path)
{
    util::result<std::vector<uint8_t>> read = read_regular_file(path, max_size);
    const std::string why = read ? std::string() : read.err().why;
    // Handled ahead of the switch so that running out of memory is told apart from a file that
    // cannot be read.
    if (!read && read.err().kind == util::error_kind::out_of_memory)
        return refused(map_path, "there is not enough memory to read " + path);
    switch (read ? file_read_failure::none : read_failure(read.err())) {
    case file_read_failure::none:
        file.bytes = std::move(*read);
        break;
    case file_read_failure::missing:
    case file_read_failure::cannot_open:
        return refused(map_path, "cannot read " + path + ": " + why);
    case file_read_failure::not_regular: {
        // Only the wording depends on this. The overload with an error code does not throw, and a
        // failed query just leads to the general message below.
        std::error_code ec;
        if (std::filesystem::is_directory(util::path_of(path), ec))
            return refused(map_path, path + " is a folder, not a file");
        return refused(map_path, path + " is not a regular file; a FIFO or a device is not read");
    }
    case file_read_failure::too_big:
        return refused(map_path, path + " is larger than " + std::to_string(max_size >> 20) +
                                     " MiB, more than any map's export");
    default:
        return refused(map_path, "cannot read " + path + ": " + why);
    }
    const auto* data = reinterpret_cast<const char*>(file.bytes.data());
    // Every element needs a '<' and every attribute a '=', so these counts can be too high but
    // never too low. End tags and the padding of base64 text are counted along.
    const size_t elements = static_cast<size_t>(std::count(data, data + file.bytes.size(), '<'));
    const size_t attributes = static_cast<size_t>(std::count(data, data + file.bytes.size(), '='));
    if (elements > max_elements || attributes > max_attributes)
        return refused(map_path, path + " holds more XML elements or attributes than any map's export (at most " +
                                     std::to_string(max_elements) + " and " + std::to_string(max_attributes) + ")");
    // The parser writes into the buffer, ending strings and replacing entities where they stand,
    // which saves a second copy of a large file. From here on the bytes are no longer the file's
    // text.
    pugi::xml_parse_result parsed = file.doc.load_buffer_inplace(file.bytes.data(), file.bytes.size());
    if (!parsed)
        return refused(map_path, "malformed XML in " + path + " at byte " + std::to_string(parsed.offset) + ": " +
                                     parsed.description());
    return {};
}

// The gids of a tile layer's data, one per cell.
util::result<std::vector<uint32_t>> layer_gids(pugi::xml_node layer, size_t cells, const std::string& path,
                                               const std::string& name)
{
    // Every encoding below ends in the same flat list, whose index is the cell. That is why the
    // count at the end must match exactly.
    pugi::xml_node data = layer.child("data");
    if (!data)
        return refused(path, "tile layer \"" + shown(name) + "\" has no data");
    if (data.child("chunk"))
        return refused(path, "tile layer \"" + shown(name) + "\" is stored in chunks (an infinite map)");
    std::string encoding = data.attribute("encoding").value();
    std::string compression = data.attribute("compression").value();
    std::vector<uint32_t> gids;
    // Without an encoding the format has one tile element per cell, and an element without a gid
    // is an empty cell.
    if (encoding.empty()) {
        for (pugi::xml_node tile : data.children("tile")) {
            util::result<long long> gid =
                int_attribute(tile, "gid", 0, 0xFFFFFFFFll, 0, path, "a tile of tile layer \"" + shown(name) + "\"");
            if (!gid)
                return gid.err();
            gids.push_back(static_cast<uint32_t>(*gid));
            // One gid too many is enough for the final check to report the layer as too long, so
            // the list never grows past cells + 1.
            if (gids.size() > cells)
                break;
        }
    } else if (encoding == "csv") {
        // The items are cut at the commas and lose their white space, so the line break that
        // starts each row vanishes. An item left empty, as after a trailing comma, is refused and
        // not taken for 0.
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
            // The last item has no comma behind it and ends the loop.
            if (comma == std::string::npos)
                break;
            i = comma + 1;
        }
    } else if (encoding == "base64") {
        std::optional<std::vector<uint8_t>> bytes = base64_decode(data.child_value());
        if (!bytes)
            return refused(path, "tile layer \"" + shown(name) + "\" holds malformed base64");
        std::vector<uint8_t> raw;
        if (compression.empty()) {
            raw = std::move(*bytes);
        } else if (compression == "zlib" || compression == "gzip") {
            // Exactly the cells' bytes are expected; one more byte shows the data too long.
            raw.resize(cells * 4 + 1);
            // 15 is the largest window and the added 32 makes zlib tell a zlib header from a gzip
            // header by itself, so both compressions share this code.
            z_stream z{};
            if (inflateInit2(&z, 15 + 32) != Z_OK)
                return refused(path, "zlib could not start");
            z.next_in = bytes->data();
            z.avail_in = static_cast<uInt>(bytes->size());
            z.next_out = raw.data();
            z.avail_out = static_cast<uInt>(raw.size());
            // Input and output are complete buffers, so a single call has to finish the stream.
            // The output buffer caps what is produced at 260101 bytes for the largest map of 255 x
            // 255 cells, however far the stream would expand.
            int status = inflate(&z, Z_FINISH);
            size_t produced = raw.size() - z.avail_out;
            inflateEnd(&z);
            if (status != Z_STREAM_END && !(status == Z_BUF_ERROR && produced == raw.size()))
                return refused(path, "tile layer \"" + shown(name) + "\" holds " + compression + " data that does not inflate");
            raw.resize(produced);
        } else {
            return refused(path, "tile layer \"" + shown(name) + "\" uses compression \"" + compression +
                                     "\"; use CSV, or base64 uncompressed, with zlib or with gzip");
        }
        if (raw.size() % 4 != 0)
            return refused(path, "tile layer \"" + shown(name) + "\" holds a partial tile number");
        // Four bytes per gid, lowest first: 1, 0, 1, 0 give 65537. Each byte is widened to 32 bits
        // before the shift, so the highest one cannot shift into a sign bit.
        for (size_t i = 0; i + 4 <= raw.size(); i += 4)
            gids.push_back(uint32_t{raw[i]} | uint32_t{raw[i + 1]} << 8 | uint32_t{raw[i + 2]} << 16 |
                           uint32_t{raw[i + 3]} << 24);
    } else {
        return refused(path, "tile layer \"" + shown(name) + "\" uses encoding \"" + encoding + "\"");
    }
    if (gids.size() != cells)
        return refused(path, "tile layer \"" + shown(name) + "\" holds " + (gids.size() > cells ? "more" : "fewer") +
                                 " tiles than the map has cells");
    return gids;
}

// Made for one run, which fills the tables below step by step. The order matters: the size is
// needed to read cells, and the sorted tilesets are needed to resolve gids. saved_bytes() has its
// value only after run().
class tmx_reader {
public:
    tmx_reader(const std::string& path, const tmx_looks& looks) : path_(path), looks_(looks) {}

    // The map file the TMX saved in its property tkz; empty when it has none.
    const std::vector<uint8_t>& saved_bytes() const { return saved_bytes_; }

    util::result<map_data> run()
    {
        // Local to run(), so no node of the map document may be kept beyond it; what later steps
        // need is copied into members.
        xml_file file;
        if (util::result<void> r = load_xml(file, path_, tmx_max_file_size, path_); !r)
            return r.err();
        pugi::xml_node root = file.doc.child("map");
        if (!root)
            return refused(path_, "it holds no map");
        util::result<long long> infinite = int_attribute(root, "infinite", 0, 1, 0, path_, "the map");
        if (!infinite)
            return infinite.err();
        if (*infinite != 0)
            return refused(path_, "it is an infinite map; give it a fixed size in Tiled's map properties");
        // An absent width or height becomes 0 and fails the size check below. The plain
        // whole_attribute is used so that one message can show both numbers.
        util::result<long long> w = whole_attribute(root, "width", 0, path_, "the map");
        if (!w)
            return w.err();
        util::result<long long> h = whole_attribute(root, "height", 0, path_, "the map");
        if (!h)
            return h.err();
        if (*w < 1 || *h < 1 || *w > 255 || *h > 255)
            return refused(path_, "the map is " + std::to_string(*w) + " x " + std::to_string(*h) +
                                      " cells; a map holds 1 to 255 cells each way");
        // From 1 to 255 here, so the last column and row computed from them fit a byte.
        width_ = static_cast<int>(*w);
        height_ = static_cast<int>(*h);

        map_data map;
        bool have_baseline = false;
        // A property that is there but cannot be read is refused and not ignored, because
        // importing without it would lose everything Tiled does not show. Without the property the
        // map starts from a default map_data.
        if (pugi::xml_node p = find_property(root, tkz_property)) {
            std::optional<std::vector<uint8_t>> bytes = base64_decode(p.attribute("value").value());
            // The empty error only stands for the failed decoding; the test below looks at the
            // failure and not at its text.
            util::result<map_data> saved =
                bytes ? parse_map(bytes->data(), bytes->size()) : util::result<map_data>(util::error{});
            if (!saved)
                return refused(path_, "its property tkz holds no map file");
            map = std::move(*saved);
            have_baseline = true;
            saved_bytes_ = std::move(*bytes);
        }
        // Copied before the properties and the new size go into map, since unchanged() compares
        // with the size and rows of the stored file.
        const map_data baseline = map;

        for (const header_field& f : header_fields) {
            // An absent property leaves the value of the stored file, or the default.
            if (!find_property(root, f.name))
                continue;
            std::optional<long long> v = int_property(root, f.name);
            // The limit follows the width of the field, so the casts below cannot cut a value.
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
            std::optional<std::vector<uint8_t>> block = base64_decode(p.attribute("value").value());
            if (!block || block->size() != map.head_block.size())
                return refused(path_, "map property head_block is not 24 bytes in base64");
            std::copy(block->begin(), block->end(), map.head_block.begin());
        }
        // The size comes from the TMX and not from the stored file, so resizing the map in Tiled
        // takes effect. A width of 255 gives max_x 254.
        map.max_x = static_cast<uint8_t>(width_ - 1);
        map.max_y = static_cast<uint8_t>(height_ - 1);

        for (pugi::xml_node ts : root.children("tileset"))
            if (util::result<void> r = tileset(ts); !r)
                return r.err();
        // resolve() searches by halving and needs ascending firstgids, whatever the order in the
        // file.
        std::sort(tilesets_.begin(), tilesets_.end(),
                  [](const tileset_ref& a, const tileset_ref& b) { return a.firstgid < b.firstgid; });

        if (util::result<void> r = layers(root); !r)
            return r.err();

        // fill_ is a set of ids, so any number of cells and objects with the same tile count once.
        // When nothing is filled, the fill tile of the stored file stays.
        if (fill_.size() > 1)
            return refused(path_, "the fill layer holds more than one tile; the map has one fill tile");
        if (fill_.size() == 1)
            map.fill_tile = *fill_.begin();

        // Layer 7 is left out: its rows stay those of the stored file.
        for (int l = 0; l < 7; ++l) {
            std::map<std::pair<int, int>, uint16_t>& now = cells_[static_cast<size_t>(l)];
            // Keeping the rows saves what the cell table does not know: their order, repeated
            // entries and entries outside the map. A layer with a difference is rebuilt from the
            // table alone.
            if (have_baseline && unchanged(baseline, l, now))
                continue;  // the saved rows, as they were
            std::vector<gfx_row>& rows = map.gfx_layers[static_cast<size_t>(l)];
            rows.clear();
            // The table is ordered by y and then x, so a change of y always starts a new row, and
            // each y gets one row with its tiles from left to right.
            for (const auto& [cell, id] : now) {
                if (id == 0)
                    continue;
                auto [y, x] = cell;
                if (rows.empty() || rows.back().y != y)
                    rows.push_back({static_cast<uint8_t>(y), {}});
                rows.back().tiles.push_back({static_cast<uint8_t>(x), id});
            }
        }
        return map;
    }

private:
    // The tiles of the saved layer, as far as they are drawn, against what the file holds now.
    bool unchanged(const map_data& baseline, int layer, const std::map<std::pair<int, int>, uint16_t>& now) const
    {
        // After a resize every layer counts as changed, so each is rebuilt from the cells the TMX
        // holds.
        if (baseline.max_x != width_ - 1 || baseline.max_y != height_ - 1)
            return false;
        // Only the stored side is clipped to the map, as the writer clips it on export. An object
        // moved past the map's edge stays in the other side and so counts as a change.
        std::map<std::pair<int, int>, uint16_t> drawn;
        for (const auto& [cell, id] : merged_cells(baseline.gfx_layers[static_cast<size_t>(layer)]))
            if (cell.first < height_ && cell.second < width_ && id != 0)
                drawn[cell] = id;
        std::map<std::pair<int, int>, uint16_t> filled;
        for (const auto& [cell, id] : now)
            if (id != 0)
                filled[cell] = id;
        return drawn == filled;
    }

    util::result<void> tileset(pugi::xml_node ts)
    {
        // An absent firstgid counts as 1, the first gid there can be.
        util::result<long long> firstgid = int_attribute(ts, "firstgid", 1, 0xFFFFFFFFll, 1, path_,
                                                         "tileset \"" + shown(ts.attribute("name").value()) + "\"");
        if (!firstgid)
            return firstgid.err();
        // Starts without a library. A tileset that never gets one is accepted here and refused
        // only when a tile of it is used.
        tileset_ref ref{static_cast<uint32_t>(*firstgid), -1, ts.attribute("name").value()};
        pugi::xml_node node = ts;
        // Without a source the tileset is embedded and its own node holds the properties.
        // Otherwise the TMX gives only firstgid and source, and name and properties come from the
        // tileset file.
        if (const char* source = ts.attribute("source").value(); *source) {
            // Each file is read once, however many tilesets name it.
            std::filesystem::path file = util::path_of(path_).parent_path() / util::path_of(source);
            std::error_code ec;
            // Resolves links and ".." so that different spellings of one file share a key. If that
            // fails, the path tidied as text serves as the key.
            std::filesystem::path key = std::filesystem::weakly_canonical(file, ec);
            if (ec)
                key = file.lexically_normal();
            auto known = external_.find(util::text_of(key));
            if (known == external_.end()) {
                auto loaded = std::make_unique<xml_file>();
                // Loaded by the path as the map spells it, so a message shows that one and not the
                // resolved key.
                if (util::result<void> r = load_xml(*loaded, util::text_of(file), tsx_max_file_size, path_); !r)
                    return r.err();
                if (!loaded->doc.child("tileset"))
                    return refused(path_, util::text_of(file) + " holds no tileset");
                known = external_.emplace(util::text_of(key), std::move(loaded)).first;
            }
            // The document is owned by external_ and lives as long as the reader.
            node = known->second->doc.child("tileset");
            ref.name = node.attribute("name").value();
        }
        // The property decides the library, not the name, so a tileset may be renamed in Tiled.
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
        // Tested first because the flags are part of the number: tile 1 flipped sideways arrives
        // as 0x80000001 and would be looked up as a huge gid.
        if (gid & gid_flags)
            return refused(path_, where() + " holds a flipped or turned tile; the map has no such tiles");
        // Finds the first tileset that begins above the gid; the one before it owns the gid. With
        // firstgids 1 and 65537, gid 65542 belongs to the second as id 5. If even the first begins
        // above it, no tileset does.
        auto after = std::upper_bound(tilesets_.begin(), tilesets_.end(), gid,
                                      [](uint32_t g, const tileset_ref& t) { return g < t.firstgid; });
        if (after == tilesets_.begin())
            return refused(path_, where() + " holds tile " + std::to_string(gid) + ", which no tileset holds");
        const tileset_ref* ts = &*(after - 1);
        uint32_t id = gid - ts->firstgid;
        if (ts->library < 0)
            return refused(path_, where() + " holds a tile of tileset \"" + shown(ts->name) +
                                      "\", which is none of the graphics libraries");
        // The callers cast the id to uint16_t and rely on this limit.
        if (id > 65535)
            return refused(path_, where() + " holds tile id " + std::to_string(id) + " of tileset \"" +
                                      shown(ts->name) + "\"; ids above 65535 do not fit the map");
        return std::pair<int, uint32_t>{ts->library, id};
    }

    template <typename Where>
    util::result<void> check_library(int layer, int library, const Where& where) const
    {
        // The map stores bare ids and the layer implies the library, so a tile of another library
        // would come back as a different picture. Expects -1 for the fill or a layer that has a
        // look; the callers sort out other values before.
        int wanted = layer == -1 ? looks_.fill_library : looks_.layers[static_cast<size_t>(layer)].library;
        if (library != wanted)
            return refused(path_, where() + " holds a tile of " + tileset_name(library) + "; the layer takes tiles of " +
                                      tileset_name(wanted));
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
            // Tile layers and object groups count together. A group element itself does not, but
            // its contents are walked like everything else.
            if (kind == "layer" || kind == "objectgroup") {
                if (++count > max_layers)
                    return refused(path_, "it holds more than " + std::to_string(max_layers) +
                                              " layers; an exported map has 12");
                util::result<void> r = kind == "layer" ? tile_layer(node) : object_group(node);
                if (!r)
                    return r;
            }
            // Goes down to the first child before any sibling, which keeps document order. An
            // empty group falls through to the step to the next sibling.
            if (kind == "group" && node.first_child()) {
                node = node.first_child();
                continue;
            }
            // Climbs out of each group whose last child is done. Stopping at root keeps the walk
            // inside the map element.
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
        // The name is tried first and a valid layer property then overrides it. The fill is known
        // by its name alone, since a layer property of -1 is not accepted for a tile layer. The -2
        // stands for a layer that is none of the map's, which is allowed as long as it is empty.
        int layer = -2;  // -1: the fill
        if (name == fill_layer_name)
            layer = -1;
        for (int l = 0; l < map_layer_count; ++l)
            if (name == layer_name(l))
                layer = l;
        // The property outlives a rename or a copy of the layer in Tiled.
        if (std::optional<long long> l = int_property(node, layer_property); l && *l >= 0 && *l < map_layer_count)
            layer = static_cast<int>(*l);
        util::result<std::vector<uint32_t>> gids =
            layer_gids(node, static_cast<size_t>(width_) * static_cast<size_t>(height_), path_, name);
        if (!gids)
            return gids.err();
        for (size_t i = 0; i < gids->size(); ++i) {
            uint32_t gid = (*gids)[i];
            // An empty cell is skipped and not stored, so it does not erase what an earlier layer
            // put into the same cell.
            if (gid == 0)
                continue;
            // The way back from the list index: in a map 10 cells wide, element 23 is x 3, y 2.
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
            util::result<std::pair<int, uint32_t>> tile = resolve(gid, where);
            if (!tile)
                return tile.err();
            // Only reached with the fill or a layer from 0 to 6, as check_library needs.
            if (util::result<void> r = check_library(layer, tile->first, where); !r)
                return r;
            uint16_t id = static_cast<uint16_t>(tile->second);
            // Fill cells give only their tile; where they lie is dropped. For the other layers the
            // last tile read for a cell wins, be it from a tile layer or an object.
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
        // The object's own property wins even over the list of its group, so an object can be
        // moved to another group and keep its layer. A property that is present but wrong is
        // refused instead of guessing by library.
        if (pugi::xml_node p = find_property(object, layer_property)) {
            std::optional<long long> v = parse_integer(p.attribute("value").value());
            if (!v || *v < fill_layer_value || *v > 6)
                return refused(path_, where() + " has a layer property that is no layer from 0 to 6 (or -1, the fill)");
            return static_cast<int>(*v);
        }
        // -2 means nothing found, since -1 is already the fill.
        int found = -2;
        for (int l : candidates)
            if ((l == fill_layer_value ? looks_.fill_library : looks_.layers[static_cast<size_t>(l)].library) == library) {
                // A second match means the library does not tell the layer, and choosing one
                // silently could put the tile into the wrong one.
                if (found >= -1)
                    return refused(path_, where() + " holds a tile of " + tileset_name(library) +
                                              ", which several layers use; give the object an int property \"layer\"");
                found = l;
            }
        // A list of all seven layers means the group sets no limit, and the message then leaves
        // the group out.
        if (found < -1)
            return refused(path_, where() + " holds a tile of " + tileset_name(library) + ", which no layer " +
                                      (candidates.size() < 7 ? "of its group " : "") + "uses");
        return found;
    }

    // The layers a group's objects may belong to: its property "layers", else every drawn one.
    std::vector<int> group_layers(pugi::xml_node group) const
    {
        // The fill is not in this list, so a fill object needs either the group's "fill" or its
        // own layer property of -1.
        std::vector<int> all{0, 1, 2, 3, 4, 5, 6};
        pugi::xml_node p = find_property(group, group_layers_property);
        if (!p)
            return all;
        const std::string text = p.attribute("value").value();
        if (text == "fill")
            return {fill_layer_value};
        std::vector<int> listed;
        // For "0,2" the items start at 0 and 2, and the next start, 4, lies past the end. Running
        // up to and including the text's size lets an empty last item be seen: "0," fails on it,
        // and as with any other malformed list every drawn layer becomes a candidate again.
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
            // A shape, point or text has no gid, and the import stops at it instead of dropping it
            // without notice.
            if (!object.attribute("gid"))
                return refused(path_, where() + " is no tile; only tiles can go into the map");
            std::optional<long long> gid = parse_integer(object.attribute("gid").value());
            // Gid 0 passes here but lies below every firstgid, so resolve() refuses it; an object
            // has no empty state as a cell has.
            if (!gid || *gid < 0 || *gid > 0xFFFFFFFFll)
                return refused(path_, where() + " has gid=\"" + shown(object.attribute("gid").value()) +
                                          "\", which is no tile number");
            util::result<std::pair<int, uint32_t>> tile = resolve(static_cast<uint32_t>(*gid), where);
            if (!tile)
                return tile.err();
            util::result<int> layer = object_layer(object, tile->first, candidates, where);
            if (!layer)
                return layer.err();
            // Needed for an object with a layer property of its own, because object_layer takes
            // that layer without looking at the library.
            if (util::result<void> r = check_library(*layer, tile->first, where); !r)
                return r;
            if (*layer == fill_layer_value) {
                // One fill tile for the whole map, wherever its objects stand.
                fill_.insert(static_cast<uint16_t>(tile->second));
                continue;
            }
            // An absent position gives an empty text, which is no number, and is refused as well.
            std::optional<double> ox = parse_decimal(object.attribute("x").value());
            std::optional<double> oy = parse_decimal(object.attribute("y").value());
            if (!ox || !oy)
                return refused(path_, where() + " has x=\"" + shown(object.attribute("x").value()) + "\" y=\"" +
                                          shown(object.attribute("y").value()) + "\", which is no position");
            const tmx_layer_look& look = looks_.layers[static_cast<size_t>(*layer)];
            // object_anchor turned round: subtract the anchor of cell (0, 0), then divide by the
            // cell size. Without an offset an object at (112, 48) gives (112 - 48) / 32 = 2 and
            // (48 - 16) / 32 = 1, cell (2, 1). The layer has to be settled first because its
            // offset is part of the anchor.
            auto [u0, v0] = object_anchor(0, 0, look);
            double fx = (*ox - u0) / cell_h;
            double fy = (*oy - v0) / cell_h;
            // Rounded only once known to be near the cells: llround of a huge value is undefined.
            auto in_range = [](double f) { return std::isfinite(f) && f > -0.5 && f < 254.5; };
            if (!in_range(fx) || !in_range(fy)) {
                // The same caution for the message: a value too large to round is shown as a
                // question mark.
                auto shown_cell = [](double f) {
                    return std::isfinite(f) && std::fabs(f) < 1e9 ? std::to_string(std::llround(f)) : std::string("?");
                };
                return refused(path_, where() + " stands at cell (" + shown_cell(fx) + ", " + shown_cell(fy) +
                                          "), outside the cells 0 to 254 a map can name");
            }
            // The nearest cell is taken, so an object pushed by less than 16 units, half a cell,
            // along an axis keeps its cell there.
            long long x = std::llround(fx), y = std::llround(fy);
            cells_[static_cast<size_t>(*layer)][{static_cast<int>(y), static_cast<int>(x)}] =
                static_cast<uint16_t>(tile->second);
        }
        return {};
    }

    std::string path_;
    // A reference: the looks must outlive the reader.
    const tmx_looks& looks_;
    int width_ = 0, height_ = 0;
    std::vector<tileset_ref> tilesets_;
    std::map<std::string, std::unique_ptr<xml_file>> external_;  // tileset files by path
    std::vector<uint8_t> saved_bytes_;
    std::set<uint16_t> fill_;
    // One table per drawn layer, keyed (y, x) so that walking it goes row by row. Tile id 0 may be
    // stored; it replaces an earlier tile of the cell and is dropped when the rows are built.
    std::array<std::map<std::pair<int, int>, uint16_t>, 7> cells_;
};

} // namespace

// Plays the entries in file order: a later one replaces an earlier one for the same cell, and id 0
// clears it. Ids 10, 0 and 12 for one cell leave 12, while 10 and then 0 leave no cell at all. The
// export and the reader's comparison both go through here, so they agree on what a layer shows.
std::map<std::pair<int, int>, uint16_t> merged_cells(const std::vector<gfx_row>& layer)
{
    std::map<std::pair<int, int>, uint16_t> cells;
    for (const gfx_row& row : layer)
        for (const gfx_tile& t : row.tiles) {
            if (t.id == 0)
                cells.erase({row.y, t.x});
            else
                cells[{row.y, t.x}] = t.id;
        }
    return cells;
}

util::result<std::string> write_tmx(const map_data& map, const tmx_export& how)
{
    return tmx_writer(map, how).run();
}

std::string write_tsx(const tmx_tileset& tileset)
{
    // Tiled wants the size of the largest picture. Starting at 1 keeps the size above zero for a
    // tileset without tiles.
    int max_w = 1, max_h = 1;
    for (const auto& [id, picture] : tileset.tiles) {
        max_w = std::max(max_w, picture.width);
        max_h = std::max(max_h, picture.height);
    }
    pugi::xml_document doc;
    pugi::xml_node root = start_document(doc, "tileset");
    root.append_attribute("name") = tileset_name(tileset.library).c_str();
    root.append_attribute("tilewidth") = max_w;
    root.append_attribute("tileheight") = max_h;
    root.append_attribute("tilecount") = static_cast<unsigned long long>(tileset.tiles.size());
    // Zero columns mark a tileset made of single pictures instead of one sheet cut into a grid.
    root.append_attribute("columns") = 0;
    // Tile objects stand on their bottom-right corner, as the viewer places every tile.
    root.append_attribute("objectalignment") = "bottomright";
    pugi::xml_node grid = root.append_child("grid");
    grid.append_attribute("orientation") = "orthogonal";
    grid.append_attribute("width") = 1;
    grid.append_attribute("height") = 1;
    // This property is how the reader knows the library; the name above is for the user.
    add_property(root.append_child("properties"), library_property, tileset.library);
    for (const auto& [id, picture] : tileset.tiles) {
        pugi::xml_node tile = root.append_child("tile");
        // The id is the map's own tile id, gaps included, so a gid is firstgid plus that id.
        // Renumbering the tiles here would change what an export shows.
        tile.append_attribute("id") = id;
        pugi::xml_node image = tile.append_child("image");
        image.append_attribute("width") = picture.width;
        image.append_attribute("height") = picture.height;
        image.append_attribute("source") = picture.source.c_str();
    }
    return text_of(doc);
}

// Gives the values only; the bytes of the stored file go away with the reader. A caller that wants
// them kept uses import_tmx.
util::result<map_data> read_tmx(const std::string& path, const tmx_looks& looks)
{
    return tmx_reader(path, looks).run();
}

util::result<std::vector<uint8_t>> import_tmx(const std::string& path, const tmx_looks& looks)
{
    // Kept in a variable, unlike in read_tmx, because its saved bytes are needed after the run.
    tmx_reader reader(path, looks);
    util::result<map_data> map = reader.run();
    if (!map)
        return map.err();
    // With a stored file the parts nobody changed keep their original bytes, so an export imported
    // without edits gives that file back. Without one the canonical form is written.
    util::result<std::vector<uint8_t>> bytes =
        reader.saved_bytes().empty() ? write_map(*map) : write_map_over(*map, reader.saved_bytes());
    // The writer's error is put under the conversion's heading. If it gives no reason of its own,
    // its main text becomes the reason, so the refused field is still named.
    if (!bytes)
        return util::error{"Cannot convert " + path, bytes.err().why.empty() ? bytes.err().what : bytes.err().why};
    return bytes;
}
