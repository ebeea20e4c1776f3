// Where graphics library files are found: their names, and names copied with another case.
#pragma once

#include <cstdint>
#include <string>

// The path of library n as opened: "./gfx/gfx" + "%03i" cut to three characters + ".tkx".
std::string library_path(int32_t n);

// The path of an existing file that matches path, each folder and file name compared
// without regard to ASCII case where the exact name is missing; empty when there is none.
std::string find_path_ignoring_case(const std::string& path);
