#include "app/settings.h"

#include <allegro.h>

#include <cstring>

#include "util/text.h"


namespace {

int read_int(const char* key, int fallback)
{
    return get_config_int(config_section, key, fallback);
}

// Allegro hands back the default for a key written with an empty value, so
// presence is asked separately: "key =" is the empty text, not a missing key.
bool key_present(const char* key)
{
    const char** names = nullptr;
    int count = list_config_entries(config_section, &names);
    bool found = false;
    for (int i = 0; i < count && !found; ++i)
        found = names[i] && std::strcmp(names[i], key) == 0;
    free_config_entries(&names);
    return found;
}

std::string read_text(const char* key, const char* fallback)
{
    if (const char* text = get_config_string(config_section, key, nullptr))
        return text;
    return key_present(key) ? std::string() : std::string(fallback);
}

// Only the exact text "yes" means yes.
bool read_yes_no(const char* key, const char* fallback)
{
    return read_text(key, fallback) == "yes";
}

std::string out_of_range(const char* key, int value, int low, const char* high)
{
    return format_text("Setting %s = %i in %s is out of range: it must be %i %s.", key, value,
                       config_file_name, low, high);
}

} // namespace

settings_t read_settings()
{
    settings_t s;
    s.windowed = read_yes_no("windowed", "yes");
    s.width = read_int("width", 800);
    s.height = read_int("height", 600);
    s.depth = read_int("depth", 0);
    s.idle_fps = read_int("idle_fps", 30);
    s.max_fps = read_int("max_fps", 30);
    s.uncap_fps = read_yes_no("uncap_fps", "no");
    s.frame_skip = read_yes_no("frame_skip", "yes");
    s.scroll_speed = read_int("scroll_speed", 2);
    s.scroll_speed_fast = read_int("scroll_speed_fast", 5);
    s.mouse_scroll_speed = read_int("mouse_scroll_speed", 8);
    s.rest = read_int("rest", 1);
    s.map_view_w = read_int("map_view_w", 800);
    s.map_view_h = read_int("map_view_h", 384);
    s.bitmap_type = read_text("bitmap_type", "memory");
    s.tiles003 = read_int("tiles003", 724);
    s.safe_pixel_funcs = read_yes_no("safe_pixel_funcs", "yes");
    s.threads = read_int("threads", 0);
    s.tile_memory_mb = read_int("tile_memory_mb", 2048);
    return s;
}

std::string check_settings(const settings_t& s)
{
    if (s.max_fps < 1)
        return out_of_range("max_fps", s.max_fps, 1, "or more");
    if (s.idle_fps < 1 || s.idle_fps > s.max_fps)
        return out_of_range("idle_fps", s.idle_fps, 1, format_text("to max_fps (%i)", s.max_fps).c_str());
    if (s.map_view_w < 64)
        return out_of_range("map_view_w", s.map_view_w, 64, "or more");
    if (s.map_view_h < 1)
        return out_of_range("map_view_h", s.map_view_h, 1, "or more");
    if (s.tiles003 < 1)
        return out_of_range("tiles003", s.tiles003, 1, "or more");
    if (s.threads < 0 || s.threads > 1024)
        return out_of_range("threads", s.threads, 0, "to 1024");
    if (s.tile_memory_mb < 1)
        return out_of_range("tile_memory_mb", s.tile_memory_mb, 1, "or more");
    return std::string();
}

bitmap_factory_fn bitmap_factory_for(const std::string& type)
{
    if (type == "video")
        return create_video_bitmap;
    if (type == "memory")
        return create_bitmap;
    if (type == "system")
        return create_system_bitmap;
    return nullptr;
}

util::result<settings_t> load_settings()
{
    settings_t s = read_settings();
    std::string range_error = check_settings(s);
    if (!range_error.empty())
        return util::error{range_error, {}};
    if (!bitmap_factory_for(s.bitmap_type))
        return util::error{"Invalid bitmap type specified", {}};
    return s;
}

bool select_depth_palette(const settings_t& s, RGB* palette)
{
    if (s.depth != 8)
        return false;
    generate_332_palette(palette);
    // The generated entry 0 is not black, and clearing a bitmap fills it with entry 0.
    palette[0].r = palette[0].g = palette[0].b = 0;
    set_palette(palette);
    return true;
}

tile_set_options tile_options_for(const settings_t& s, int depth, bitmap_factory_fn factory)
{
    tile_set_options o;
    o.depth = depth;
    // An 8-bit screen uses colour 0 itself as the mask, so black is already transparent.
    o.key = s.depth != 8;
    o.safe_pixel_funcs = s.safe_pixel_funcs;
    o.factory = factory;
    o.memory_budget = static_cast<uint64_t>(s.tile_memory_mb) << 20;
    return o;
}
