// Every tile picture of the demo world, each a new 24-bit bitmap the caller owns, drawn
// from a seed so two runs give the same pixels.
#pragma once

#include "tools/make-demo/paint.h"

namespace demo {

// Library 3: the ground.
enum class ground { grass, sand, water, stone, dirt, field, highland };
BITMAP* plain_ground(ground g, int variant, uint32_t seed);
// upper covers the corners whose bit is set (1 top, 2 right, 4 bottom, 8 left), lower the rest.
BITMAP* transition_ground(ground lower, ground upper, int corners, uint32_t seed);
// A road with an arm towards each neighbour whose bit is set (1 -x, 2 +x, 4 -y, 8 +y).
BITMAP* road_ground(int arms, uint32_t seed);
// A block of ground raised a cell's height, standing on its footprint.
BITMAP* raised_ground(ground top, int variant, uint32_t seed);

// Library 5: details inside the diamond.
BITMAP* flowers(rgb petal, uint32_t seed);
BITMAP* puddle(uint32_t seed);
BITMAP* stepping_stones(bool along_u, uint32_t seed);
BITMAP* bridge_deck(bool along_u, uint32_t seed);
BITMAP* tall_grass(uint32_t seed);
BITMAP* mushrooms(uint32_t seed);

// Library 4: props standing on a cell.
BITMAP* fence(int arms);
BITMAP* rock(int size, uint32_t seed);
BITMAP* crates(bool stack, uint32_t seed);
BITMAP* barrel(uint32_t seed);
BITMAP* bush(int size, uint32_t seed);
BITMAP* well(uint32_t seed);
BITMAP* signpost(uint32_t seed);
BITMAP* hay_bale(uint32_t seed);
BITMAP* woodpile(uint32_t seed);
BITMAP* bridge_rails(bool along_u);

// Library 6: walls on one front edge of a cell.
enum class wall_kind { stone, mossy, battlement, gate, hedge, palisade };
BITMAP* wall(wall_kind kind, bool lower_left_edge, uint32_t seed);

// Library 7: tall pictures.
BITMAP* leafy_tree(int size, uint32_t seed);
// lift: blank rows below the picture, for a tree that stands on raised ground.
BITMAP* pine_tree(int size, uint32_t seed, int lift = 0);
struct house_style {
    rgb wall_lit, wall_shade, roof_lit, roof_shade;
    bool ridge_along_u;  // the gable then faces the lower right
    double wall_h, roof_h;
    bool timbered;
    bool thatch;
};
BITMAP* house(const house_style& st, uint32_t seed);
BITMAP* tower(uint32_t seed);

} // namespace demo
