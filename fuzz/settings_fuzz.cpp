// Any bytes as tarnmap.ini: checked, read by our own reader and range-checked, never
// hanging or reading outside them. Whatever is accepted must read as Allegro's own
// configuration reader reads it, which stays here as the reference: every integer key the
// older viewer read, every text and yes/no key, and the two newer keys wherever they hold
// a number both readers take.
#include <allegro.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/common/settings.h"
#include "util/ini_text.h"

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

void check(bool same)
{
    if (!same)
        std::abort();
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
    if (auto loaded = load_settings(); loaded && !check_settings(*loaded))
        std::abort();
    const settings_t settings = read_settings();

    // Allegro reads the text as ours does once a byte order mark is skipped; it would take
    // the mark for part of the first line.
    const std::string after_mark(util::without_bom(text));
    set_config_data(after_mark.data(), static_cast<int>(after_mark.size()));

    const struct {
        const char* key;
        int fallback;
        int value;
    } numbers[] = {
        {"width", 800, settings.width},
        {"height", 600, settings.height},
        {"depth", 0, settings.depth},
        {"idle_fps", 30, settings.idle_fps},
        {"max_fps", 30, settings.max_fps},
        {"scroll_speed", 2, settings.scroll_speed},
        {"scroll_speed_fast", 5, settings.scroll_speed_fast},
        {"mouse_scroll_speed", 8, settings.mouse_scroll_speed},
        {"rest", 1, settings.rest},
        {"map_view_w", 800, settings.map_view_w},
        {"map_view_h", 384, settings.map_view_h},
        {"tiles003", 724, settings.tiles003},
    };
    for (const auto& n : numbers) {
        check(n.value == get_config_int(config_section, n.key, n.fallback));
        // The text shown in a message is the one Allegro hands back.
        const char* written = get_config_string(config_section, n.key, nullptr);
        auto it = settings.written.find(n.key);
        check(written ? it != settings.written.end() && it->second == written : it == settings.written.end());
    }
    // A plain decimal number means the same to both readers.
    const struct {
        const char* key;
        int fallback;
        int value;
    } strict[] = {{"threads", 0, settings.threads}, {"tile_memory_mb", 2048, settings.tile_memory_mb}};
    for (const auto& n : strict) {
        auto it = settings.written.find(n.key);
        if (it == settings.written.end()) {
            check(n.value == n.fallback && n.value == get_config_int(config_section, n.key, n.fallback));
            continue;
        }
        std::optional<long long> v = util::plain_decimal(it->second);
        if (v && *v >= -2147483647 - 1 && *v <= 2147483647)
            check(n.value == get_config_int(config_section, n.key, n.fallback));
    }

    // The listing is quadratic; small inputs keep the reference quick.
    if (size <= 4096) {
        check(settings.bitmap_type == reference_text("bitmap_type", "memory"));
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
            check(f.value == (reference_text(f.key, f.fallback) == "yes"));
    }
    return 0;
}
