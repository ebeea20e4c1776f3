/*
 * Builds the XML text of a Tiled map from a map and its layout, and the text of a Tiled tileset
 * from a set of pictures. A map goes out twice over: as tile layers and object groups that Tiled
 * can draw, and as its whole binary file in a base64 property. The writer first fixes the map's
 * size and the set of cells that leave as objects, then appends layers in the order they are to be
 * drawn, giving out ids as it goes. Tile numbers follow one formula, used both where tilesets are
 * referenced and where a cell's number is worked out, so the two must change together.
 */
#include "tmx/tmx_file.h"

#include <algorithm>
#include <memory>
#include <set>
#include <sstream>
#include <tuple>

#include <pugixml.hpp>

#include "map/cells.h"
#include "map/map_writer.h"
#include "tmx/tmx_format.h"
#include "util/base64.h"

namespace {

using namespace tmx_format;

// The XML declaration and the root element, in the format version of the Tiled we check against.
pugi::xml_node start_document(pugi::xml_document& doc, const char* root_name)
{
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    pugi::xml_node root = doc.append_child(root_name);
    root.append_attribute("version") = "1.8";
    return root;
}

// The bytes of the returned string are UTF-8, matching the declaration that start_document writes.
std::string text_of(const pugi::xml_document& doc)
{
    std::ostringstream out;
    doc.save(out, " ", pugi::format_default, pugi::encoding_utf8);
    return out.str();
}

// No type attribute is written, because Tiled takes a property without one as a string.
void add_property(pugi::xml_node properties, const char* name, const std::string& value)
{
    pugi::xml_node p = properties.append_child("property");
    p.append_attribute("name") = name;
    p.append_attribute("value") = value.c_str();
}

void add_property(pugi::xml_node properties, const char* name, long long value)
{
    pugi::xml_node p = properties.append_child("property");
    p.append_attribute("name") = name;
    p.append_attribute("type") = "int";
    p.append_attribute("value") = value;
}

// Gids run row by row, with a comma after each but the last and a line break after each full row:
// six gids 1 to 6 at width 3 give "1,2,3," and then "4,5,6" on the next line. The width must not
// be 0 unless there are no gids, since it is a divisor.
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

class tmx_writer {
public:
    tmx_writer(const map_data& map, const tmx_layout& how) : map_(map), how_(how), table_(map) {}

    util::result<std::string> run()
    {
        std::vector<uint8_t> file = TRY(map_file_bytes());
        // max_x and max_y are the highest indexes, so a max_x of 63 makes 64 columns. cells(),
        // tile_layer() and both passes read these sizes, so they are set before anything is
        // appended.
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
        // Both attributes are created now to hold their place in the root element, and get their
        // values at the end, when it is known how many ids were used.
        pugi::xml_attribute next_layer = root.append_attribute("nextlayerid");
        pugi::xml_attribute next_object = root.append_attribute("nextobjectid");

        add_map_properties(root, file);
        add_tileset_references(root);

        // Objects of both passes are gathered before either pass is written, because pass() leaves
        // a cell empty when its entry is in this set. The key includes the layer, so an object on
        // layer 2 does not blank the same cell on layer 0.
        for (const auto& pass : how_.objects)
            for (const tmx_object_tile& o : pass)
                as_object_.insert({o.layer, o.x, o.y});

        // Tiled draws layers in document order, so these calls set what covers what: the fill lies
        // lowest, then the first pass, then the second. A failure in one of them means no document
        // is returned.
        TRY(add_fill(root));
        TRY(pass(root, pass_1_layers, how_.objects[0], "layers 0 and 2 in drawing order"));
        TRY(pass(root, pass_2_layers, how_.objects[1], "layers 1 and 3 to 6 in drawing order"));
        add_seventh_layer(root);

        // Each counter now stands one past the last id given out, which is what Tiled expects
        // here. A layer or object added after this point would reuse a number.
        next_layer = next_layer_id_;
        next_object = next_object_id_;
        return text_of(doc);
    }

private:
    // Both factors are widened before the multiplication, so the product is not computed in int.
    size_t cells() const { return static_cast<size_t>(width_) * static_cast<size_t>(height_); }

