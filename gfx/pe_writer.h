// Graphics libraries written: resource-only DLLs (PE32 or PE32+) holding bitmaps and any other resources.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "util/result.h"

// One RT_BITMAP resource: a device-independent bitmap as a loader's LoadImage takes it
// (the header, the palette or masks, the bits; no file header), under an integer id and
// a language (primary | sublanguage << 10; 0 is neutral).
struct pe_bitmap {
    uint16_t id = 0;
    uint16_t language = 0;
    std::span<const uint8_t> dib;
};

enum class pe_kind { pe32, pe32_plus };

// A level of a resource's path: an integer id, or a name of UTF-16 units when named.
struct pe_write_name {
    bool named = false;
    uint32_t id = 0;
    std::u16string text;
};

// Any resource: its type, its name and its language, and its bytes.
struct pe_write_resource {
    pe_write_name type, name;
    uint16_t language = 0;
    std::span<const uint8_t> data;
};

// The largest library written: every size field of the image stays well inside 32 bits.
inline constexpr uint64_t pe_max_write_size = uint64_t{1} << 31;

// The bytes of a DLL with no code and no entry point: one .rsrc section holding the
// bitmaps by id and then language, whatever order they come in, and a .reloc section of
// one empty block, so that a loader may map it at any base. No time stamp: the same
// bitmaps give the same bytes. Refused: id 0, an id and language given twice, an empty
// bitmap, or a library larger than pe_max_write_size.
util::result<std::vector<uint8_t>> pe_write(std::span<const pe_bitmap> bitmaps, pe_kind kind = pe_kind::pe32);

// The same for resources of any type and name, named ones before ids at each level as the
// loader searches them (by their text in upper case). Refused also: an id of 0 or above
// 0x7FFFFFFF, a name of no text or of more than 65535 units.
util::result<std::vector<uint8_t>> pe_write_resources(std::span<const pe_write_resource> resources,
                                                      pe_kind kind = pe_kind::pe32);
