// The decoder against the public BMP suite: well-formed pictures against their
// references, broken ones refused or decoded safely, every cut of a good one refused.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/gfx/dib_check.h"
#include "tests/support/test_support.h"

namespace {

using namespace dib_check;
namespace fs = std::filesystem;

fs::path suite_dir()
{
    return fs::path(BMPSUITE_DIR);
}

// The DIB inside a BMP file: the 14-byte file header removed.
std::vector<uint8_t> packed_dib(const std::vector<uint8_t>& file)
{
    if (file.size() < 14)
        return {};
    return std::vector<uint8_t>(file.begin() + 14, file.end());
}

struct ppm {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
};

// A binary PPM with a maximum of 255, as the build makes from the suite's PNG references.
bool read_ppm(const fs::path& p, ppm& out)
{
    std::ifstream in(p, std::ios::binary);
    std::string magic;
    int maxval = 0;
    if (!(in >> magic >> out.w >> out.h >> maxval) || magic != "P6" || maxval != 255)
        return false;
    in.get();
    out.rgb.resize(static_cast<size_t>(out.w) * out.h * 3);
    return static_cast<bool>(in.read(reinterpret_cast<char*>(out.rgb.data()), out.rgb.size()));
}

std::map<std::string, std::string> suite_index()
{
    std::map<std::string, std::string> index;
    std::ifstream in(suite_dir() / "index.tsv");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string image, reference;
        if (fields >> image >> reference)
            index[image] = reference;
    }
    return index;
}

#define SKIP_WITHOUT_SUITE()                                                                       \
    do {                                                                                           \
        if (!fs::is_directory(suite_dir() / "g"))                                                  \
            GTEST_SKIP() << "the BMP suite is not at " << suite_dir() << " (shared/ beside the clone)"; \
    } while (0)

std::vector<std::string> good_images()
{
    std::vector<std::string> names;
    if (fs::is_directory(suite_dir() / "g"))
        for (const auto& e : fs::directory_iterator(suite_dir() / "g"))
            if (e.path().extension() == ".bmp")
                names.push_back(e.path().stem().string());
    std::sort(names.begin(), names.end());
    if (names.empty())
        names.push_back("suite_missing");
    return names;
}

// Rounds an 8-bit reference channel to a channel of the given number of bits.
int narrow(int v, int bits)
{
    const int max = (1 << bits) - 1;
    return (v * max + 127) / 255;
}

class bmp_suite_good : public testing::TestWithParam<std::string> {};

TEST_P(bmp_suite_good, MatchesItsReferencePixelForPixel)
{
    SKIP_WITHOUT_SUITE();
    const std::string image = "g/" + GetParam() + ".bmp";
    const auto index = suite_index();
    ASSERT_TRUE(index.count(image)) << image << " is not listed in index.tsv";
    const fs::path reference = fs::path(DIB_REFERENCE_DIR) / (fs::path(index.at(image)).stem().string() + ".ppm");
    ppm ref;
    ASSERT_TRUE(read_ppm(reference, ref)) << "no converted reference " << reference
                                          << " (the build makes it with ImageMagick)";

    std::string why;
    bitmap_ptr bmp = decode(packed_dib(file_bytes(suite_dir() / image)), &why);
    ASSERT_NE(bmp, nullptr) << why;
    // The reference of a picture with tall pixels is resampled to square ones, so that
    // picture is held to a small mean difference instead of exact pixels.
    const int scale_y = ref.h / bmp->h;
    ASSERT_EQ(bmp->w, ref.w);
    ASSERT_GE(scale_y, 1);
    ASSERT_EQ(bmp->h * scale_y, ref.h);

    const int depth = bitmap_color_depth(bmp.get());
    if (scale_y > 1) {
        ASSERT_EQ(depth, 24);
        double difference = 0;
        for (int y = 0; y < ref.h; ++y)
            for (int x = 0; x < ref.w; ++x) {
                const uint8_t* p = &ref.rgb[(static_cast<size_t>(y) * ref.w + x) * 3];
                const rgba got = colour_at(bmp.get(), x, y / scale_y);
                difference += std::abs(got.r - p[0]) + std::abs(got.g - p[1]) + std::abs(got.b - p[2]);
            }
        // About 9 for the right rows; a picture one pixel off or upside down gives 37 and more.
        EXPECT_LT(difference / (3.0 * ref.w * ref.h), 16.0);
        return;
    }
    int mismatches = 0;
    std::string first;
    for (int y = 0; y < ref.h; ++y) {
        for (int x = 0; x < ref.w; ++x) {
            const uint8_t* p = &ref.rgb[(static_cast<size_t>(y) * ref.w + x) * 3];
            rgba want{p[0], p[1], p[2], 0}, got;
            if (depth == 15 || depth == 16) {
                got = narrow_channels(bmp.get(), x, y / scale_y);
                want = {narrow(p[0], 5), narrow(p[1], depth == 16 ? 6 : 5), narrow(p[2], 5), 0};
            } else {
                got = colour_at(bmp.get(), x, y / scale_y);
                got.a = 0;
            }
            if (!(got == want) && mismatches++ == 0) {
                std::ostringstream s;
                s << "at " << x << "," << y << ": " << got << " instead of " << want;
                first = s.str();
            }
        }
    }
    EXPECT_EQ(mismatches, 0) << first;
}