    // The map as its file: the file it was read from when that holds this very map, so
    // that its bytes come back whole, else the canonical form.
    util::result<std::vector<uint8_t>> map_file_bytes() const
    {
        // The canonical form is produced even when the original bytes win below, so a map that
        // write_map refuses fails here in either case.
        std::vector<uint8_t> file = TRY(write_map(map_));
        if (!how_.original.empty()) {
            // An original that does not parse, or that parses to a different map, is passed over
            // without an error. This keeps the bytes of an earlier state from being stored beside
            // an edited map.
            util::result<map_data> read = parse_map(how_.original.data(), how_.original.size());
            if (read && *read == map_)
                file = how_.original;
        }
        return file;
    }

    void add_map_properties(pugi::xml_node root, const std::vector<uint8_t>& file) const
    {
        pugi::xml_node properties = root.append_child("properties");
        // Each header field points at one member of the map: wide is tried first, then byte, and
        // word is used when both are null, so word must be set in that case.
        for (const header_field& f : header_fields)
            add_property(properties, f.name,
                         f.wide ? map_.*f.wide : f.byte ? map_.*f.byte : map_.*f.word);
        // The block is raw bytes, which XML text cannot carry as they are, hence base64.
        add_property(properties, "head_block",
                     util::base64_encode(std::vector<uint8_t>(map_.head_block.begin(), map_.head_block.end())));
        // The whole map as its file: what Tiled cannot show (sections 1 to 5, layer 7,
        // entries outside the map, the order of the rows) comes back from here.
        add_property(properties, tkz_property, util::base64_encode(file));
    }

    void add_tileset_references(pugi::xml_node root) const
    {
        for (size_t k = 0; k < how_.tilesets.size(); ++k) {
            pugi::xml_node ts = root.append_child("tileset");
            // Numbers start at 1 because gid 0 means an empty cell in Tiled. The first tileset
            // begins at 1 and the second at 1 + gid_range, the same sum that gid() uses.
            ts.append_attribute("firstgid") = static_cast<unsigned long long>(1 + k * gid_range);
            ts.append_attribute("source") = how_.tilesets[k].path.c_str();
        }
    }

    // Turns a library's tile id into the map-wide number, using the first tileset listed for that
    // library. Tilesets keep apart only while ids stay below gid_range.
    util::result<uint32_t> gid(int library, uint32_t id) const
    {
        for (size_t k = 0; k < how_.tilesets.size(); ++k)
            if (how_.tilesets[k].library == library) {
                // Id 0 is let through unchecked and gives the tileset's first gid; any other id
                // must have a picture, or the whole write fails with this error.
                if (id != 0 && !how_.tilesets[k].tiles.count(static_cast<int>(id)))
                    return util::error{"Tile " + std::to_string(id) + " of library " + std::to_string(library) +
                                       " has no picture in its tileset", ""};
                return static_cast<uint32_t>(1 + k * gid_range + id);
            }
        return util::error{"No tileset for library " + std::to_string(library), ""};
    }

    // Expects one gid per cell, row by row. The node is returned so that callers can add offsets,
    // flags and properties to it.
    pugi::xml_node tile_layer(pugi::xml_node root, const char* name, const std::vector<uint32_t>& gids)
    {
        pugi::xml_node layer = root.append_child("layer");
        // Tile layers and object groups draw from this one counter, since Tiled wants ids unique
        // across both.
        layer.append_attribute("id") = next_layer_id_++;
        layer.append_attribute("name") = name;
        layer.append_attribute("width") = width_;
        layer.append_attribute("height") = height_;
        pugi::xml_node data = layer.append_child("data");
        data.append_attribute("encoding") = "csv";
        data.append_child(pugi::node_pcdata).set_value(csv_data(gids, width_).c_str());
        return layer;
    }

