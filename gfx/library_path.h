// Where graphics library files are found: their names, and names copied with another case.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// "gfx003": the name of library n's file without folder or extension, also the name of its
// tileset in Tiled; "gfx" + "%03i" cut to three characters ("gfx123" for 1234).
std::string library_file_name(int32_t n);

// The path of library n as opened: "./gfx/" + library_file_name(n) + ".tkx", with the
// system's separators (.\gfx\gfx003.tkx on Windows), as every path below.
std::string library_path(int32_t n);

// library_path(n) inside folder: folder + "/gfx/...".
std::string library_path_in(const std::string& folder, int32_t n);

// "looked in ./gfx/ and /maps/gfx/": every place a library was looked for, for messages.
std::string library_places_text(const std::vector<std::string>& folders);

// The path of an existing file that matches path, each folder and file name compared
// without regard to ASCII case where the exact name is missing; empty when there is none.
std::string find_path_ignoring_case(const std::string& path);
