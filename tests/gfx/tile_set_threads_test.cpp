// The tile set asked for the same tiles from many threads at once: every thread gets the
// one tile each id has, whoever loads it first, and a failure reaches every thread asking.
#include "gfx/tile_set.h"

#include <allegro.h>

#include <thread>
#include <vector>

#include "tests/render/render_fixture.h"
#include "util/parallel.h"

namespace {

constexpr int tiles_linked = 40;

TEST(tile_set_threads, concurrent_requests_share_one_tile_per_id)
{
    start_allegro_headless(32);
    scratch_folder folder;
    std::vector<tkx_resource> resources;
    for (int id = 1; id <= tiles_linked; ++id)
        resources.push_back({100 + id, solid_picture(64, 32 + id, 0x102030 * id)});
    link_and_free("gfx/gfx004.tkx", resources);

    tile_set tiles(tile_set_options{});
    constexpr int threads = 8;
    // Each thread walks the ids in its own order, so first requests race each other.
    std::vector<std::vector<const tile*>> seen(threads, std::vector<const tile*>(tiles_linked + 2, nullptr));
    std::vector<std::string> missing(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            for (int k = 0; k <= tiles_linked + 1; ++k) {
                const int turned = (k + 5 * t) % (tiles_linked + 2);
                const int id = t % 2 ? tiles_linked + 1 - turned : turned;
                auto got = tiles.get(4, id);
                if (got)
                    seen[t][id] = *got;
                else
                    missing[t] = got.err().what;
            }
        });
    for (std::thread& th : pool)
        th.join();

    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(missing[t], "Failed to load tile: 4/41") << t;
        for (int id = 0; id <= tiles_linked; ++id) {
            ASSERT_NE(seen[t][id], nullptr) << t << " " << id;
            EXPECT_EQ(seen[t][id], seen[0][id]) << t << " " << id;
        }
    }
    for (int id = 1; id <= tiles_linked; ++id)
        EXPECT_EQ(seen[0][id]->height(), 32 + id);
}

// get_all on many threads sets each picture's memory aside in the order asked before it is
// decoded: the tiles had and the failure are those of one get after another, and the
// tiles never pass the budget, on every thread count.
TEST(tile_set_threads, get_all_keeps_the_budget_and_the_order_on_any_pool)
{
    start_allegro_headless(32);
    scratch_folder folder;
    std::vector<tkx_resource> resources;
    for (int id = 1; id <= 60; ++id)
        resources.push_back({100 + id, solid_picture(64 + 8 * (id % 7), 64 + 16 * (id % 5), 0x010203 * id)});
    link_and_free("gfx/gfx004.tkx", resources);
    std::vector<tile_key> wanted;
    for (int id = 60; id >= 1; --id)
        wanted.push_back({4, id});

    tile_set_options o;
    o.memory_budget = 900 * 1024;
    tile_set serial(o);
    std::string first_refusal;
    int held = 0;
    for (const tile_key& k : wanted) {
        auto t = serial.get(k.library, k.id);
        if (!t) {
            first_refusal = t.err().text();
            break;
        }
        ++held;
    }
    ASSERT_NE(first_refusal, "");
    ASSERT_GT(held, 5);
    for (int threads : {1, 3, 16}) {
        SCOPED_TRACE(threads);
        util::thread_pool pool(threads);
        tile_set tiles(o);
        auto got = tiles.get_all(wanted, pool);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.err().text(), first_refusal);
        EXPECT_EQ(tiles.memory_used(), serial.memory_used());
        EXPECT_LE(tiles.memory_used(), o.memory_budget);
        // What was had stays had, the same as asked one by one.
        for (int i = 0; i < held; ++i)
            EXPECT_TRUE(tiles.get(4, wanted[static_cast<size_t>(i)].id)) << i;
    }
}

} // namespace