    // The fill layer, and the fill's object group when its tiles go out as objects.
    util::result<void> add_fill(pugi::xml_node root)
    {
        uint32_t fill = TRY(gid(how_.looks.fill_library, map_.fill_tile));
        // The layer is written even when the fill goes out as objects; its cells are then all 0,
        // so the fill is not drawn twice.
        pugi::xml_node fill_layer = tile_layer(root, fill_layer_name,
                                               std::vector<uint32_t>(cells(), how_.fill_as_objects ? 0 : fill));
        fill_layer.append_attribute("locked") = 1;
        if (how_.fill_offset_x != 0)
            fill_layer.append_attribute("offsetx") = how_.fill_offset_x;
        if (how_.fill_offset_y != 0)
            fill_layer.append_attribute("offsety") = how_.fill_offset_y;
        if (how_.fill_as_objects) {
            // The image's top-left corner on the box's: its bottom-right corner that far
            // from the box's bottom-right corner.
            const tmx_layer_look look{how_.looks.fill_library, how_.fill_width - cell_w, how_.fill_height - cell_h};
            pugi::xml_node group = root.append_child("objectgroup");
            group.append_attribute("id") = next_layer_id_++;
            group.append_attribute("name") = "fill in drawing order";
            // With this order Tiled draws objects as they stand in the document instead of sorting
            // them by y, so the row-by-row loop below decides which picture covers which.
            group.append_attribute("draworder") = "index";
            group.append_attribute("locked") = 1;
            // The word takes the place of the layer numbers that pass() lists for its groups. The
            // objects below carry no layer property of their own, as name_layer is false.
            add_property(group.append_child("properties"), group_layers_property, "fill");
            for (int y = 0; y < height_; ++y)
                for (int x = 0; x < width_; ++x)
                    tile_object(group, fill, x, y, look, fill_layer_value, false);
        }
        return {};
    }

    // Writes one pass: a tile layer for each of its layers, then a single group with the pass's
    // objects, which therefore lie over all of those tile layers. The first tile without a gid
    // ends the write with an error.
    template <size_t N>
    util::result<void> pass(pugi::xml_node root, const std::array<int, N>& layers,
                            const std::vector<tmx_object_tile>& objects, const char* group_name)
    {
        for (int l : layers) {
            const tmx_layer_look& look = how_.looks.layers[static_cast<size_t>(l)];
            std::vector<uint32_t> gids(cells(), 0);
            for (int y = 0; y < height_; ++y)
                for (int x = 0; x < width_; ++x) {
                    // A cell keeps gid 0 when it has no entry or when its entry goes out as an
                    // object; without the second test that tile would appear twice.
                    const uint16_t id = table_.id(x, y, l);
                    if (id == 0 || as_object_.count({l, x, y}))
                        continue;
                    uint32_t g = TRY(gid(look.library, id));
                    // Rows follow one another, so at width 10 the cell x 3, y 2 lands at index 23.
                    gids[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)] = g;
                }
            pugi::xml_node layer = tile_layer(root, layer_name(l).c_str(), gids);
            if (look.offset_x != 0)
                layer.append_attribute("offsetx") = look.offset_x;
            if (look.offset_y != 0)
                layer.append_attribute("offsety") = look.offset_y;
            // tile_layer() has already appended the data element, and properties belong before it,
            // so they are put in front.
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
        // Layers 0 and 2 give "0,2".
        for (int l : layers) {
            if (!listed.empty())
                listed += ',';
            listed += std::to_string(l);
        }
        add_property(group.append_child("properties"), group_layers_property, listed);
        // The objects keep the order of the layout's list, which is also their drawing order
        // because of the index setting above.
        for (const tmx_object_tile& o : objects) {
            const tmx_layer_look& look = how_.looks.layers[static_cast<size_t>(o.layer)];
            uint32_t g = TRY(gid(look.library, o.id));
            // Counts the pass's layers that use this object's library, its own included. A count
            // of 1 leaves the layer clear from the tileset; with 2 or more the object has to name
            // it.
            int sharing = 0;
            for (int l : layers)
                sharing += how_.looks.layers[static_cast<size_t>(l)].library == look.library;
            tile_object(group, g, o.x, o.y, look, o.layer, sharing > 1);
        }
        return {};
    }

