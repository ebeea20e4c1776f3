// A small world for the page tests: tile libraries linked by the real binutils, a
// tarnmap.ini and a map whose picture has black corners at every zoom.
#pragma once

#include <string>

#include "map/map_file.h"

inline constexpr const char* web_fixture_map = "fixture.tkz";

// Writes gfx/gfx003.tkx .. gfx/gfx007.tkx, tarnmap.ini and fixture.tkz into folder
// (which must exist) and gives the map as written.
map_data make_web_fixture(const std::string& folder);
