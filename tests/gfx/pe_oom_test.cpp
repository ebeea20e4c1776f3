// The library reader running out of memory part way: refused with its reason, nothing left
// behind. This program replaces the global allocator so that one chosen allocation fails.
#include <allegro.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>
#include <vector>

#include "gfx/pe.h"
#include "tests/support/test_support.h"
#include "tests/support/tkx_fixture.h"

namespace {

long fail_at = -1;    // allocations from now until the failing one; -1 means never fail
long live_blocks = 0; // blocks handed out and not yet released

void* allocate(std::size_t size)
{
    if (fail_at >= 0 && fail_at-- == 0)
        return nullptr;
    void* p = std::malloc(size ? size : 1);
    if (p)
        ++live_blocks;
    return p;
}

void release(void* p)
{
    if (p) {
        --live_blocks;
        std::free(p);
    }
}

} // namespace

void* operator new(std::size_t size)
{
    if (void* p = allocate(size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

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
        std::string why = "none"; // the reasons fit the string's own storage
        long before = live_blocks;
        fail_at = n;
        std::shared_ptr<pe_module> module = pe_parse(std::move(copy), &why);
        bool failed = fail_at < 0; // the n-th allocation was reached and refused
        fail_at = -1;
        if (!failed) {
            ASSERT_NE(module, nullptr) << why;
            EXPECT_EQ(module->bitmaps.size(), 2u);
            EXPECT_EQ(module->resources.size(), 3u);
            break;
        }
        ++failures;
        EXPECT_EQ(module, nullptr) << "allocation " << n;
        EXPECT_EQ(why, "out of memory") << "allocation " << n;
        // The image that was handed over is released with the refused module.
        EXPECT_EQ(live_blocks, before - 1) << "blocks left behind after allocation " << n << " failed";
    }
    // The module, its listing of three resources and its index of two ids.
    EXPECT_GT(failures, 3);
}

} // namespace
