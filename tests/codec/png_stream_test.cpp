// The parallel PNG encoder: files of several bands, fed in uneven pieces, decoded by
// libpng and by ImageMagick to exactly the input; failures and abandoned files.
#include "codec/png_stream.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <set>

#include "codec/png_file.h"
#include "tests/support/test_pool.h"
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

// Writes the picture through png_stream on pool in pieces of the given row counts, cycled.
util::result<void> encode(const std::string& path, const std::vector<std::uint8_t>& p, int w, int h,
                          util::thread_pool& pool, const png_stream_options& options, const std::vector<int>& pieces,
                          int* bands = nullptr)
{
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return util::error{"open", path};
    util::result<std::unique_ptr<png_stream>> s = png_stream::start(out, w, h, pool, options);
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


// The filtered rows inside a PNG file: its IDAT chunks joined and inflated.
std::string filtered_rows(const std::string& path)
{
    const std::string file = file_text(path);
    std::string stream;
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(file[i])); };
        const std::size_t length = byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
        if (file.compare(at + 4, 4, "IDAT") == 0)
            stream += file.substr(at + 8, length);
        at += length + 12;
    }
    std::string rows(1 << 20, '\0');
    for (;;) {
        uLongf size = rows.size();
        const int rc = uncompress(reinterpret_cast<Bytef*>(rows.data()), &size,
                                  reinterpret_cast<const Bytef*>(stream.data()), stream.size());
        if (rc == Z_BUF_ERROR) {
            rows.resize(rows.size() * 2);
            continue;
        }
        if (rc != Z_OK)
            return "inflate failed";
        rows.resize(size);
        return rows;
    }
}

// The picture written by libpng itself, every filter allowed, as it chooses by default.
void write_with_libpng(const std::string& path, const std::vector<std::uint8_t>& p, int w, int h)
{
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, out);
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_write_info(png, info);
    for (int y = 0; y < h; ++y)
        png_write_row(png, p.data() + static_cast<std::size_t>(y) * w * 3);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(out);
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
        util::thread_pool pool(thread_count(s.threads));
        int bands = 0;
        util::result<void> r = encode(path, p, s.w, s.h, pool, options, s.pieces, &bands);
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

// Each row's filter is the one libpng picks (the smallest sum of the bytes' magnitudes,
// the first such in filter order) and its bytes are libpng's, at widths whose rows end
// anywhere within 16 bytes. (One pixel wide, libpng tries only None and Up.)
TEST_F(png_stream_test, rows_are_filtered_as_libpng_filters_them)
{
    for (const int w : {2, 5, 6, 11, 16, 21, 37, 300}) {
        SCOPED_TRACE(testing::Message() << "width " << w);
        const int h = 150;
        const std::vector<std::uint8_t> p = picture(w, h, static_cast<unsigned>(w));
        util::thread_pool pool(2);
        ASSERT_TRUE(encode(dir.file("ours.png"), p, w, h, pool, {}, {h}));
        write_with_libpng(dir.file("libpng.png"), p, w, h);
        const std::string ours = filtered_rows(dir.file("ours.png")), theirs = filtered_rows(dir.file("libpng.png"));
        ASSERT_EQ(ours.size(), static_cast<std::size_t>(w * 3 + 1) * h);
        std::set<int> types;
        for (int y = 0; y < h; ++y)
            types.insert(ours[static_cast<std::size_t>(y) * (w * 3 + 1)]);
        if (w >= 16) {
            EXPECT_GE(types.size(), 3u) << "the picture gives several filters a row";
        }
        EXPECT_TRUE(ours == theirs);
    }
}

TEST_F(png_stream_test, threads_do_not_change_the_file)
{
    const int w = 900, h = 1800;
    const std::vector<std::uint8_t> p = picture(w, h, 5);
    // No workers: every band compressed on this thread as it fills.
    util::thread_pool inline_pool(0), one(1), many(7);
    ASSERT_TRUE(encode(dir.file("inline.png"), p, w, h, inline_pool, {}, {100}));
    ASSERT_TRUE(encode(dir.file("one.png"), p, w, h, one, {}, {100}));
    ASSERT_TRUE(encode(dir.file("many.png"), p, w, h, many, {}, {3, 250}));
    EXPECT_TRUE(file_text(dir.file("one.png")) == file_text(dir.file("many.png")));
    EXPECT_TRUE(file_text(dir.file("inline.png")) == file_text(dir.file("many.png")));
}

TEST_F(png_stream_test, full_device_fails_with_the_reason)
{
    const int w = 800, h = 1200;
    const std::vector<std::uint8_t> p = picture(w, h, 9);
    util::thread_pool pool(3);
    util::result<void> r = encode("/dev/full", p, w, h, pool, {}, {50});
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
        util::result<std::unique_ptr<png_stream>> s = png_stream::start(out, 10, 10, test_pool());
        ASSERT_TRUE(s);
        ASSERT_TRUE((*s)->write_rows(p.data(), 4));
        EXPECT_FALSE((*s)->write_rows(p.data(), 7));
        EXPECT_FALSE((*s)->finish());
        // Dropped here unfinished: no end chunk reaches the file.
    }
    std::fclose(out);
    EXPECT_EQ(file_text(path).find("IEND"), std::string::npos);
    EXPECT_FALSE(read_png_file(path));

    EXPECT_FALSE(png_stream::start(stdout, 0, 10, test_pool()));
    EXPECT_FALSE(png_stream::start(stdout, 10, -1, test_pool()));
}

} // namespace
