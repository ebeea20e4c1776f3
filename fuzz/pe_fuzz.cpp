// Any bytes as a graphics library: parsed, indexed and looked up without reading outside them.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "gfx/pe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto parsed = pe_parse(std::vector<uint8_t>(data, data + size));
    if (!parsed)
        return 0;
    const std::shared_ptr<pe_module>& module = *parsed;
    const uint8_t* begin = module->bytes.data();
    const uint8_t* end = begin + module->bytes.size();
    for (const auto& [id, span] : module->bitmaps)
        if (span.data() < begin || span.size() > static_cast<size_t>(end - span.data()))
            std::abort();
    if (module->bitmaps.size() > module->resources.size())
        std::abort();
    unsigned sum = 0;
    for (uint32_t id : {0u, 1u, 7u, 101u, 102u, 65535u}) {
        const auto* span = pe_find_bitmap(*module, id);
        if (!span)
            continue;
        // Every byte of the span, so that the sanitizer sees a read outside the file.
        for (uint8_t b : *span)
            sum += b;
    }
    volatile unsigned keep = sum;
    (void)keep;
    return 0;
}
