#include "export/web_page.h"

#include <cstdio>

#include "map/cells.h"
#include "map/map_file.h"
#include "util/base64.h"

namespace {

void put16(std::vector<uint8_t>& out, size_t at, unsigned v)
{
    out[at] = static_cast<uint8_t>(v & 0xFF);
    out[at + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}

} // namespace

std::vector<uint8_t> encode_cells(const map_data& map)
{
    static_assert(cell_table::layers == cells_layers, "cells.bin holds the table as it is");
    const cell_table table(map);
    const std::span<const uint16_t> ids = table.ids();
    std::vector<uint8_t> out(cells_header_size + ids.size() * 2, 0);
    out[0] = 'T';
    out[1] = 'K';
    out[2] = 'C';
    out[3] = 'L';
    put16(out, 4, 1);
    out[6] = map.max_x;
    out[7] = map.max_y;
    put16(out, 8, map.fill_tile);
    put16(out, 10, cells_layers);
    for (size_t i = 0; i < ids.size(); ++i)
        put16(out, cells_header_size + i * 2, ids[i]);
    return out;
}

std::string json_string(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        // "</script>" or "<!--" in a name must not end the element that holds it.
        case '<': out += "\\u003c"; break;
        case '>': out += "\\u003e"; break;
        case '&': out += "\\u0026"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

std::string html_escaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string map_script(const std::string& name, int width, int height, int top_zoom,
                       const std::vector<uint8_t>& cells)
{
    return "window.tarnmapMap = {\n  \"name\": " + json_string(name) + ",\n  \"width\": " + std::to_string(width) +
           ",\n  \"height\": " + std::to_string(height) + ",\n  \"topZoom\": " + std::to_string(top_zoom) +
           ",\n  \"cells\": \"" + util::base64_encode(cells) + "\"\n};\n";
}
