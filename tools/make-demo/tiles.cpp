// The pictures of every library, drawn in a fixed order so that ids and pixels are the
// same on every run.

#include "tools/make-demo/tiles.h"

#include "tools/make-demo/pictures.h"

namespace demo {

// Each bitmap is drawn, handed to a library's add and known from then on only by the id that add
// returns, which goes into the tile_ids that build_world works from. Ids count from 1 within each
// library, so the same number in two libraries means two pictures. The libraries object frees the
// bitmaps when it dies, so it must outlive every use of them.
libraries::~libraries()
{
    for (library* lib : {&lib3, &lib4, &lib5, &lib6, &lib7})
        for (BITMAP* b : lib->tiles)
            destroy_bitmap(b);
}

tile_ids draw_tiles(libraries& libs)
{
    tile_ids t;
    // The seed is raised before each use, so the first grass gets 1001. Each library restarts at
    // its own thousand, so a picture added to one leaves the pixels of the others alone, though it
    // shifts the later ids in its own.
    uint32_t seed = 1000;
    // one variant of the ground for each id the array has room for
    auto grounds = [&](auto& ids, ground g) {
        for (size_t i = 0; i < ids.size(); ++i)
            ids[i] = libs.lib3.add(plain_ground(g, static_cast<int>(i), ++seed));
    };
    grounds(t.grass, ground::grass);
    grounds(t.sand, ground::sand);
    grounds(t.water, ground::water);
    grounds(t.stone, ground::stone);
    t.dirt = libs.lib3.add(plain_ground(ground::dirt, 0, ++seed));
    grounds(t.field, ground::field);
    for (int arms = 1; arms < 16; ++arms)
        t.road[arms] = libs.lib3.add(road_ground(arms, ++seed));
    // Masks 0 and 15 have four equal corners, which plain ground covers. Mask 3 puts sand at the
    // top and right corners; lay_ground builds the same mask from the corners of the higher kind.
    for (int c = 1; c < 15; ++c)
        t.grass_sand[c] = libs.lib3.add(transition_ground(ground::grass, ground::sand, c, ++seed));
    for (int c = 1; c < 15; ++c)
        t.sand_water[c] = libs.lib3.add(transition_ground(ground::sand, ground::water, c, ++seed));
    for (int i = 0; i < 3; ++i)
        t.raised[i] = libs.lib3.add(raised_ground(ground::highland, i, ++seed));

    seed = 2000;
    const rgb petals[4] = {{214, 48, 52}, {236, 208, 60}, {120, 110, 220}, {240, 240, 236}};
    for (int i = 0; i < 4; ++i)
        t.flowers[i] = libs.lib5.add(flowers(petals[i], ++seed));
    for (int i = 0; i < 2; ++i)
        t.puddle[i] = libs.lib5.add(puddle(++seed));
    t.stones[0] = libs.lib5.add(stepping_stones(true, ++seed));
    t.stones[1] = libs.lib5.add(stepping_stones(false, ++seed));
    for (int i = 0; i < 2; ++i)
        t.deck[i] = libs.lib5.add(bridge_deck(i == 0, ++seed));
    t.tall_grass = libs.lib5.add(tall_grass(++seed));
    t.mushrooms = libs.lib5.add(mushrooms(++seed));

    seed = 3000;
    for (int arms = 1; arms < 16; ++arms)
        t.fence[arms] = libs.lib4.add(fence(arms));
    t.rock[0] = libs.lib4.add(rock(0, ++seed));
    t.rock[1] = libs.lib4.add(rock(2, ++seed));
    t.crates[0] = libs.lib4.add(crates(false, ++seed));
    t.crates[1] = libs.lib4.add(crates(true, ++seed));
    t.barrel = libs.lib4.add(barrel(++seed));
    t.bush[0] = libs.lib4.add(bush(0, ++seed));
    t.bush[1] = libs.lib4.add(bush(1, ++seed));
    t.well = libs.lib4.add(well(++seed));
    t.signpost = libs.lib4.add(signpost(++seed));
    t.hay = libs.lib4.add(hay_bale(++seed));
    t.woodpile = libs.lib4.add(woodpile(++seed));
    t.rails[0] = libs.lib4.add(bridge_rails(true));
    t.rails[1] = libs.lib4.add(bridge_rails(false));

    seed = 4000;
    // Kind k and edge get id 2k + edge + 1, so wall[3][0], the manor's gate, is id 7 with seed
    // 4007.
    for (int k = 0; k < 6; ++k)
        for (int edge = 0; edge < 2; ++edge)
            t.wall[k][edge] = libs.lib6.add(wall(static_cast<wall_kind>(k), edge == 1, ++seed));

    seed = 5000;
    t.oak[0] = libs.lib7.add(leafy_tree(0, ++seed));
    t.oak[1] = libs.lib7.add(leafy_tree(1, ++seed));
    t.pine[0] = libs.lib7.add(pine_tree(0, ++seed));
    t.pine[1] = libs.lib7.add(pine_tree(1, ++seed));
    // The 32 matches the pixels by which raised_ground lifts its top.
    t.high_pine = libs.lib7.add(pine_tree(0, ++seed, 32));
    const house_style styles[4] = {
        {{226, 214, 186}, {176, 164, 140}, {178, 66, 48}, {132, 48, 36}, true, 28, 24, true, false},
        {{214, 206, 190}, {160, 152, 138}, {84, 98, 124}, {60, 70, 92}, false, 28, 26, false, false},
        {{200, 170, 130}, {150, 124, 94}, {196, 164, 92}, {150, 124, 66}, true, 24, 28, false, true},
        {{230, 222, 204}, {178, 170, 152}, {160, 72, 52}, {118, 52, 38}, false, 32, 24, true, false},
    };
    // build_village picks houses by this index, so reordering the styles changes the houses on the
    // map.
    for (int i = 0; i < 4; ++i)
        t.house[i] = libs.lib7.add(house(styles[i], ++seed));
    t.tower = libs.lib7.add(tower(++seed));
    return t;
}

} // namespace demo
