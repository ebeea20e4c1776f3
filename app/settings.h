// Settings from "tarnmap.ini", read once at start-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "gfx/colour.h"
#include "gfx/tile_set.h"
#include "util/result.h"

// Every key of section "tarnmap", with its default.
struct settings_t {
    bool windowed = true;
    int width = 800;
    int height = 600;
    int depth = 0;
    int idle_fps = 30;
    int max_fps = 30;
    bool uncap_fps = false;
    bool frame_skip = true;
    int scroll_speed = 2;
    int scroll_speed_fast = 5;
    int mouse_scroll_speed = 8;
    int rest = 1;
    int map_view_w = 800;
    int map_view_h = 384;
    std::string bitmap_type = "memory";
    int tiles003 = 724;
    bool safe_pixel_funcs = true;
    int threads = 0;           // threads that build pictures; 0: every core
    int tile_memory_mb = 2048;  // budget of the tile pictures held
    int view_cache_mb = 96;     // budget of the map view's blocks kept for later frames
    // The text of each integer key the file gives a value, as written: messages show it,
    // and check_settings takes threads and tile_memory_mb from it.
    std::map<std::string, std::string> written;
};

inline constexpr const char* config_file_name = "tarnmap.ini";
inline constexpr const char* config_section = "tarnmap";

// Largest settings file accepted; a settings file is a few hundred bytes of text.
inline constexpr uint64_t settings_file_max_size = 64 * 1024;
// Longest line accepted, in bytes without its line end.
inline constexpr size_t settings_max_line = 255;

// Reads the settings file at path without blocking (a FIFO or a device is refused),
// checks it is UTF-8 text of at most settings_file_max_size bytes in lines of at most
// settings_max_line bytes (a leading byte order mark skipped), and takes it as the
// settings read_settings reads, with Allegro's rules (util/ini_text.h); a missing file
// is an empty one. The error names the file, then why.
util::result<void> use_settings_file(const char* path);

// The same for text already in memory, named name in the messages.
util::result<void> use_settings_text(const std::string& text, const char* name);

// use_settings_file, then load_settings: how every program takes its settings, so that every
// program reads a file the same way.
util::result<settings_t> load_settings_file(const char* path = config_file_name);

// Reads every key, in the order of the table, from the configuration that
// use_settings_file or use_settings_text selected; a missing key keeps the default.
settings_t read_settings();

// Nothing when the values are usable; else the message naming the key, the value as
// written and the accepted range (these values would divide by zero or draw nothing).
// threads and tile_memory_mb must be plain decimal numbers.
util::result<void> check_settings(const settings_t& s);

// Whether type is exactly "video", "memory" or "system", the kinds of screen bitmap.
bool valid_bitmap_type(const std::string& type);

// The start-up both programs share: read_settings, then check_settings and the bitmap
// type; the message to refuse the start with when any fails.
util::result<settings_t> load_settings();

// The keys that shape the window (windowed, width, height, depth): they take effect
// only when the window is made.
inline constexpr const char* window_keys[] = {"windowed", "width", "height", "depth"};

// s with the values of window_keys (and their text as written) taken from window.
settings_t with_window_of(settings_t s, const settings_t& window);

// When the depth setting is 8: the 3-3-2 palette, entry 0 black; else null. Shared so the
// viewer's pictures and the renderer's cannot differ.
std::shared_ptr<const gfx::palette> depth_palette(const settings_t& s);

// The options of the tile set every program draws with, in that pixel format.
tile_set_options tile_options_for(const settings_t& s, const gfx::pixel_format& format);
