// The banded BMP writer: files fed bottom band first in uneven pieces, some handed back
// out of order from other threads, decoded by ImageMagick to the rows given; the padding,
// a full disk, a band given back unwritten and a picture too large for the header.
#include "codec/bmp_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/support/tkx_fixture.h"

namespace {

struct bmp_case {
    int width, height, depth;
    std::vector<int> pieces; // rows a band, cycled, from the bottom of the picture up
    std::size_t in_flight;
};

void PrintTo(const bmp_case& c, std::ostream* os)
{
    *os << c.width << " x " << c.height << " at " << c.depth << " bits, " << c.in_flight << " in flight";
}

// A picture in the file's layout, top row first: indices, or B, G, R.
std::vector<unsigned char> random_rows(const bmp_case& c, std::mt19937& rng)
{
    std::vector<unsigned char> p(static_cast<std::size_t>(c.width) * c.height * (c.depth == 8 ? 1 : 3));
    for (unsigned char& v : p)
        v = static_cast<unsigned char>(rng());
    return p;
}

gfx::palette random_palette(std::mt19937& rng)
{
    gfx::palette pal;
    for (gfx::palette_entry& e : pal)
        e = {static_cast<std::uint8_t>(rng() % 64), static_cast<std::uint8_t>(rng() % 64),
             static_cast<std::uint8_t>(rng() % 64)};
    return pal;
}

// What a reader should see: R, G, B a pixel, top row first.
std::string expected_rgb(const bmp_case& c, const std::vector<unsigned char>& rows, const gfx::palette& pal)
{
    std::string rgb;
    const std::size_t pixels = static_cast<std::size_t>(c.width) * c.height;
    for (std::size_t i = 0; i < pixels; ++i)
        if (c.depth == 8) {
            const gfx::palette_entry& e = pal[rows[i]];
            rgb += {static_cast<char>(gfx::scale6(e.r)), static_cast<char>(gfx::scale6(e.g)),
                    static_cast<char>(gfx::scale6(e.b))};
        } else {
            rgb += {static_cast<char>(rows[3 * i + 2]), static_cast<char>(rows[3 * i + 1]),
                    static_cast<char>(rows[3 * i])};
        }
    return rgb;
}

std::string decoded_rgb(const std::string& path)
{
    int status = 0;
    const std::string out =
        run_command(std::string(IMAGEMAGICK_CONVERT) + " " + shell_quoted(path) + " -depth 8 rgb:-", &status);
    EXPECT_EQ(status, 0);
    return out;
}

class bmp_writer_bands : public testing::TestWithParam<bmp_case> {};

TEST_P(bmp_writer_bands, decode_to_the_rows_given_with_zero_padding)
{
    const bmp_case c = GetParam();
    std::mt19937 rng(static_cast<unsigned>(c.width * 7919 + c.height * 31 + c.depth));
    const std::vector<unsigned char> rows = random_rows(c, rng);
    const gfx::palette pal = random_palette(rng);
    const std::size_t used = static_cast<std::size_t>(c.width) * (c.depth == 8 ? 1 : 3);
    const temp_dir dir;
    const std::string path = dir.file("bands.bmp");
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    auto writer = bmp_writer::start(out, c.width, c.height, c.depth, &pal, c.in_flight);
    ASSERT_TRUE(writer) << writer.err().text();
    // Every second band is handed back only after the one above it, from a thread of its
    // own, so that the writer has to put them in order itself.
    std::vector<std::thread> late;
    int below = c.height; // the rows from here down are handed out
    for (std::size_t piece = 0; below > 0; ++piece) {
        const int n = std::min(c.pieces[piece % c.pieces.size()], below);
        auto band = (*writer)->next(n);
        ASSERT_TRUE(band) << band.err().text();
        ASSERT_EQ(band->rows(), n);
        const int top = below - n;
        for (int r = 0; r < n; ++r) {
            // Whatever the padding held before is the writer's to clear.
            std::memset(band->row(r), 0xA5, (*writer)->row_bytes());
            std::memcpy(band->row(r), &rows[used * static_cast<std::size_t>(top + r)], used);
        }
        if (piece % 2 == 0) {
            late.emplace_back([w = writer->get(), b = *band]() mutable {
                std::this_thread::yield();
                w->write(b);
            });
        } else {
            (*writer)->write(*band);
        }
        below = top;
    }
    for (std::thread& t : late)
        t.join();
    const util::result<void> done = (*writer)->finish();
    ASSERT_TRUE(done) << done.err().text();
    writer->reset();
    std::fclose(out);

    EXPECT_EQ(decoded_rgb(path), expected_rgb(c, rows, pal));
    const std::vector<uint8_t> bytes = file_bytes(path);
    const std::size_t stride = bmp_row_bytes(c.width, c.depth);
    const std::size_t offset = bytes.size() - stride * c.height;
    ASSERT_EQ(offset, c.depth == 8 ? 54u + 1024u : 54u);
    for (int y = 0; y < c.height; ++y)
        for (std::size_t i = used; i < stride; ++i)
            ASSERT_EQ(bytes[offset + stride * y + i], 0) << "padding of file row " << y;
}

std::vector<bmp_case> band_cases()
{
    std::vector<bmp_case> cases;
    // Widths 1, 2, 3 and 5 leave every amount of padding at both depths; one row, a band
    // a row, uneven bands, and bands larger than the picture.
    for (int depth : {8, 24})
        for (int width : {1, 2, 3, 5, 333}) {
            cases.push_back({width, 1, depth, {1}, 2});
            cases.push_back({width, 97, depth, {1}, 2});
            cases.push_back({width, 97, depth, {5, 1, 13}, 4});
            cases.push_back({width, 97, depth, {200}, 3});
        }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(depths_widths_and_bands, bmp_writer_bands, testing::ValuesIn(band_cases()),
                         [](const testing::TestParamInfo<bmp_case>& info) { return "case" + std::to_string(info.index); });

TEST(bmp_writer, full_disk_is_an_output_failure_with_the_reason)
{
    FILE* out = std::fopen("/dev/full", "wb");
    ASSERT_NE(out, nullptr);
    auto writer = bmp_writer::start(out, 1000, 4000, 24, nullptr, 2);
    // The header may wait in the stream's buffer: then a band's write fails, and next or
    // finish tells it.
    util::result<void> failed = writer ? util::result<void>() : util::result<void>(writer.err());
    for (int band = 0; failed && band < 40; ++band) {
        auto b = (*writer)->next(100);
        if (!b) {
            failed = b.err();
            break;
        }
        for (int r = 0; r < 100; ++r)
            std::memset(b->row(r), 0x11, 3000);
        (*writer)->write(*b);
    }
    if (failed)
        failed = (*writer)->finish();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.err().kind, util::error_kind::output_failed);
    EXPECT_EQ(failed.err().why, "No space left on device");
    std::fclose(out);
}

TEST(bmp_writer, a_band_given_back_unwritten_stops_the_file_there)
{
    const temp_dir dir;
    const std::string path = dir.file("cut.bmp");
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    {
        auto writer = bmp_writer::start(out, 10, 30, 24, nullptr, 3);
        ASSERT_TRUE(writer);
        auto first = (*writer)->next(10);
        ASSERT_TRUE(first);
        for (int r = 0; r < 10; ++r)
            std::memset(first->row(r), 0x22, 30);
        (*writer)->write(*first);
        auto second = (*writer)->next(10);
        ASSERT_TRUE(second);
        {
            // As when drawing the band fails: it goes back as the guard goes.
            const bmp_band_return unless_written{**writer, *second};
        }
        auto third = (*writer)->next(10);
        EXPECT_FALSE(third) << "no band after one given back";
        if (third)
            (*writer)->write(*third);
        EXPECT_FALSE((*writer)->finish());
    }
    std::fclose(out);
    EXPECT_EQ(std::filesystem::file_size(path), 54u + 10u * bmp_row_bytes(10, 24));
}

TEST(bmp_writer, a_picture_the_header_cannot_describe_writes_nothing)
{
    const temp_dir dir;
    const std::string path = dir.file("huge.bmp");
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    for (const auto& size : {std::pair{40000, 40000}, std::pair{0, 5}, std::pair{5, 0}}) {
        auto writer = bmp_writer::start(out, size.first, size.second, 24, nullptr, 2);
        ASSERT_FALSE(writer) << size.first << " x " << size.second;
        EXPECT_EQ(writer.err().kind, util::error_kind::output_failed);
    }
    std::fclose(out);
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

} // namespace
