// The DIB writer against our decoder: every stored form, row paddings, long runs, and
// the colours a form cannot hold.
#include "gfx/dib_writer.h"

#include <random>
#include <vector>

#include "gfx/colour.h"
#include "gfx/dib.h"
#include "tests/support/dib_samples.h"
#include "tests/support/test_support.h"

namespace {

dib_storage storage_of(dib_form form)
{
    return *dib_storage_of(sample_dib(form, 3, 2, 7));
}

// Colours the storage holds: its palette's, or components exact in 5 bits (green in 6
// at 5-6-5), in runs so that run lengths have something to shorten.
std::vector<uint8_t> fitting_picture(const dib_storage& s, int w, int h, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> rgb;
    gfx::rgb8 c{};
    for (int i = 0; i < w * h; ++i) {
        if (i == 0 || random() % 4 == 0) {
            if (!s.palette.empty())
                c = s.palette[random() % s.palette.size()];
            else if (s.green_mask == 0x07E0)
                c = {gfx::scale5(random() % 32), gfx::scale6(random() % 64), gfx::scale5(random() % 32)};
            else
                c = {gfx::scale5(random() % 32), gfx::scale5(random() % 32), gfx::scale5(random() % 32)};
        }
        rgb.insert(rgb.end(), {c.r, c.g, c.b});
    }
    return rgb;
}

void expect_decodes_to(const std::vector<uint8_t>& dib, const std::vector<uint8_t>& rgb, int w, int h,
                       const std::string& what)
{
    util::result<gfx::image> back = decode_dib(dib.data(), dib.size());
    ASSERT_TRUE(back) << what << ": " << back.err().why;
    ASSERT_EQ(back->width(), w) << what;
    ASSERT_EQ(back->height(), h) << what;
    const gfx::pixel_format format{back->depth(), {}, nullptr};
    int wrong = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const gfx::rgb8 c = gfx::colour_parts(format, back->view().get(x, y));
            const uint8_t* want = &rgb[(static_cast<size_t>(y) * w + x) * 3];
            wrong += c.r != want[0] || c.g != want[1] || c.b != want[2];
        }
    EXPECT_EQ(wrong, 0) << what;
}

TEST(dib_writer, every_form_decodes_to_the_pictures_colours)
{
    std::vector<std::pair<std::string, dib_storage>> storages;
    for (dib_form form : all_dib_forms)
        storages.emplace_back(dib_form_name(form), storage_of(form));
    dib_storage pal1;
    pal1.bits = 1;
    pal1.palette = {{10, 20, 30}, {200, 100, 50}};
    storages.emplace_back("pal1", pal1);
    // Widths past every padding of 1, 4, 8, 16, 24 and 32 bits, and rows longer than a run.
    for (const auto& [name, storage] : storages)
        for (int w : {1, 2, 3, 5, 7, 8, 9, 31, 300, 600})
            for (int h : {1, 3}) {
                const std::vector<uint8_t> rgb = fitting_picture(storage, w, h, static_cast<unsigned>(w * 10 + h));
                std::optional<std::vector<uint8_t>> dib = dib_encode(storage, rgb.data(), w, h);
                ASSERT_TRUE(dib) << name;
                EXPECT_TRUE(dib_storage_of(*dib) == storage) << name;
                expect_decodes_to(*dib, rgb, w, h, name + " " + std::to_string(w) + " x " + std::to_string(h));
            }
}

TEST(dib_writer, one_index_over_a_long_row_goes_in_runs_of_at_most_255)
{
    const dib_storage s = storage_of(dib_form::rle8);
    const int w = 600;
    std::vector<uint8_t> rgb;
    for (int i = 0; i < w; ++i)
        rgb.insert(rgb.end(), {s.palette[9].r, s.palette[9].g, s.palette[9].b});
    std::optional<std::vector<uint8_t>> dib = dib_encode(s, rgb.data(), w, 1);
    ASSERT_TRUE(dib);
    // After the header and palette: 255, 255, 90 of index 9, then the line's and bitmap's end.
    const size_t bits = 40 + 4 * s.palette.size();
    const std::vector<uint8_t> runs(dib->begin() + static_cast<std::ptrdiff_t>(bits), dib->end());
    EXPECT_EQ(runs, (std::vector<uint8_t>{255, 9, 255, 9, 90, 9, 0, 0, 0, 1}));
    expect_decodes_to(*dib, rgb, w, 1, "long run");
}

TEST(dib_writer, colours_a_form_cannot_hold_are_refused)
{
    const uint8_t off_palette[] = {1, 2, 3};
    const uint8_t off_5_bits[] = {9, 8, 8};   // 9 is no 5-bit step
    const uint8_t off_6_bits[] = {8, 6, 8};   // 6 is no 6-bit step either
    const uint8_t on_6_bits[] = {8, 4, 8};    // but 4 is, and not a 5-bit one
    EXPECT_FALSE(dib_encode(storage_of(dib_form::pal8), off_palette, 1, 1));
    EXPECT_FALSE(dib_encode(storage_of(dib_form::rle8), off_palette, 1, 1));
    EXPECT_FALSE(dib_encode(storage_of(dib_form::rgb555), off_5_bits, 1, 1));
    EXPECT_FALSE(dib_encode(storage_of(dib_form::rgb565), off_6_bits, 1, 1));
    EXPECT_FALSE(dib_encode(storage_of(dib_form::rgb555), on_6_bits, 1, 1));
    EXPECT_TRUE(dib_encode(storage_of(dib_form::rgb565), on_6_bits, 1, 1));
    EXPECT_TRUE(dib_encode(storage_of(dib_form::rgb24), off_5_bits, 1, 1));
    EXPECT_FALSE(dib_encode(storage_of(dib_form::rgb24), off_5_bits, 0, 1));
}

// Forms the writer does not write are no storage to copy: another header, 4-bit runs,
// other masks.
TEST(dib_writer, storages_it_cannot_write_are_not_taken)
{
    std::vector<uint8_t> v4 = sample_dib(dib_form::rgb24, 2, 2, 0);
    v4[0] = 108;
    std::vector<uint8_t> rle4 = sample_dib(dib_form::pal4, 2, 2, 0);
    rle4[16] = 2;
    std::vector<uint8_t> masks = sample_dib(dib_form::rgb565, 2, 2, 0);
    masks[40] = 0x0F;  // red 0xF80F
    for (const auto& dib : {v4, rle4, masks, std::vector<uint8_t>(20, 40)})
        EXPECT_FALSE(dib_storage_of(dib));
}

} // namespace
