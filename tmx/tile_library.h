// Graphics libraries to and from folders of tile pictures: a PNG per bitmap and a Tiled
// tileset of them, and back, every unchanged bitmap keeping its bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "gfx/dib_writer.h"
#include "gfx/pe_writer.h"
#include "util/result.h"

struct pe_module;

// A tile picture as Tiled holds it: 8-bit R, G, B, A, top row first; alpha 0 where the
// viewer leaves the pixel out, 255 where it draws it.
struct tile_rgba {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    bool operator==(const tile_rgba&) const;  // the same size and drawn pixels
};

// The picture the viewer draws of a bitmap resource: decoded and keyed.
util::result<tile_rgba> tile_picture(std::span<const uint8_t> dib);

// A picture read from a PNG or BMP file: alpha below 128 is left out, the rest is drawn
// (BMP: keyed as the viewer keys it).
util::result<tile_rgba> read_tile_file(const std::string& path);

// Opaque pixels that the key colour would have hidden, moved to the nearest colour that
// stays opaque at every depth: which bitmap, how many.
struct key_colour_report {
    uint16_t id = 0, language = 0;
    uint64_t pixels = 0;
};

// A library being written from pictures, over the bitmaps of an existing one (or none)
// when keep_original says so. A picture equal to the one the original's bitmap of its id
// and language draws keeps that bitmap's bytes; any other goes in the original's usual
// stored form (the form most of its bitmaps have, with that form's palette) where its
// colours fit, else at 24 bits.
class library_builder {
public:
    library_builder(std::shared_ptr<const pe_module> original, bool keep_original);

    // What the original holds that no library written here can (a resource in a language
    // named by a text), in words; empty when there is none. Every other resource that is
    // no bitmap by number (other types, bitmaps named by a text) goes into the new library
    // as it was.
    const std::string& unkept() const { return unkept_; }

    // The language of the original's only bitmap of that id; 0 when it has none or several.
    uint16_t only_language(uint16_t id) const;

    // The picture as bitmap id in language; drawn pixels the key would hide are moved and
    // reported. Refused: a picture of no pixels or larger than a bitmap may be.
    util::result<void> put(uint16_t id, uint16_t language, const tile_rgba& picture);
    const std::vector<key_colour_report>& reports() const { return reports_; }
    util::result<std::vector<uint8_t>> write(pe_kind kind) const;

private:
    using key = std::pair<uint16_t, uint16_t>;  // id, language
    std::shared_ptr<const pe_module> original_;
    std::map<key, std::span<const uint8_t>> originals_;  // its bitmaps with integer ids
    dib_storage usual_;                                   // 24 bits without an original
    std::string unkept_;
    std::vector<pe_write_resource> others_;

    void keep_others(const pe_module& module);
    std::map<key, std::vector<uint8_t>> made_;
    std::map<key, std::span<const uint8_t>> kept_;
    std::vector<key_colour_report> reports_;
};

// The library at path unpacked into folder (made, or replaced whole when it holds nothing
// but pictures named by id and tilesets; any other folder is refused): a PNG per bitmap
// resource with an integer id and language, "ID.png", or "ID-LANGUAGE.png" for an id
// held in several languages, and NAME.tsx (NAME the library file's, as "gfx003"), a Tiled
// tileset of the bitmaps the viewer draws as tiles (ids above 100, as tile id - 100).
util::result<void> unpack_library(const std::string& library_path, const std::string& folder);

// The pictures of in (a folder as unpack_library writes, or a .tsx in one) packed into
// the library at out_path, which is replaced whole. Files named by id are bitmaps of
// that id; the tiles of the tileset (every .tsx of a folder) are bitmaps of tile id + 100
// and win over a file named by that id. An existing library at out_path gives the bitmaps
// their stored forms and languages and the bytes of those left as they were.
util::result<std::vector<key_colour_report>> pack_library(const std::string& in, const std::string& out_path,
                                                          pe_kind kind);
