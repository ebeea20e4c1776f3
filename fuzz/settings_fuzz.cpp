// Any bytes as tarnmap.ini: checked, handed to Allegro's reader and range-checked, never
// hanging or reading outside them. Whatever is accepted must agree with Allegro's own
// listing about which text keys are written.
#include <allegro.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/settings.h"

namespace {

// What the text keys read back as when presence is asked through Allegro's listing,
// which is quadratic but is the reference for the one-pass scan.
std::string reference_text(const char* key, const char* fallback)
{
    if (const char* text = get_config_string(config_section, key, nullptr))
        return text;
    const char** names = nullptr;
    int count = list_config_entries(config_section, &names);
    bool found = false;
    for (int i = 0; i < count && !found; ++i)
        found = names[i] && std::strcmp(names[i], key) == 0;
    free_config_entries(&names);
    return found ? std::string() : std::string(fallback);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (!use_settings_text(text, "fuzz.ini"))
        return 0;
    if (auto loaded = load_settings(); loaded && !check_settings(*loaded).empty())
        std::abort();
    const settings_t settings = read_settings();
    // The listing is quadratic; small inputs keep the reference quick.
    if (size <= 4096) {
        if (settings.bitmap_type != reference_text("bitmap_type", "memory"))
            std::abort();
        const struct {
            const char* key;
            const char* fallback;
            bool value;
        } flags[] = {
            {"windowed", "yes", settings.windowed},
            {"uncap_fps", "no", settings.uncap_fps},
            {"frame_skip", "yes", settings.frame_skip},
            {"safe_pixel_funcs", "yes", settings.safe_pixel_funcs},
        };
        for (const auto& f : flags)
            if (f.value != (reference_text(f.key, f.fallback) == "yes"))
                std::abort();
    }
    return 0;
}
