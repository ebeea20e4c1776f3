// The demo world's five graphics libraries and the tile ids the map is built from.
#pragma once

#include <array>
#include <vector>

#include "tools/make-demo/paint.h"

namespace demo {

// One graphics library being filled: every picture gets the next tile id; tile 0 stays blank.
struct library {
    int number;
    std::vector<BITMAP*> tiles;  // tiles[i] is tile id i + 1
    int add(BITMAP* b)
    {
        tiles.push_back(b);
        return static_cast<int>(tiles.size());
    }
};

// Libraries 3 to 7, owning their pictures.
struct libraries {
    library lib3{3, {}}, lib4{4, {}}, lib5{5, {}}, lib6{6, {}}, lib7{7, {}};
    libraries() = default;
    libraries(const libraries&) = delete;
    libraries& operator=(const libraries&) = delete;
    ~libraries();
    std::array<const library*, 5> all() const { return {&lib3, &lib4, &lib5, &lib6, &lib7}; }
};

struct tile_ids {
    std::array<int, 4> grass{};
    std::array<int, 3> sand{}, water{}, stone{};
    int dirt = 0;
    std::array<int, 2> field{};
    std::array<int, 16> road{};          // by arms; [0] unused
    std::array<int, 16> grass_sand{};    // by corners; [0], [15] unused
    std::array<int, 16> sand_water{};
    std::array<int, 3> raised{};
    std::array<int, 4> flowers{};
    std::array<int, 2> puddle{}, stones{}, deck{};
    int tall_grass = 0, mushrooms = 0;
    std::array<int, 16> fence{};
    std::array<int, 2> rock{}, crates{}, bush{}, rails{};
    int barrel = 0, well = 0, signpost = 0, hay = 0, woodpile = 0;
    // walls: [kind][0] for the lower-right edge (layer 4), [kind][1] for the lower-left edge (layer 3)
    std::array<std::array<int, 2>, 6> wall{};
    std::array<int, 2> oak{}, pine{};
    int high_pine = 0;  // a pine on the plateau
    std::array<int, 4> house{};
    int tower = 0;
};

// Draws every picture into its library, in a fixed order from fixed seeds, and says
// which id each use in the map got.
tile_ids draw_tiles(libraries& libs);

} // namespace demo
