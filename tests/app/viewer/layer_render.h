// The map's picture drawn in the test's own process with some layers only, for views
// the renderer program cannot make.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Packed R,G,B rows of map_path's picture with the layers of mask `layers`, its tiles from
// folder/gfx; w and h receive its size. Throws std::runtime_error when it cannot be drawn.
std::vector<uint8_t> render_layers_rgb(const std::string& folder, const std::string& map_path, unsigned layers, int* w,
                                       int* h);
