// Settings from "tarnmap.ini" and the bitmap factory chosen from them: process-wide, set once at start-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct BITMAP;
struct RGB;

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
};

inline constexpr const char* config_file_name = "tarnmap.ini";
inline constexpr const char* config_section = "tarnmap";

extern settings_t settings;

// Largest settings file accepted; a settings file is a few hundred bytes of text.
inline constexpr uint64_t settings_file_max_size = 64 * 1024;
// Longest line accepted, in bytes without its line end.
inline constexpr size_t settings_max_line = 255;

// Reads the settings file at path without blocking (a FIFO or a device is refused),
// checks it is UTF-8 text of at most settings_file_max_size bytes in lines of at most
// settings_max_line bytes, and hands it to
// Allegro's configuration; a missing file is an empty one. Call after Allegro is
// installed. Empty when all went well; else the message naming the file.
std::string use_settings_file(const char* path);

// The same for text already in memory, named name in the messages.
std::string use_settings_text(const std::string& text, const char* name);

// Reads every key, in the order of the table, from the configuration that
// use_settings_file or use_settings_text selected; a missing key keeps the default.
void read_settings();

// Empty when the values are usable; else the message naming the key, the
// value and the accepted range (these values would divide by zero or draw nothing).
std::string check_settings(const settings_t& s);

using bitmap_factory_fn = BITMAP* (*)(int width, int height);

// Makes every off-screen bitmap; create_bitmap until start-up chooses.
extern bitmap_factory_fn bitmap_factory;

// Sets bitmap_factory for exactly "video", "memory" or "system"; false otherwise.
bool choose_bitmap_factory(const std::string& type);

// The start-up both programs share: read_settings, check_settings, then
// choose_bitmap_factory. Empty when all went well; else the message to refuse the start with.
std::string load_settings();

// When the depth setting is 8: fills palette with the 3-3-2 palette, entry 0 black, and
// selects it; true then. Shared so the viewer's pictures and the renderer's cannot differ.
bool select_depth_palette(RGB* palette);
