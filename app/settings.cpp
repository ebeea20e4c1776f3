#include "app/settings.h"

#include <allegro.h>

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "util/file_bytes.h"
#include "util/text.h"


namespace {

int read_int(const char* key, int fallback)
{
    return get_config_int(config_section, key, fallback);
}

// The names written in section [tarnmap] of the text last handed to Allegro. Allegro's
// own listing compares every name with every earlier one (40,000 keys took 46 s), so
// the names are collected here in one pass over the same text.
std::unordered_set<std::string> present_keys;

// Offset of the first byte that does not belong to a well-formed UTF-8 sequence (no
// overlong forms, no surrogates, nothing above U+10FFFF), or npos. Allegro's reader
// loops forever on a lead byte such as 0xFD, whose sequence it decodes to a value
// beyond 2^30.
size_t first_invalid_utf8(const std::string& text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned c = p[i];
        size_t length = 0;
        unsigned low = 0x80, high = 0xBF; // the allowed range of the second byte
        if (c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0)
                low = 0xA0;
            else if (c == 0xED)
                high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F;
        } else {
            return i;
        }
        if (n - i < length || p[i + 1] < low || p[i + 1] > high)
            return i;
        for (size_t k = 2; k < length; ++k)
            if (p[i + k] < 0x80 || p[i + k] > 0xBF)
                return i;
        i += length;
    }
    return std::string::npos;
}

// The code points of well-formed UTF-8.
std::vector<int> code_points(const std::string& text, size_t begin, size_t end)
{
    std::vector<int> out;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = begin; i < end;) {
        unsigned c = p[i];
        int length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        int value = length == 1 ? c : length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
        for (int k = 1; k < length; ++k)
            value = value << 6 | (p[i + k] & 0x3F);
        out.push_back(value);
        i += length;
    }
    return out;
}

