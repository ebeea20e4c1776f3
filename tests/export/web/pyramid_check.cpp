#include "tests/export/web/pyramid_check.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

pyramid_census check_pyramid(const std::string& dir, const rgb_picture& full)
{
    namespace fs = std::filesystem;
    pyramid_census census;
    int top = 0;
    for (int w = full.w, h = full.h; w > 256 || h > 256; w = (w + 1) / 2, h = (h + 1) / 2)
        ++top;
    census.top_zoom = top;
    rgb_picture level = full;
    std::ostringstream fault;
    for (int z = top; z >= 0; --z) {
        const int columns = (level.w + 255) / 256, rows = (level.h + 255) / 256;
        for (int c = 0; c < columns; ++c) {
            for (int r = 0; r < rows; ++r) {
                bool black = true;
                for (int y = r * 256; y < std::min(level.h, r * 256 + 256) && black; ++y)
                    for (int x = c * 256; x < std::min(level.w, c * 256 + 256) && black; ++x)
                        for (int k = 0; k < 3; ++k)
                            black = black && level.rgb[(static_cast<size_t>(y) * level.w + x) * 3 + k] == 0;
                const std::string path =
                    dir + "/" + std::to_string(z) + "/" + std::to_string(c) + "/" + std::to_string(r) + ".png";
                const bool there = fs::exists(path);
                census.black += black;
                if (black == there && census.first_fault.empty()) {
                    fault << "tile " << z << "/" << c << "/" << r << (black ? " is black but written" : " is missing");
                    census.first_fault = fault.str();
                }
                if (!there)
                    continue;
                ++census.tiles;
                census.bytes += fs::file_size(path);
                const rgb_picture tile = read_png(path);
                if ((tile.w != 256 || tile.h != 256) && census.first_fault.empty()) {
                    census.first_fault = path + " is not 256 x 256";
                    continue;
                }
                for (int y = 0; y < 256 && census.first_fault.empty(); ++y)
                    for (int x = 0; x < 256 && census.first_fault.empty(); ++x) {
                        const int px = c * 256 + x, py = r * 256 + y;
                        for (int k = 0; k < 3; ++k) {
                            // Beyond the picture's edge the tile is padded with black.
                            const int want = px < level.w && py < level.h
                                                 ? level.rgb[(static_cast<size_t>(py) * level.w + px) * 3 + k]
                                                 : 0;
                            const int got = tile.rgb[(static_cast<size_t>(y) * 256 + x) * 3 + k];
                            if (want != got) {
                                fault << path << " pixel " << x << "," << y << " channel " << k << ": " << got
                                      << " where the picture has " << want;
                                census.first_fault = fault.str();
                                break;
                            }
                        }
                    }
            }
        }
        // Nothing beyond the grid.
        for (const auto& entry : fs::recursive_directory_iterator(dir + "/" + std::to_string(z))) {
            if (!entry.is_regular_file())
                continue;
            const fs::path rel = fs::relative(entry.path(), dir + "/" + std::to_string(z));
            const int c = std::stoi(rel.begin()->string());
            const int r = std::stoi(rel.filename().stem().string());
            if ((c >= columns || r >= rows) && census.first_fault.empty())
                census.first_fault = "tile outside the grid: " + entry.path().string();
        }
        if (z > 0)
            level = box_mean(level, 2);
    }
    if (fs::exists(dir + "/" + std::to_string(top + 1)) && census.first_fault.empty())
        census.first_fault = "a level above 1:1";
    return census;
}
