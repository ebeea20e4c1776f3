#include "app/settings.h"

#include <climits>
#include <cstring>
#include <optional>
#include <vector>

#include "util/file_bytes.h"
#include "util/ini_text.h"
#include "util/text.h"


namespace {

// The settings text last taken by use_settings_text, split by Allegro's rules.
std::optional<util::ini_text> current;

std::optional<std::string> written_value(const char* key)
{
    if (!current)
        return std::nullopt;
    return current->value(config_section, key);
}

// An integer key as Allegro's get_config_int reads it, the value kept as written.
int read_int(settings_t& s, const char* key, int fallback)
{
    std::optional<std::string> text = written_value(key);
    if (!text || text->empty())
        return fallback;
    s.written[key] = *text;
    return util::allegro_integer(*text);
}

// A key that no older viewer read: a plain decimal number only. Anything else keeps the
// default here and is refused by check_settings, which sees the text.
int read_strict_int(settings_t& s, const char* key, int fallback)
{
    std::optional<std::string> text = written_value(key);
    if (!text || text->empty())
        return fallback;
    s.written[key] = *text;
    std::optional<long long> v = util::plain_decimal(*text);
    return v && *v >= INT_MIN && *v <= INT_MAX ? static_cast<int>(*v) : fallback;
}

// Allegro hands back the default for a key written with an empty value, so "key =" is
// the empty text, not a missing key.
std::string read_text(const char* key, const char* fallback)
{
    std::optional<std::string> text = written_value(key);
    return text ? *text : std::string(fallback);
}

// Only the exact text "yes" means yes.
bool read_yes_no(const char* key, const char* fallback)
{
    return read_text(key, fallback) == "yes";
}

// The value as the file has it, or the number when the settings were not read from a file.
std::string shown(const settings_t& s, const char* key, long long value)
{
    auto it = s.written.find(key);
    return it != s.written.end() ? it->second : std::to_string(value);
}

util::error out_of_range(const settings_t& s, const char* key, int value, int low, const char* high)
{
    return util::error{format_text("Setting %s = %s in %s is out of range: it must be %i %s.", key,
                                   shown(s, key, value).c_str(), config_file_name, low, high),
                       {}};
}

} // namespace

util::result<void> use_settings_text(const std::string& whole, const char* name)
{
    // A byte order mark would otherwise join the first line and hide its section.
    const std::string text(util::without_bom(whole));
    const std::string what = format_text("Cannot read settings file %s", name);
    if (text.size() > settings_file_max_size)
        return util::error{what, format_text("it is too big: %zu bytes, at most %llu are read", text.size(),
                                             static_cast<unsigned long long>(settings_file_max_size))};
    size_t bad = util::first_invalid_utf8(text);
    if (bad != std::string::npos)
        return util::error{what, format_text("it is not UTF-8 text: byte 0x%02X at offset %zu",
                                             static_cast<unsigned char>(text[bad]), bad)};
    // A settings line is short. The limit is the one the viewer has always had, from when
    // Allegro read the file (its line buffer overflowed past 255 bytes), so every file
    // taken is also one Allegro reads safely, as the fuzz target's comparison needs.
    size_t line_start = 0;
    for (int line = 1; line_start <= text.size(); ++line) {
        size_t eol = text.find_first_of("\r\n", line_start);
        size_t end = eol == std::string::npos ? text.size() : eol;
        if (end - line_start > settings_max_line)
            return util::error{what, format_text("line %i is %zu bytes long; lines of at most %zu bytes are read",
                                                 line, end - line_start, settings_max_line)};
        if (eol == std::string::npos)
            break;
        // CR LF and LF CR end one line, as Allegro reads them.
        line_start = eol + 1;
        if (line_start < text.size() && (text[line_start] == '\r' || text[line_start] == '\n') &&
            text[line_start] != text[eol])
            ++line_start;
    }
    current.emplace(text);
    return {};
}

util::result<void> use_settings_file(const char* path)
{
    util::result<std::vector<uint8_t>> bytes = read_regular_file(path, settings_file_max_size);
    if (bytes)
        return use_settings_text(std::string(bytes->begin(), bytes->end()), path);
    const util::error& e = bytes.err();
    switch (read_failure(e)) {
    case file_read_failure::missing:
        return use_settings_text(std::string(), path);
    case file_read_failure::too_big:
        return util::error{format_text("Cannot read settings file %s", path),
                           format_text("it is too big: at most %llu bytes are read",
                                       static_cast<unsigned long long>(settings_file_max_size))};
    default:
        return util::error{format_text("Cannot read settings file %s", path), e.why, e.kind};
    }
}

settings_t read_settings()
{
    settings_t s;
    s.windowed = read_yes_no("windowed", "yes");
    s.width = read_int(s, "width", 800);
    s.height = read_int(s, "height", 600);
    s.depth = read_int(s, "depth", 0);
    s.idle_fps = read_int(s, "idle_fps", 30);
    s.max_fps = read_int(s, "max_fps", 30);
    s.uncap_fps = read_yes_no("uncap_fps", "no");
    s.frame_skip = read_yes_no("frame_skip", "yes");
    s.scroll_speed = read_int(s, "scroll_speed", 2);
    s.scroll_speed_fast = read_int(s, "scroll_speed_fast", 5);
    s.mouse_scroll_speed = read_int(s, "mouse_scroll_speed", 8);
    s.rest = read_int(s, "rest", 1);
    s.map_view_w = read_int(s, "map_view_w", 800);
    s.map_view_h = read_int(s, "map_view_h", 384);
    s.bitmap_type = read_text("bitmap_type", "memory");
    s.tiles003 = read_int(s, "tiles003", 724);
    s.safe_pixel_funcs = read_yes_no("safe_pixel_funcs", "yes");
    s.threads = read_strict_int(s, "threads", 0);
    s.tile_memory_mb = read_strict_int(s, "tile_memory_mb", 2048);
    s.view_cache_mb = read_strict_int(s, "view_cache_mb", 96);
    return s;
}

