// The whole-image PNG writer and reader, each checked against ImageMagick as the other
// side: what we write it decodes to the same pixels, and what it writes we read the same.
#include "codec/png_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "tests/support/test_support.h"
#include "tests/support/tkx_fixture.h"

namespace {

// Pixels that differ in every channel and across rows, so a swapped channel, a row
// offset or a filter applied to the wrong row shows.
std::vector<std::uint8_t> pattern(int w, int h, int channels)
{
    std::vector<std::uint8_t> p(static_cast<std::size_t>(w) * h * channels);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* q = &p[(static_cast<std::size_t>(y) * w + x) * channels];
            q[0] = static_cast<std::uint8_t>(x * 7 + y);
            q[1] = static_cast<std::uint8_t>(y * 13 + (x >> 3));
            q[2] = static_cast<std::uint8_t>((x * y) ^ 0x5A);
            if (channels == 4)
                q[3] = static_cast<std::uint8_t>(x * 3 + y * 5);
        }
    return p;
}

std::string convert_raw(const std::string& path, int channels)
{
    int status = 0;
    std::string out = run_command(std::string(IMAGEMAGICK_CONVERT) + " " + shell_quoted(path) + " -depth 8 " +
                                      (channels == 4 ? "rgba:-" : "rgb:-"),
                                  &status);
    EXPECT_EQ(status, 0);
    return out;
}

void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    write_file(path, bytes);
}

class png_file_test : public ::testing::Test {
protected:
    temp_dir dir;
};

TEST_F(png_file_test, written_file_decodes_in_imagemagick_to_the_same_pixels)
{
    struct shape {
        int w, h, channels, level;
    };
    for (shape s : {shape{1, 1, 3, -1}, shape{37, 11, 3, -1}, shape{256, 256, 3, 9}, shape{300, 7, 4, 0},
                    shape{5, 90, 4, -1}}) {
        SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << "x" << s.channels << " level " << s.level);
        const std::vector<std::uint8_t> pixels = pattern(s.w, s.h, s.channels);
        const std::string path = dir.file("out.png");
        FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        util::result<void> r = write_png(out, pixels.data(), s.w, s.h, s.channels, s.level);
        std::fclose(out);
        ASSERT_TRUE(r) << r.err().text();
        EXPECT_EQ(convert_raw(path, s.channels), std::string(pixels.begin(), pixels.end()));

        // The file in memory is the same file.
        util::result<std::vector<std::uint8_t>> bytes = encode_png(pixels.data(), s.w, s.h, s.channels, s.level);
        ASSERT_TRUE(bytes);
        std::ifstream in(path, std::ios::binary);
        const std::string on_disk{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_EQ(std::string(bytes->begin(), bytes->end()), on_disk);
    }
}

TEST_F(png_file_test, reads_what_imagemagick_writes_in_every_layout)
{
    // One source picture, stored by ImageMagick as palette, grey, 16-bit, interlaced and
    // with alpha; each must read back as the source's 8-bit pixels.
    const int w = 23, h = 9;
    const std::vector<std::uint8_t> rgb = pattern(w, h, 3);
    const std::vector<std::uint8_t> rgba = pattern(w, h, 4);
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(w) * h);
    for (std::size_t i = 0; i < grey.size(); ++i)
        grey[i] = static_cast<std::uint8_t>(i * 11);
    write_bytes(dir.file("src.rgb"), rgb);
    write_bytes(dir.file("src.rgba"), rgba);
    write_bytes(dir.file("src.gray"), grey);
    // A picture with only four colours, for a palette file.
    std::vector<std::uint8_t> few = rgb;
    for (std::size_t i = 0; i < few.size(); ++i)
        few[i] = static_cast<std::uint8_t>((i / 3) % 4 * 60 + i % 3);
    write_bytes(dir.file("few.rgb"), few);

    struct layout {
        const char* name;
        const char* source;
        const char* options;
        const std::vector<std::uint8_t>* expected;
        int channels;
    };
    const std::vector<std::uint8_t> grey_as_rgb = [&] {
        std::vector<std::uint8_t> v;
        for (std::uint8_t g : grey)
            v.insert(v.end(), {g, g, g});
        return v;
    }();
    const layout layouts[] = {
        {"truecolour", "src.rgb", "-define png:color-type=2", &rgb, 3},
        {"palette", "few.rgb", "-define png:color-type=3", &few, 3},
        {"16-bit", "src.rgb", "-depth 16 -define png:bit-depth=16", &rgb, 3},
        {"interlaced", "src.rgb", "-interlace PNG", &rgb, 3},
        {"alpha", "src.rgba", "-define png:color-type=6", &rgba, 4},
        {"grey", "src.gray", "-define png:color-type=0", &grey_as_rgb, 3},
    };
    for (const layout& l : layouts) {
        SCOPED_TRACE(l.name);
        const std::string source = dir.file(l.source);
        const std::string kind = std::string(l.source).substr(std::string(l.source).find('.') + 1);
        const std::string png = dir.file(std::string(l.name) + ".png");
        int status = 0;
        run_command(std::string(IMAGEMAGICK_CONVERT) + " -size " + std::to_string(w) + "x" + std::to_string(h) +
                        " -depth 8 " + kind + ":" + shell_quoted(source) + " " + l.options + " " +
                        shell_quoted("png:" + png),
                    &status);
        ASSERT_EQ(status, 0);
        util::result<packed_picture> back = read_png_file(png);
        ASSERT_TRUE(back) << back.err().text();
        EXPECT_EQ(back->width, w);
        EXPECT_EQ(back->height, h);
        EXPECT_EQ(back->channels, l.channels);
        EXPECT_TRUE(back->data == *l.expected);
    }
}

TEST_F(png_file_test, damaged_files_are_refused_with_a_reason)
{
    const std::vector<std::uint8_t> pixels = pattern(40, 40, 3);
    util::result<std::vector<std::uint8_t>> good = encode_png(pixels.data(), 40, 40, 3, 6);
    ASSERT_TRUE(good);

    std::vector<std::uint8_t> truncated(good->begin(), good->begin() + static_cast<long>(good->size() / 2));
    std::vector<std::uint8_t> flipped = *good;
    flipped[flipped.size() / 2] ^= 0xFF; // inside the compressed data: a CRC or zlib error
    std::vector<std::uint8_t> not_png = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0};
    for (std::vector<std::uint8_t>* bytes : {&truncated, &flipped, &not_png}) {
        util::result<packed_picture> r = read_png(*bytes);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.err().what, "Can't read PNG");
        EXPECT_FALSE(r.err().why.empty());
    }

    // A size limit is applied before any pixel memory is taken.
    util::result<packed_picture> limited = read_png(*good, 40 * 40 - 1);
    ASSERT_FALSE(limited);
    EXPECT_NE(limited.err().why.find("40 x 40"), std::string::npos) << limited.err().why;

    util::result<packed_picture> missing = read_png_file(dir.file("missing.png"));
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.err().what.find("missing.png"), std::string::npos);
    EXPECT_EQ(missing.err().why, "No such file or directory");
}

TEST_F(png_file_test, write_failure_gives_the_system_reason)
{
    const std::vector<std::uint8_t> pixels = pattern(64, 64, 3);
    FILE* full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    util::result<void> r = write_png(full, pixels.data(), 64, 64, 3);
    std::fclose(full);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.err().why, "No space left on device");
    EXPECT_EQ(r.err().kind, util::error_kind::output_failed);

    EXPECT_FALSE(encode_png(pixels.data(), 0, 64, 3));
    EXPECT_FALSE(encode_png(pixels.data(), 64, 64, 2));
}

} // namespace
