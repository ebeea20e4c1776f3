// Libraries we write, loaded by Windows itself: a mingw-w64 program under Wine maps each
// one (LoadLibraryA, or as an image resource for a 32-bit one), loads every bitmap with
// LoadImageA and reads its pixels back with GetDIBits; they must be our decoder's.
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "codec/png_file.h"
#include "gfx/colour.h"
#include "gfx/dib.h"
#include "gfx/dib_writer.h"
#include "gfx/pe.h"
#include "gfx/pe_writer.h"
#include "tests/support/dib_samples.h"
#include "tests/support/test_support.h"
#include "tests/support/tkx_fixture.h"

namespace {

// What the program wrote of one bitmap.
struct loaded_bitmap {
    int id = 0, width = 0, height = 0;
    std::string bgra;  // 4 bytes a pixel, top row first
};

std::string windows_path(const std::string& path)
{
    std::string p = "Z:" + std::filesystem::absolute(path).string();
    for (char& c : p)
        if (c == '/')
            c = '\\';
    return p;
}

std::vector<loaded_bitmap> load_under_wine(const std::string& mode, const std::string& library,
                                           const std::vector<int>& ids, const temp_dir& dir)
{
    const std::string out = dir.file("loaded.bin");
    std::filesystem::remove(out);
    // A prefix of the build's own, made by the suite's first test; a program that hangs fails.
    std::string command = "WINEPREFIX=";
    command += shell_quoted(TARNMAP_WINE_PREFIX);
    command += " WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= timeout 120 wine ";
    command += shell_quoted(TARNMAP_LOAD_BITMAPS);
    command += " " + mode + " " + shell_quoted(windows_path(out)) + " " + shell_quoted(windows_path(library));
    for (int id : ids) {
        command += ' ';
        command += std::to_string(id);
    }
    int status = -1;
    command += " 2>&1";
    const std::string said = run_command(command, &status);
    if (status != 0)
        throw std::runtime_error(mode + " " + library + ": status " + std::to_string(status) + ": " + said);
    std::istringstream in(file_text(out));
    std::vector<loaded_bitmap> bitmaps;
    loaded_bitmap b;
    while (in >> b.id >> b.width >> b.height && in.get() == '\n') {
        if (b.width <= 0 || b.height <= 0 || b.width > 4096 || b.height > 4096)
            throw std::runtime_error("the program reports a bitmap of " + std::to_string(b.width) + " x " +
                                     std::to_string(b.height));
        b.bgra.resize(static_cast<size_t>(b.width) * b.height * 4);
        if (!in.read(b.bgra.data(), static_cast<std::streamsize>(b.bgra.size())))
            throw std::runtime_error("the program's pixels end early");
        bitmaps.push_back(b);
    }
    return bitmaps;
}

// The pictures tarnmap-convert unpacks from the library, by id (each id in one language).
std::map<int, packed_picture> unpacked(const std::string& library, const temp_dir& dir)
{
    const std::string folder = dir.file("unpacked");
    int status = -1;
    const std::string said = run_command(shell_quoted(TARNMAP_CONVERT) + " " + shell_quoted(library) + " " +
                                             shell_quoted(folder) + " 2>&1",
                                         &status);
    EXPECT_EQ(status, 0) << said;
    std::map<int, packed_picture> pictures;
    for (const std::string& name : names_in(folder))
        if (name.ends_with(".png"))
            if (auto png = read_png_file(folder + "/" + name))
                pictures[std::stoi(name)] = std::move(*png);
    return pictures;
}

// Windows' pixels against the PNG's: the same where it is drawn, the key colour (black,
// or pink) where it is left out.
int differences(const std::string& bgra, const packed_picture& png)
{
    int wrong = 0;
    for (size_t i = 0; i < bgra.size() / 4; ++i) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&bgra[i * 4]);
        const uint8_t* q = &png.data[i * static_cast<size_t>(png.channels)];
        const bool drawn = png.channels == 3 || q[3] == 255;
        const bool keyed = (p[0] | p[1] | p[2]) == 0 || (p[0] == 255 && p[1] == 0 && p[2] == 255);
        wrong += drawn ? p[0] != q[2] || p[1] != q[1] || p[2] != q[0] : !keyed;
    }
    return wrong;
}

