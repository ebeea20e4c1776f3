// The parallel PNG encoder: files of several bands, fed in uneven pieces, decoded by
// libpng and by ImageMagick to exactly the input; failures and abandoned files.
#include "codec/png_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>

#include "codec/png_file.h"
#include "tests/support/test_support.h"
#include "tests/support/tkx_fixture.h"

namespace {

// Smooth areas, hard edges and noise, so that every filter type wins somewhere and a
// row filtered against the wrong prior row decodes wrong.
std::vector<std::uint8_t> picture(int w, int h, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<std::uint8_t> p(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* q = &p[(static_cast<std::size_t>(y) * w + x) * 3];
            const int area = ((x / 64) + (y / 48)) % 4;
            if (area == 0) {
                q[0] = static_cast<std::uint8_t>(x);
                q[1] = static_cast<std::uint8_t>(y);
                q[2] = static_cast<std::uint8_t>(x + y);
            } else if (area == 1) {
                q[0] = q[1] = q[2] = static_cast<std::uint8_t>(random());
            } else if (area == 2) {
                q[0] = 200;
                q[1] = 10;
                q[2] = static_cast<std::uint8_t>((x ^ y) & 0xF0);
            } else {
                q[0] = static_cast<std::uint8_t>(random());
                q[1] = static_cast<std::uint8_t>(random());
                q[2] = static_cast<std::uint8_t>(random());
            }
        }
    return p;
}

// Writes the picture through png_stream in pieces of the given row counts, cycled.
util::result<void> encode(const std::string& path, const std::vector<std::uint8_t>& p, int w, int h,
                          const png_stream_options& options, const std::vector<int>& pieces, int* bands = nullptr)
{
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return util::error{"open", path};
    util::result<std::unique_ptr<png_stream>> s = png_stream::start(out, w, h, options);
    if (!s) {
        std::fclose(out);
        return s.err();
    }
    if (bands)
        *bands = (h + (*s)->band_rows() - 1) / (*s)->band_rows();
    int y = 0;
    for (std::size_t i = 0; y < h; ++i) {
        const int rows = std::min(pieces[i % pieces.size()], h - y);
        util::result<void> r = (*s)->write_rows(p.data() + static_cast<std::size_t>(y) * w * 3, rows);
        if (!r) {
            std::fclose(out);
            return r;
        }
        y += rows;
    }
    util::result<void> r = (*s)->finish();
    std::fclose(out);
    return r;
}

class png_stream_test : public ::testing::Test {
protected:
    temp_dir dir;
};

TEST_F(png_stream_test, many_bands_decode_to_the_input_in_libpng_and_imagemagick)
{
    struct shape {
        int w, h, level, threads;
        std::vector<int> pieces;
        int min_bands;
    };
    const shape shapes[] = {
        {1, 1, 6, 1, {1}, 1},
        {700, 1500, 6, 4, {1, 7, 300, 2}, 3}, // pieces across band edges
        {1000, 1047, 9, 3, {1047}, 3},        // a band edge exactly at the bottom (1 MiB bands)
        {333, 2000, 0, 8, {64}, 2},           // stored blocks
        {4096, 300, 1, 2, {5}, 4},            // wide rows, bands of few rows
        {2, 3000, 6, 0, {1000}, 1},           // narrow, every core
    };
    for (const shape& s : shapes) {
        SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " level " << s.level << " threads " << s.threads);
        const std::vector<std::uint8_t> p = picture(s.w, s.h, static_cast<unsigned>(s.w * 31 + s.h));
        const std::string path = dir.file("stream.png");
        png_stream_options options;
        options.level = s.level;
        options.threads = s.threads;
        int bands = 0;
        util::result<void> r = encode(path, p, s.w, s.h, options, s.pieces, &bands);
        ASSERT_TRUE(r) << r.err().text();
        EXPECT_GE(bands, s.min_bands);

        util::result<packed_picture> back = read_png_file(path);
        ASSERT_TRUE(back) << back.err().text();
        EXPECT_EQ(back->width, s.w);
        EXPECT_EQ(back->height, s.h);
        EXPECT_EQ(back->channels, 3);
        EXPECT_TRUE(back->data == p);

        int status = 0;
        const std::string im = run_command(std::string(IMAGEMAGICK_CONVERT) + " " + shell_quoted(path) +
                                               " -depth 8 rgb:- 2>&1",
                                           &status);
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(im == std::string(p.begin(), p.end())) << im.substr(0, 200);
    }
}

TEST_F(png_stream_test, threads_do_not_change_the_file)
{
    const int w = 900, h = 1800;
    const std::vector<std::uint8_t> p = picture(w, h, 5);
    png_stream_options one;
    one.threads = 1;
    png_stream_options many;
    many.threads = 7;
    ASSERT_TRUE(encode(dir.file("one.png"), p, w, h, one, {100}));
    ASSERT_TRUE(encode(dir.file("many.png"), p, w, h, many, {3, 250}));
    EXPECT_TRUE(file_text(dir.file("one.png")) == file_text(dir.file("many.png")));
}

TEST_F(png_stream_test, full_device_fails_with_the_reason)
{
    const int w = 800, h = 1200;
    const std::vector<std::uint8_t> p = picture(w, h, 9);
    png_stream_options options;
    options.threads = 3;
    util::result<void> r = encode("/dev/full", p, w, h, options, {50});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.err().what, "Can't write PNG");
    EXPECT_EQ(r.err().why, "No space left on device");
    EXPECT_EQ(r.err().kind, util::error_kind::output_failed);
}

TEST_F(png_stream_test, rows_must_match_the_picture)
{
    const std::vector<std::uint8_t> p = picture(10, 10, 1);
    const std::string path = dir.file("short.png");
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    {
        util::result<std::unique_ptr<png_stream>> s = png_stream::start(out, 10, 10);
        ASSERT_TRUE(s);
        ASSERT_TRUE((*s)->write_rows(p.data(), 4));
        EXPECT_FALSE((*s)->write_rows(p.data(), 7));
        EXPECT_FALSE((*s)->finish());
        // Dropped here unfinished: no end chunk reaches the file.
    }
    std::fclose(out);
    EXPECT_EQ(file_text(path).find("IEND"), std::string::npos);
    EXPECT_FALSE(read_png_file(path));

    EXPECT_FALSE(png_stream::start(stdout, 0, 10));
    EXPECT_FALSE(png_stream::start(stdout, 10, -1));
}

} // namespace
