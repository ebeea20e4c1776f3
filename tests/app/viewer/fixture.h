// What the viewer and renderer tests run against: map files, graphics libraries,
// child processes and pictures read back as RGB.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "gfx/image.h"
#include "tests/support/test_support.h"  // write_file, run_command, shell_quoted

// One tile placed on a layer: cell (x, y), tile id.
struct placed_tile {
    int layer, x, y, id;
};

// Bytes of a map file with these cells and layers; every other count is zero.
std::vector<uint8_t> map_bytes(int max_x, int max_y, int fill_tile, const std::vector<placed_tile>& tiles);

void write_text(const std::string& path, const std::string& text);
bool file_exists(const std::string& path);

// Links gfx003.tkx .. gfx007.tkx into dir (created) once per process and gives dir;
// library 3 holds tiles 1 .. 723 so the default sheet finds all of them.
const std::string& tile_libraries();

// Replaces dir/gfx by a folder of links to libraries 3 to 6 only, for the missing-library failure.
void link_libraries_without_7(const std::string& dir);

// Tile ids the libraries hold besides the sheet filler of library 3.
inline constexpr int fill_id = 1;     // library 3: a green diamond
inline constexpr int ground_id = 2;   // library 3: a yellow box with a black cross
inline constexpr int sheet_tiles = 724;

// Any picture file ImageMagick reads (BMP, PPM...), as RGB.
rgb_picture load_picture(const std::string& path);

// Pixels that differ between a w x h window of a at (ax, ay) and of b at (bx, by),
// leaving out the rectangle skip (in window coordinates) when it is not empty.
long count_differences(const rgb_picture& a, int ax, int ay, const rgb_picture& b, int bx, int by, int w, int h,
                       gfx::rect skip = {});

// Whether the two windows are equal: count_differences == 0, stopping at the first difference.
bool same_window(const rgb_picture& a, int ax, int ay, const rgb_picture& b, int bx, int by, int w, int h,
                 gfx::rect skip = {});

// The line of Allegro's default font written white on black at (x, y) of img, read back
// cell by cell; reading stops at the first 8 x 8 cell that is no printable character,
// after at most max_chars, and trailing blanks are dropped.
std::string read_font_text(const rgb_picture& img, int x, int y, int max_chars);

// A child process in a folder, with extra environment; its output goes to files in that folder.
struct child {
    pid_t pid = -1;
    std::string out_path, err_path;
};
child spawn(const std::string& dir, const std::vector<std::string>& argv, const std::map<std::string, std::string>& env);
// Waits for the child up to the deadline; its exit status, or -1 (killed) on time-out;
// -2 when the child was already waited for.
int wait_exit(child& c, double seconds);
// Whether the child is still running; never stops it.
bool still_running(child& c);

// Paths of the programs under test, from the build.
std::string viewer_program();
std::string render_program();

// The programs free all they made before they end, so sanitized children look for leaks
// unless the caller's ASAN_OPTIONS say otherwise.
std::string sanitizer_options();

// A renderer run in dir: exit status, standard error in *err.
int render(const std::string& dir, const std::vector<std::string>& args, std::string* err = nullptr);