INSTANTIATE_TEST_SUITE_P(images, bmp_suite_good, testing::ValuesIn(good_images()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

TEST(bmp_suite, OutputDepthsFollowThePixelFormat)
{
    SKIP_WITHOUT_SUITE();
    const std::map<std::string, int> depths = {
        {"pal1", 24},   {"pal4rle", 24},    {"pal8os2", 24},      {"pal8v5", 24}, {"rgb16", 15},
        {"rgb16bfdef", 15}, {"rgb16-565", 16}, {"rgb16-565pal", 16}, {"rgb24", 24}, {"rgb24pal", 24},
        {"rgb32", 32},  {"rgb32bf", 32},    {"rgb32bfdef", 32},
    };
    for (const auto& [name, depth] : depths) {
        SCOPED_TRACE(name);
        bitmap_ptr bmp = decode(packed_dib(file_bytes(suite_dir() / "g" / (name + ".bmp"))));
        ASSERT_NE(bmp, nullptr);
        EXPECT_EQ(bitmap_color_depth(bmp.get()), depth);
    }
}

TEST(bmp_suite, BrokenImagesAreRefusedOrDecodedSafely)
{
    SKIP_WITHOUT_SUITE();
    // What each broken picture gives: decoded where what it holds is still a picture
    // (fields we never trust, runs that stray outside the picture, indices beyond the table).
    const std::set<std::string> decoded = {
        "badbitssize", "baddens1", "baddens2", "badfilesize", "badrle", "badrlebis",
        "badrleter", "badrle4", "badrle4bis", "badrle4ter", "pal8badindex",
    };
    int seen = 0;
    for (const auto& e : fs::directory_iterator(suite_dir() / "b")) {
        if (e.path().extension() != ".bmp")
            continue;
        const std::string name = e.path().stem().string();
        SCOPED_TRACE(name);
        ++seen;
        std::string why;
        bitmap_ptr bmp = decode(packed_dib(file_bytes(e.path())), &why);
        if (decoded.count(name)) {
            EXPECT_NE(bmp, nullptr) << why;
        } else {
            EXPECT_EQ(bmp, nullptr);
            EXPECT_FALSE(why.empty());
        }
    }
    EXPECT_GE(seen, static_cast<int>(decoded.size()));
}

TEST(bmp_suite, QuestionableImagesDecodeAtTheirOwnSizeOrNotAtAll)
{
    SKIP_WITHOUT_SUITE();
    if (!fs::is_directory(suite_dir() / "q"))
        GTEST_SKIP() << "this copy of the BMP suite has no q/ folder";
    for (const auto& e : fs::directory_iterator(suite_dir() / "q")) {
        if (e.path().extension() != ".bmp")
            continue;
        SCOPED_TRACE(e.path().filename().string());
        const auto dib = packed_dib(file_bytes(e.path()));
        bitmap_ptr bmp = decode(dib);
        if (!bmp)
            continue;
        // Either way, a bitmap that comes out has the size its header gives.
        const bool core = (dib[0] | (dib[1] << 8)) == 12;
        const int32_t w = core ? (dib[4] | (dib[5] << 8)) : int32_t(dib[4] | (dib[5] << 8) | (dib[6] << 16) | (uint32_t(dib[7]) << 24));
        const int32_t h = core ? (dib[6] | (dib[7] << 8)) : int32_t(dib[8] | (dib[9] << 8) | (dib[10] << 16) | (uint32_t(dib[11]) << 24));
        EXPECT_EQ(bmp->w, w);
        EXPECT_EQ(bmp->h, std::abs(h));
    }
}

TEST(bmp_suite, IndicesBeyondTheTableDecodeBlack)
{
    SKIP_WITHOUT_SUITE();
    const auto file = file_bytes(suite_dir() / "b" / "pal8badindex.bmp");
    bitmap_ptr bmp = decode(packed_dib(file));
    ASSERT_NE(bmp, nullptr);
    const uint32_t offset = file[10] | (file[11] << 8) | (file[12] << 16) | (file[13] << 24);
    const uint32_t used = file[46] | (file[47] << 8);
    const int stride = (bmp->w + 3) & ~3;
    int beyond = 0;
    for (int y = 0; y < bmp->h; ++y) {
        for (int x = 0; x < bmp->w; ++x) {
            const uint8_t index = file[offset + static_cast<size_t>(bmp->h - 1 - y) * stride + x];
            const uint8_t* entry = &file[14 + 40 + 4 * index];
            const rgba want = index < used ? rgba{entry[2], entry[1], entry[0], 0} : rgba{0, 0, 0, 0};
            beyond += index >= used;
            ASSERT_EQ(colour_at(bmp.get(), x, y), want) << x << "," << y << " index " << int(index);
        }
    }
    EXPECT_GT(beyond, 0);
}

TEST(bmp_suite, EveryCutOfAGoodImageIsRefused)
{
    SKIP_WITHOUT_SUITE();
    for (const std::string& name : good_images()) {
        SCOPED_TRACE(name);
        const auto dib = packed_dib(file_bytes(suite_dir() / "g" / (name + ".bmp")));
        ASSERT_FALSE(dib.empty());
        // Every length inside the headers and tables, then samples through the rows.
        std::vector<size_t> cuts;
        for (size_t n = 0; n < std::min<size_t>(dib.size(), 1200); ++n)
            cuts.push_back(n);
        for (size_t n = 1200; n < dib.size(); n += 97)
            cuts.push_back(n);
        cuts.push_back(dib.size() - 1);
        for (size_t n : cuts) {
            // A copy of exactly n bytes, so that ASan sees any read past the end.
            std::vector<uint8_t> cut(dib.begin(), dib.begin() + n);
            bitmap_ptr bmp = decode(cut);
            EXPECT_EQ(bmp, nullptr) << "cut to " << n << " of " << dib.size() << " bytes";
            if (bmp)
                break;
        }
    }
}

} // namespace