std::string utf8_of(const std::vector<int>& points, size_t begin, size_t end)
{
    std::string out;
    for (size_t i = begin; i < end; ++i) {
        unsigned c = static_cast<unsigned>(points[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The entry names of section [tarnmap], split into lines and names by the rules of
// Allegro's reader: a line ends at CR, LF, CR LF or LF CR, and stops at a NUL; its name
// is the first run of characters after leading space that holds no space, '=' or '#';
// a name in brackets starts a section, compared without case.
std::unordered_set<std::string> names_in_section(const std::string& text)
{
    std::unordered_set<std::string> names;
    const std::string section = std::string("[") + config_section + "]";
    bool inside = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find_first_of("\r\n", pos);
        size_t line_end = eol == std::string::npos ? text.size() : eol;
        size_t next = line_end;
        if (eol != std::string::npos) {
            ++next;
            if (next < text.size() && (text[next] == '\r' || text[next] == '\n') && text[next] != text[eol])
                ++next;
        }
        line_end = static_cast<size_t>(std::find(text.begin() + pos, text.begin() + line_end, '\0') - text.begin());
        const std::vector<int> line = code_points(text, pos, line_end);
        pos = next;

        size_t i = 0;
        while (i < line.size() && uisspace(line[i]))
            ++i;
        size_t start = i;
        while (i < line.size() && !uisspace(line[i]) && line[i] != '=' && line[i] != '#')
            ++i;
        if (i == start)
            continue;
        if (line[start] == '[' && line[i - 1] == ']') {
            inside = i - start == section.size();
            for (size_t k = 0; inside && k < section.size(); ++k)
                inside = utolower(line[start + k]) == section[k];
            continue;
        }
        if (inside)
            names.insert(utf8_of(line, start, i));
    }
    return names;
}

// Allegro hands back the default for a key written with an empty value, so
// presence is asked separately: "key =" is the empty text, not a missing key.
bool key_present(const char* key)
{
    return present_keys.count(key) != 0;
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

util::result<void> use_settings_text(const std::string& text, const char* name)
{
    const std::string what = format_text("Cannot read settings file %s", name);
    if (text.size() > settings_file_max_size)
        return util::error{what, format_text("it is too big: %zu bytes, at most %llu are read", text.size(),
                                             static_cast<unsigned long long>(settings_file_max_size))};
    size_t bad = first_invalid_utf8(text);
    if (bad != std::string::npos)
        return util::error{what, format_text("it is not UTF-8 text: byte 0x%02X at offset %zu",
                                             static_cast<unsigned char>(text[bad]), bad)};
    // Allegro's reader grows its line buffer one character too late, so a character of
    // several bytes near the end of 256 bytes is written past it; and it strips trailing
    // spaces in quadratic time (ten seconds for one line of 64 KB). Short lines are safe.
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
    present_keys = names_in_section(text);
    set_config_data(text.data(), static_cast<int>(text.size()));
    return {};
}

util::result<void> use_settings_file(const char* path)
{
    std::vector<uint8_t> bytes;
    std::string why;
    switch (read_regular_file(path, settings_file_max_size, bytes, &why)) {
    case file_read_status::ok:
        return use_settings_text(std::string(bytes.begin(), bytes.end()), path);
    case file_read_status::missing:
        return use_settings_text(std::string(), path);
    case file_read_status::too_big:
        return util::error{format_text("Cannot read settings file %s", path),
                           format_text("it is too big: at most %llu bytes are read",
                                       static_cast<unsigned long long>(settings_file_max_size))};
    default:
        return util::error{format_text("Cannot read settings file %s", path), why};
    }
}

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
    s.view_cache_mb = read_int("view_cache_mb", 96);
    return s;
}

std::string check_settings(const settings_t& s)
{
    // Sizes beyond this are no window, view or picture Allegro can make.
    constexpr int max_side = 16384;
    constexpr int max_speed = 100000;
    struct span_check {
        const char* key;
        int value, low, high;
    };
    const span_check spans[] = {
        {"width", s.width, 1, max_side},
        {"height", s.height, 1, max_side},
        {"max_fps", s.max_fps, 1, 1000},
    };
    for (const span_check& c : spans)
        if (c.value < c.low || c.value > c.high)
            return out_of_range(c.key, c.value, c.low, format_text("to %i", c.high).c_str());
    if (s.depth != 0 && s.depth != 8 && s.depth != 15 && s.depth != 16 && s.depth != 24 && s.depth != 32)
        return format_text("Setting depth = %i in %s is out of range: it must be one of 0, 8, 15, 16, 24, 32.",
                           s.depth, config_file_name);
    if (s.idle_fps < 1 || s.idle_fps > s.max_fps)
        return out_of_range("idle_fps", s.idle_fps, 1, format_text("to max_fps (%i)", s.max_fps).c_str());
    const span_check rest_of_them[] = {
        {"scroll_speed", s.scroll_speed, 0, max_speed},
        {"scroll_speed_fast", s.scroll_speed_fast, 0, max_speed},
        {"mouse_scroll_speed", s.mouse_scroll_speed, 0, max_speed},
        {"map_view_w", s.map_view_w, 64, max_side},
        {"map_view_h", s.map_view_h, 1, max_side},
        {"tiles003", s.tiles003, 1, 65535},
        {"threads", s.threads, 0, 1024},
        // Blocks of the map view, kept in bytes counted in 64 bits.
        {"view_cache_mb", s.view_cache_mb, 1, 1048576},
    };
    for (const span_check& c : rest_of_them)
        if (c.value < c.low || c.value > c.high)
            return out_of_range(c.key, c.value, c.low, format_text("to %i", c.high).c_str());
    // Milliseconds slept per loop, none at 0 or below; a second per loop is no viewer.
    if (s.rest > 1000)
        return format_text("Setting rest = %i in %s is out of range: it must be 1000 or less.", s.rest,
                           config_file_name);
    if (s.tile_memory_mb < 1)
        return out_of_range("tile_memory_mb", s.tile_memory_mb, 1, "or more");
    return std::string();
}

bool valid_bitmap_type(const std::string& type)
{
    return type == "video" || type == "memory" || type == "system";
}

util::result<settings_t> load_settings()
{
    settings_t s = read_settings();
    std::string range_error = check_settings(s);
    if (!range_error.empty())
        return util::error{range_error, {}};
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
