// Any bytes as a bitmap packed into a library: what the viewer draws of it comes back the
// same from the packed library, but for the drawn pixels moved off the key colour, which
// are as many as reported; packed over a library holding it, its very bytes stay.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "gfx/pe.h"
#include "gfx/pe_writer.h"
#include "tmx/tile_library.h"

namespace {

std::shared_ptr<pe_module> packed(const library_builder& builder)
{
    auto bytes = builder.write(pe_kind::pe32);
    if (!bytes)
        std::abort();
    auto module = pe_parse(std::move(*bytes));
    if (!module || !pe_find_bitmap(**module, 101))
        std::abort();
    return *module;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> dib(data, size);
    auto picture = tile_picture(dib);
    if (!picture || size == 0)
        return 0;
    library_builder fresh(nullptr, false);
    if (!fresh.put(101, 0, *picture))
        return 0;  // no pixels, or too many for a bitmap
    auto back = tile_picture(*pe_find_bitmap(*packed(fresh), 101));
    if (!back || back->width != picture->width || back->height != picture->height)
        std::abort();
    uint64_t moved = 0;
    for (size_t i = 0; i < picture->rgba.size(); i += 4) {
        if (back->rgba[i + 3] != picture->rgba[i + 3])
            std::abort();  // drawn where it was left out, or the other way
        moved += picture->rgba[i + 3] && !std::equal(&back->rgba[i], &back->rgba[i + 3], &picture->rgba[i]);
    }
    const uint64_t reported = fresh.reports().empty() ? 0 : fresh.reports()[0].pixels;
    if (moved != reported)
        std::abort();

    std::vector<pe_bitmap> original{{101, 0, dib}};
    auto library = pe_write(original);
    if (!library)
        return 0;
    auto module = pe_parse(std::move(*library));
    if (!module)
        std::abort();
    library_builder over(*module, false);
    if (!over.put(101, 0, *picture))
        std::abort();
    const std::shared_ptr<pe_module> repacked = packed(over);
    const auto* kept = pe_find_bitmap(*repacked, 101);
    if (kept->size() != size || !std::equal(kept->begin(), kept->end(), data))
        std::abort();
    return 0;
}
