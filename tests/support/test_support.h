// Helpers shared by the tests: Allegro without a display, files written whole and shell
// commands run for their output.
#pragma once

#include <gtest/gtest.h>

// The separator of the paths the programs put in messages, to be joined with string
// literals: "." PATH_SEP "gfx" PATH_SEP "gfx003.tkx".
#ifdef _WIN32
#define PATH_SEP "\\"
#else
#define PATH_SEP "/"
#endif

#include <cstdint>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

// The size of the huge sparse files the tests make: 4 TiB, or 8 GiB under Wine, which
// refuses to make larger ones.
#ifdef _WIN32
inline constexpr uint64_t huge_file_size = uint64_t{8} << 30;
#else
inline constexpr uint64_t huge_file_size = uint64_t{4} << 40;
#endif

// Starts Allegro once with no display (SYSTEM_NONE) and sets the colour depth
// for memory bitmaps made from now on.
void start_allegro_headless(int depth);

// Writes the bytes as the whole file; throws std::runtime_error when that fails.
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);

// The whole file's bytes as a string; empty when it cannot be read.
std::string file_text(const std::string& path);
// The same as bytes.
std::vector<uint8_t> file_bytes(const std::filesystem::path& path);

// A picture as the tests read one back to compare it: packed 8-bit R,G,B rows, top first.
struct rgb_picture {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb; // w * 3 bytes a row
    // The pixel at (x, y) as 0xRRGGBB; black outside the picture.
    uint32_t at(int x, int y) const;
};

// The box reduction worked out the slow way, in floating point, as every reduction is
// checked against: in reduced n times, each pixel the mean of the pixels of its n x n
// block that lie inside the picture, rounded to nearest, half way up.
rgb_picture box_mean(const rgb_picture& in, int n);

// The names of the entries of a folder, without its path.
std::set<std::string> names_in(const std::string& dir);

// The text in single quotes for the shell, any quote in it escaped.
std::string shell_quoted(const std::string& s);

// A parameterised case's name made of text (an ini line, a message): its letters and
// digits, every other run of bytes one '_', after the case's index so names stay unique.
std::string case_name(size_t index, const std::string& text);

// Runs a command through the shell and gives its standard output; its exit status in
// *status when given, -1 when it did not exit normally.
std::string run_command(const std::string& command, int* status = nullptr);
