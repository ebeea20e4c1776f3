// app/common/: what the programs share; here, the settings from "tarnmap.ini", read once at start-up.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <variant>

#include "gfx/colour.h"
#include "gfx/tile_set.h"
#include "util/ini_text.h"
#include "util/result.h"

// How a key's text becomes its value.
enum class setting_kind {
    yes_no,         // on only for the exact text "yes"
    text,           // as written; "key =" is the empty text, not a missing key
    allegro_number, // as Allegro's get_config_int reads it: octal, hex, trailing text, the low 32 bits
    decimal_number, // a key no older viewer read: a plain decimal number, checked as written
};

// The values a key accepts; a key with none of them takes any value of its kind. A number
// lies in low to high, where high_key names the key whose value is the upper bound when it
// is set; one_of lists the values taken, ", "-separated, and refusal replaces the message.
struct setting_accepts {
    long long low = INT_MIN;
    long long high = INT_MAX;
    const char* high_key = nullptr;
    const char* one_of = nullptr;
    const char* refusal = nullptr;
};

// Sizes beyond this are no window, view or picture Allegro can make.
inline constexpr int setting_max_side = 16384;
inline constexpr int setting_max_speed = 100000;

// Every key of section "tarnmap", once, in the order the checks take them: its type, name,
// how it is read, its default as the file would write it, and what it accepts. The settings
// structure, the reader, the checks and the tests all come from this list.
#define TARNMAP_SETTINGS(KEY)                                                              \
    /* Threads that build pictures; 0: every core. */                                      \
    KEY(int, threads, decimal_number, "0", .low = 0, .high = 1024)                         \
    /* The budget of the tile pictures held. */                                            \
    KEY(int, tile_memory_mb, decimal_number, "2048", .low = 1, .high = INT_MAX)            \
    /* The map view's blocks kept for later frames, counted in bytes in 64 bits. */        \
    KEY(int, view_cache_mb, decimal_number, "96", .low = 1, .high = 1048576)               \
    KEY(int, width, allegro_number, "800", .low = 1, .high = setting_max_side)             \
    KEY(int, height, allegro_number, "600", .low = 1, .high = setting_max_side)            \
    KEY(int, max_fps, allegro_number, "30", .low = 1, .high = 1000)                        \
    KEY(int, depth, allegro_number, "0", .one_of = "0, 8, 15, 16, 24, 32")                 \
    KEY(int, idle_fps, allegro_number, "30", .low = 1, .high_key = "max_fps")              \
    KEY(int, scroll_speed, allegro_number, "2", .low = 0, .high = setting_max_speed)       \
    KEY(int, scroll_speed_fast, allegro_number, "5", .low = 0, .high = setting_max_speed)  \
    KEY(int, mouse_scroll_speed, allegro_number, "8", .low = 0, .high = setting_max_speed) \
    KEY(int, map_view_w, allegro_number, "800", .low = 64, .high = setting_max_side)       \
    KEY(int, map_view_h, allegro_number, "384", .low = 1, .high = setting_max_side)        \
    KEY(int, tiles003, allegro_number, "724", .low = 1, .high = 65535)                     \
    /* Milliseconds slept per loop, none at 0 or below; a second per loop is no viewer. */ \
    KEY(int, rest, allegro_number, "1", .high = 1000)                                      \
    KEY(std::string, bitmap_type, text, "memory", .one_of = "video, memory, system",       \
        .refusal = "Invalid bitmap type specified")                                        \
    KEY(bool, windowed, yes_no, "yes")                                                     \
    KEY(bool, uncap_fps, yes_no, "no")                                                     \
    KEY(bool, frame_skip, yes_no, "yes")                                                   \
    KEY(bool, safe_pixel_funcs, yes_no, "yes")                                             \
    /* The maps opened and drawn get thumbnails in the desktop's cache. */                 \
    KEY(bool, thumbnails, yes_no, "yes")

struct settings_t {
#define TARNMAP_SETTING_MEMBER(type, name, ...) type name;
    TARNMAP_SETTINGS(TARNMAP_SETTING_MEMBER)
#undef TARNMAP_SETTING_MEMBER
    // The text of each number key the file gives a value, as written: messages show it,
    // and check_settings takes the decimal keys from it.
    std::map<std::string, std::string> written;

    // Every key at its default.
    settings_t();
};

// One key of the list: where its value is kept in settings_t.
struct setting_row {
    const char* key;
    setting_kind kind;
    std::variant<bool settings_t::*, int settings_t::*, std::string settings_t::*> field;
    const char* fallback;
    setting_accepts accepts;
};

// The rows of TARNMAP_SETTINGS, in its order.
std::span<const setting_row> settings_table();

// A key's value in s as the file would write it ("yes", "800", "memory").
std::string setting_text(const settings_t& s, const setting_row& row);

inline constexpr const char* config_file_name = "tarnmap.ini";
inline constexpr const char* config_section = "tarnmap";

// Largest settings file accepted; a settings file is a few hundred bytes of text.
inline constexpr uint64_t settings_file_max_size = 64 * 1024;
// Longest line accepted, in bytes without its line end.
inline constexpr size_t settings_max_line = 255;

// Reads the settings file at path without blocking (a FIFO or a device is refused),
// checks it is UTF-8 text of at most settings_file_max_size bytes in lines of at most
// settings_max_line bytes (a leading byte order mark skipped), and splits it with
// Allegro's rules (util/ini_text.h); a missing file is an empty one. The error names the
// file, then why.
util::result<util::ini_text> settings_file_text(const char* path);

// The same for text already in memory, named name in the messages.
util::result<util::ini_text> settings_text(const std::string& text, const char* name);

// settings_file_text, then load_settings: how every program takes its settings, so that
// every program reads a file the same way.
util::result<settings_t> load_settings_file(const char* path = config_file_name);

// Reads every key of the list from the text; a missing key keeps the default.
settings_t read_settings(const util::ini_text& ini);

// Nothing when the values are usable; else the message naming the key, the value as
// written and what the key accepts (other values would divide by zero or draw nothing).
// The decimal keys must be plain decimal numbers.
util::result<void> check_settings(const settings_t& s);

// Whether type is exactly "video", "memory" or "system", the kinds of screen bitmap.
bool valid_bitmap_type(const std::string& type);

// The start-up every program shares: read_settings, then check_settings; the message to
// refuse the start with when a value is not usable.
util::result<settings_t> load_settings(const util::ini_text& ini);

// The keys that shape the window: they take effect only when the window is made.
inline constexpr const char* window_keys[] = {"windowed", "width", "height", "depth"};

// s with the values of window_keys (and their text as written) taken from window.
settings_t with_window_of(settings_t s, const settings_t& window);

// When the depth setting is 8: the 3-3-2 palette, entry 0 black; else null. Shared so the
// viewer's pictures and the renderer's cannot differ.
std::shared_ptr<const gfx::palette> depth_palette(const settings_t& s);

// The options of the tile set every program draws with, in that pixel format.
tile_set_options tile_options_for(const settings_t& s, const gfx::pixel_format& format);