    // A tile object costs what Tiled needs and no more: no size, since Tiled takes the
    // tile's own, and a layer property only where the group cannot tell the layer.
    void tile_object(pugi::xml_node group, uint32_t gid, int x, int y, const tmx_layer_look& look, int layer,
                     bool name_layer)
    {
        // Tiled reads an object's x and y as the picture's bottom-right corner, because
        // write_tsx() sets that alignment. A change to one needs a change to the other.
        auto [u, v] = object_anchor(x, y, look);
        pugi::xml_node object = group.append_child("object");
        // Object ids run on across all groups of the map and do not restart in each.
        object.append_attribute("id") = next_object_id_++;
        object.append_attribute("gid") = gid;
        object.append_attribute("x") = u;
        object.append_attribute("y") = v;
        if (name_layer)
            add_property(object.append_child("properties"), layer_property, layer);
    }

    // Layer 7 is never drawn: an empty, hidden layer that says where its entries went.
    void add_seventh_layer(pugi::xml_node root)
    {
        pugi::xml_node seventh = tile_layer(root, layer_name(7).c_str(), std::vector<uint32_t>(cells(), 0));
        seventh.append_attribute("visible") = 0;
        seventh.append_attribute("locked") = 1;
        pugi::xml_node seventh_props = seventh.prepend_child("properties");
        add_property(seventh_props, layer_property, 7);
        add_property(seventh_props, "note", "never drawn; its entries travel in the map's tkz property");
    }

    // The map and the layout are held by reference and must outlive the writer.
    const map_data& map_;
    const tmx_layout& how_;
    const cell_table table_;  // both passes' layers read it
    int width_ = 0, height_ = 0;
    int next_layer_id_ = 1;
    int next_object_id_ = 1;
    // Keys are layer, x, y, in that order; run() fills the set and pass() looks cells up in it.
    std::set<std::tuple<int, int, int>> as_object_;
};

} // namespace

// Each call makes a new writer, because run() is good for one document: its id counters and object
// set are not reset.
util::result<std::string> write_tmx(const map_data& map, const tmx_layout& how)
{
    return tmx_writer(map, how).run();
}

// Unlike write_tmx() this has no error to report.
std::string write_tsx(const tmx_tileset& tileset)
{
    // The largest width and height are found separately and may come from different pictures: 64
    // by 32 and 48 by 96 give 64 by 96. Starting from 1 keeps the size above zero for a tileset
    // without tiles.
    int max_w = 1, max_h = 1;
    for (const auto& [id, picture] : tileset.tiles) {
        max_w = std::max(max_w, picture.width);
        max_h = std::max(max_h, picture.height);
    }
    pugi::xml_document doc;
    pugi::xml_node root = start_document(doc, "tileset");
    root.append_attribute("name") = library_file_name(tileset.library).c_str();
    root.append_attribute("tilewidth") = max_w;
    root.append_attribute("tileheight") = max_h;
    // This is the number of pictures, not the highest id: tiles 3 and 7 alone give 2.
    root.append_attribute("tilecount") = static_cast<unsigned long long>(tileset.tiles.size());
    // Zero columns is how Tiled marks a collection of separate images, as opposed to one sheet cut
    // into tiles.
    root.append_attribute("columns") = 0;
    // Tile objects stand on their bottom-right corner, as the viewer places every tile.
    root.append_attribute("objectalignment") = "bottomright";
    pugi::xml_node grid = root.append_child("grid");
    grid.append_attribute("orientation") = "orthogonal";
    grid.append_attribute("width") = 1;
    grid.append_attribute("height") = 1;
    pugi::xml_node properties = root.append_child("properties");
    add_property(properties, library_property, tileset.library);
    if (!tileset.library_file.empty())
        add_property(properties, library_file_property, tileset.library_file);
    for (const auto& [id, picture] : tileset.tiles) {
        pugi::xml_node tile = root.append_child("tile");
        // The id is the library's own and may leave gaps. gid() adds this same id to the tileset's
        // first gid, so renumbering here would make maps show other pictures.
        tile.append_attribute("id") = id;
        pugi::xml_node image = tile.append_child("image");
        image.append_attribute("width") = picture.width;
        image.append_attribute("height") = picture.height;
        image.append_attribute("source") = picture.source.c_str();
    }
    return text_of(doc);
}
