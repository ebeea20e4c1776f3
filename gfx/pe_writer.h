// Graphics libraries written: resource-only DLLs (PE32 or PE32+) holding bitmap resources.
#pragma once

#include <cstdint>
#include <span>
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

// The largest library written: every size field of the image stays well inside 32 bits.
inline constexpr uint64_t pe_max_write_size = uint64_t{1} << 31;

// The bytes of a DLL with no code and no entry point: one .rsrc section holding the
// bitmaps by id and then language, whatever order they come in, and a .reloc section of
// one empty block, so that a loader may map it at any base. No time stamp: the same
// bitmaps give the same bytes. Refused: id 0, an id and language given twice, an empty
// bitmap, or a library larger than pe_max_write_size.
util::result<std::vector<uint8_t>> pe_write(std::span<const pe_bitmap> bitmaps, pe_kind kind = pe_kind::pe32);
