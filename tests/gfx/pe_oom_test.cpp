// The library reader running out of memory part way: refused with its reason, nothing left
// behind. The program links the failing allocator, so that one chosen allocation fails.
#include <allegro.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>
#include <vector>

#include "gfx/pe.h"
#include "tests/support/failing_allocator.h"
#include "tests/support/test_support.h"
#include "tests/support/tkx_fixture.h"

namespace {

TEST(pe_out_of_memory, every_failing_allocation_refuses_the_library_and_releases_it)
{
    start_allegro_headless(24);
    temp_dir dir;
    std::string path = dir.file("lib.tkx");
    std::vector<BITMAP*> pictures;
    for (int i = 0; i < 3; ++i) {
        pictures.push_back(create_bitmap_ex(24, i + 1, 1));
        clear_to_color(pictures.back(), makecol24(10 * i, 0, 0));
    }
    // Several ids and languages, so that the index and the listing both grow.
    link_tkx(path, {{101, pictures[0]}, {102, pictures[1], 1033}, {102, pictures[2], 0}});
    for (BITMAP* b : pictures)
        destroy_bitmap(b);
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(image.size(), 0u);

    long failures = 0;
    for (long n = 0;; ++n) {
        std::vector<uint8_t> copy = image;
        long before = live_allocations;
        allocation_fail_at = n;
        auto module = std::make_optional(pe_parse(std::move(copy)));
        bool failed = allocation_fail_at < 0; // the n-th allocation was reached and refused
        allocation_fail_at = -1;
        if (!failed) {
            ASSERT_TRUE(*module) << module->err().why;
            EXPECT_EQ((**module)->bitmaps.size(), 2u);
            EXPECT_EQ((**module)->resources.size(), 3u);
            break;
        }
        ++failures;
        ASSERT_FALSE(*module) << "allocation " << n;
        EXPECT_EQ(module->err().why, "out of memory") << "allocation " << n;
        EXPECT_EQ(module->err().kind, util::error_kind::out_of_memory) << "allocation " << n;
        module.reset();
        // The image that was handed over is released with the refused module.
        EXPECT_EQ(live_allocations, before - 1) << "blocks left behind after allocation " << n << " failed";
    }
    // The module, its listing of three resources and its index of two ids.
    EXPECT_GT(failures, 3);
}

} // namespace
