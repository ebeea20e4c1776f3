// Where the programs look for what a map needs: the working folder first, then the map's
// own folder, so that a map opened from anywhere finds the settings and libraries that
// came with it.
#pragma once

#include <string>
#include <vector>

#include "app/common/settings.h"
#include "gfx/tile_set.h"
#include "util/result.h"

// tarnmap.ini of the working folder when there is one, else the one beside the map when
// there is one, else the working folder's (missing: every default). map_path may be empty.
std::string settings_path_for(const std::string& map_path);

// The settings of a map chosen in a window that window shaped: those of the file
// settings_path_for(map_path) names, with the keys that shape the window as window has
// them (the window stays as it is). The error names the file and the setting at fault.
util::result<settings_t> settings_for_chosen_map(const settings_t& window, const std::string& map_path);

// Folders whose gfx/ may hold the map's libraries, in the order searched: ".", then the map's.
std::vector<std::string> library_folders_for(const std::string& map_path);

// tile_options_for, searching the libraries in library_folders_for(map_path).
tile_set_options tile_options_beside(const settings_t& s, const gfx::pixel_format& format,
                                     const std::string& map_path);

// When the tile sheet failed with e because library 3 holds fewer tiles than the tiles003
// setting asks for, e with that on its second line (the setting, its value, how many the
// library holds); otherwise e as it was.
util::error explain_sheet_failure(const util::error& e, tile_set& tiles, int tiles003);