util::result<void> check_settings(const settings_t& s)
{
    // Sizes beyond this are no window, view or picture Allegro can make.
    constexpr int max_side = 16384;
    constexpr int max_speed = 100000;
    struct span_check {
        const char* key;
        int value, low, high;
    };
    // The keys no older viewer read take plain decimal numbers in range only: the text as
    // written is checked, since a number beyond 32 bits has no int to hold it.
    const span_check strict[] = {
        {"threads", s.threads, 0, 1024},
        {"tile_memory_mb", s.tile_memory_mb, 1, INT_MAX},
        // Blocks of the map view, kept in bytes counted in 64 bits.
        {"view_cache_mb", s.view_cache_mb, 1, 1048576},
    };
    for (const span_check& c : strict) {
        auto it = s.written.find(c.key);
        if (it == s.written.end())
            continue;
        std::optional<long long> v = util::plain_decimal(it->second);
        if (!v)
            return util::error{format_text("Setting %s = %s in %s is not a plain decimal number: it must be %i to %i.",
                                           c.key, it->second.c_str(), config_file_name, c.low, c.high),
                               {}};
        if (*v < c.low || *v > c.high)
            return util::error{format_text("Setting %s = %s in %s is out of range: it must be %i to %i.", c.key,
                                           it->second.c_str(), config_file_name, c.low, c.high),
                               {}};
    }
    const span_check spans[] = {
        {"width", s.width, 1, max_side},
        {"height", s.height, 1, max_side},
        {"max_fps", s.max_fps, 1, 1000},
    };
    for (const span_check& c : spans)
        if (c.value < c.low || c.value > c.high)
            return out_of_range(s, c.key, c.value, c.low, format_text("to %i", c.high).c_str());
    if (s.depth != 0 && s.depth != 8 && s.depth != 15 && s.depth != 16 && s.depth != 24 && s.depth != 32)
        return util::error{
            format_text("Setting depth = %s in %s is out of range: it must be one of 0, 8, 15, 16, 24, 32.",
                        shown(s, "depth", s.depth).c_str(), config_file_name),
            {}};
    if (s.idle_fps < 1 || s.idle_fps > s.max_fps)
        return out_of_range(s, "idle_fps", s.idle_fps, 1, format_text("to max_fps (%i)", s.max_fps).c_str());
    const span_check rest_of_them[] = {
        {"scroll_speed", s.scroll_speed, 0, max_speed},
        {"scroll_speed_fast", s.scroll_speed_fast, 0, max_speed},
        {"mouse_scroll_speed", s.mouse_scroll_speed, 0, max_speed},
        {"map_view_w", s.map_view_w, 64, max_side},
        {"map_view_h", s.map_view_h, 1, max_side},
        {"tiles003", s.tiles003, 1, 65535},
        {"threads", s.threads, 0, 1024},
    };
    for (const span_check& c : rest_of_them)
        if (c.value < c.low || c.value > c.high)
            return out_of_range(s, c.key, c.value, c.low, format_text("to %i", c.high).c_str());
    // Milliseconds slept per loop, none at 0 or below; a second per loop is no viewer.
    if (s.rest > 1000)
        return util::error{format_text("Setting rest = %s in %s is out of range: it must be 1000 or less.",
                                       shown(s, "rest", s.rest).c_str(), config_file_name),
                           {}};
    if (s.tile_memory_mb < 1)
        return out_of_range(s, "tile_memory_mb", s.tile_memory_mb, 1, format_text("to %i", INT_MAX).c_str());
    return {};
}

bool valid_bitmap_type(const std::string& type)
{
    return type == "video" || type == "memory" || type == "system";
}

util::result<settings_t> load_settings()
{
    settings_t s = read_settings();
    if (util::result<void> checked = check_settings(s); !checked)
        return checked.err();
    if (!valid_bitmap_type(s.bitmap_type))
        return util::error{"Invalid bitmap type specified", {}};
    return s;
}

util::result<settings_t> load_settings_file(const char* path)
{
    if (auto file = use_settings_file(path); !file)
        return file.err();
    return load_settings();
}

settings_t with_window_of(settings_t s, const settings_t& window)
{
    s.windowed = window.windowed;
    s.width = window.width;
    s.height = window.height;
    s.depth = window.depth;
    for (const char* key : window_keys) {
        s.written.erase(key);
        if (auto it = window.written.find(key); it != window.written.end())
            s.written.insert(*it);
    }
    return s;
}

std::shared_ptr<const gfx::palette> depth_palette(const settings_t& s)
{
    if (s.depth != 8)
        return nullptr;
    return std::make_shared<const gfx::palette>(gfx::palette_332());
}

tile_set_options tile_options_for(const settings_t& s, const gfx::pixel_format& format)
{
    tile_set_options o;
    o.format = format;
    // An 8-bit picture uses index 0 itself as the mask, so black is already transparent.
    o.key = s.depth != 8;
    o.memory_budget = static_cast<uint64_t>(s.tile_memory_mb) << 20;
    return o;
}