// Every bitmap of the library as Windows gave it, against our decoder's reading of it and
// the PNG tarnmap-convert unpacks of it.
void expect_windows_sees_our_pictures(const std::string& mode, const std::string& path, const temp_dir& dir)
{
    auto module = pe_load(path);
    ASSERT_TRUE(module) << module.err().text();
    std::vector<int> ids;
    for (const auto& [id, data] : (*module)->bitmaps)
        ids.push_back(static_cast<int>(id));
    ASSERT_FALSE(ids.empty());
    const std::vector<loaded_bitmap> loaded = load_under_wine(mode, path, ids, dir);
    ASSERT_EQ(loaded.size(), ids.size()) << mode << " " << path;
    const std::map<int, packed_picture> pngs = unpacked(path, dir);
    for (const loaded_bitmap& b : loaded) {
        ASSERT_TRUE(pngs.contains(b.id)) << "no PNG of bitmap " << b.id;
        const packed_picture& png = pngs.at(b.id);
        ASSERT_EQ(b.width, png.width) << "bitmap " << b.id;
        ASSERT_EQ(b.height, png.height) << "bitmap " << b.id;
        EXPECT_EQ(differences(b.bgra, png), 0) << mode << " " << path << " bitmap " << b.id << " against its PNG";
        const auto& data = *pe_find_bitmap(**module, static_cast<uint32_t>(b.id));
        util::result<gfx::image> ours = decode_dib(data.data(), data.size());
        ASSERT_TRUE(ours) << b.id;
        ASSERT_EQ(b.width, ours->width()) << "bitmap " << b.id;
        ASSERT_EQ(b.height, ours->height()) << "bitmap " << b.id;
        const gfx::pixel_format format{ours->depth(), {}, nullptr};
        int wrong = 0;
        for (int y = 0; y < b.height; ++y)
            for (int x = 0; x < b.width; ++x) {
                const gfx::rgb8 c = gfx::colour_parts(format, ours->view().get(x, y));
                const char* p = &b.bgra[(static_cast<size_t>(y) * b.width + x) * 4];
                wrong += static_cast<uint8_t>(p[0]) != c.b || static_cast<uint8_t>(p[1]) != c.g ||
                         static_cast<uint8_t>(p[2]) != c.r;
            }
        EXPECT_EQ(wrong, 0) << mode << " " << path << " bitmap " << b.id;
    }
}

std::string write_library(const std::string& path, const std::vector<pe_bitmap>& bitmaps, pe_kind kind)
{
    auto bytes = pe_write(bitmaps, kind);
    if (!bytes)
        throw std::runtime_error(bytes.err().text());
    write_file(path, *bytes);
    return path;
}

// Every stored form, at widths that leave each row's padding its own length, made by
// hand and by our DIB writer.
TEST(pe_under_windows, every_form_of_bitmap_loads_with_its_size_and_pixels)
{
    temp_dir dir;
    std::vector<std::vector<uint8_t>> dibs;
    std::vector<pe_bitmap> bitmaps;
    int n = 0;
    for (dib_form form : all_dib_forms)
        for (int w : {1, 6, 13})
            dibs.push_back(sample_dib(form, w, 3 + n % 4, n)), ++n;
    // And our DIB writer's, in each form's storage: colours of its palette, or exact in it.
    for (dib_form form : all_dib_forms) {
        const dib_storage storage = *dib_storage_of(sample_dib(form, 2, 2, 5));
        const int w = 11, h = 5;
        std::vector<uint8_t> rgb;
        for (int i = 0; i < w * h; ++i) {
            const uint8_t v = static_cast<uint8_t>(i * 8 % 256);
            const gfx::rgb8 c = storage.palette.empty() ? gfx::rgb8{gfx::scale5(v >> 3), 8, gfx::scale5((255 - v) >> 3)}
                                                        : storage.palette[static_cast<size_t>(i / 3) % storage.palette.size()];
            rgb.insert(rgb.end(), {c.r, c.g, c.b});
        }
        std::optional<std::vector<uint8_t>> encoded = dib_encode(storage, rgb.data(), w, h);
        ASSERT_TRUE(encoded) << dib_form_name(form);
        dibs.push_back(std::move(*encoded));
    }
    for (size_t i = 0; i < dibs.size(); ++i)
        bitmaps.push_back({static_cast<uint16_t>(101 + i), static_cast<uint16_t>(i % 3 ? 0 : 1033), dibs[i]});
    const std::string pe32 = write_library(dir.file("pe32.tkx"), bitmaps, pe_kind::pe32);
    const std::string pe64 = write_library(dir.file("pe64.tkx"), bitmaps, pe_kind::pe32_plus);
    std::filesystem::copy_file(pe64, pe64 + ".copy.tkx");
    expect_windows_sees_our_pictures("resource", pe32, dir);
    expect_windows_sees_our_pictures("load", pe64, dir);
    expect_windows_sees_our_pictures("resource", pe64, dir);
    // Two images that want one base: the loader must move the second.
    expect_windows_sees_our_pictures("twice", pe64, dir);
}

// The demo world's libraries as the build writes them (PE32), and their resources
// written again as PE32+.
TEST(pe_under_windows, the_demo_libraries_load_as_written_and_as_64_bit_images)
{
    temp_dir dir;
    for (int n = 3; n <= 7; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "/gfx/gfx%03d.tkx", n);
        const std::string demo = std::string(TARNMAP_DEMO_DIR) + name;
        expect_windows_sees_our_pictures("resource", demo, dir);
        auto module = pe_load(demo);
        ASSERT_TRUE(module);
        std::vector<pe_bitmap> bitmaps;
        for (const pe_resource_info& r : (*module)->resources)
            bitmaps.push_back({static_cast<uint16_t>(r.name.id), static_cast<uint16_t>(r.language.id), r.data});
        expect_windows_sees_our_pictures("load", write_library(dir.file("64.tkx"), bitmaps, pe_kind::pe32_plus),
                                         dir);
    }
}

} // namespace
