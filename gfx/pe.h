// Graphics libraries read as PE images (PE32 and PE32+): the file held in memory, its bitmap resources indexed once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "util/result.h"

inline constexpr uint32_t pe_rt_bitmap = 2;

// One level of a resource's path: an integer id, or a name when named is true. A name is
// kept as where it lies, not copied: thousands of entries may share one long name.
struct pe_resource_name {
    bool named = false;
    uint32_t id = 0;
    uint64_t text_offset = 0;  // file offset of the name's UTF-16 units, checked to lie in the file
    uint32_t text_length = 0;  // in UTF-16 units
};

// One resource of the tree, in the order the directories hold them.
struct pe_resource_info {
    pe_resource_name type, name, language;
    uint32_t data_rva = 0;
    uint32_t size = 0;
    std::span<const uint8_t> data;  // the resource's bytes, inside pe_module::bytes
};

struct pe_module {
    pe_module() = default;
    pe_module(const pe_module&) = delete;  // the spans point into bytes
    pe_module& operator=(const pe_module&) = delete;

    std::vector<uint8_t> bytes;  // the whole file; the spans below point into it
    // RT_BITMAP resources by integer id: language 0 when present, else the lowest language.
    std::map<uint32_t, std::span<const uint8_t>> bitmaps;
    std::vector<pe_resource_info> resources;  // every resource of every type
};


// Parses and indexes a PE image; the error's why says what is wrong when the bytes are no
// PE image or its resource tree is malformed. Never reads outside the bytes.
util::result<std::shared_ptr<pe_module>> pe_parse(std::vector<uint8_t> bytes);

// Tile libraries are a few megabytes; a file beyond 4 GiB is refused before any of it is held in memory.
inline constexpr uint64_t pe_max_file_size = uint64_t{1} << 32;

// Reads the regular file at path whole and parses it; an error (the reason in why) when it
// cannot be read or parsed, is larger than pe_max_file_size, or does not fit in memory.
util::result<std::shared_ptr<pe_module>> pe_load(const std::string& path);

// The text of a named level, UTF-16 units above 0x7F shown as '?'; empty for an id.
std::string pe_name_text(const pe_module& module, const pe_resource_name& name);

// The data of bitmap resource id, or null when the module holds none.
const std::span<const uint8_t>* pe_find_bitmap(const pe_module& module, uint32_t id);
