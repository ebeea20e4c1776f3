// tarnmap-render as an exporter, run as a program on real map files and libraries: the
// PNG decoded by libpng and ImageMagick against the BMP, regions against crops of the
// whole picture, reductions against means computed here, layer masks against maps that
// only hold those layers, and the failures that must leave no file behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "codec/png_file.h"
#include "tests/export/busy_tiles.h"
#include "tests/support/test_support.h"
#include "tests/support/tkx_fixture.h"
#include "tests/app/viewer/fixture.h"

namespace {

namespace fs = std::filesystem;

std::vector<placed_tile> only_layers(const std::vector<placed_tile>& tiles, std::set<int> layers)
{
    std::vector<placed_tile> kept;
    for (const placed_tile& t : tiles)
        if (layers.count(t.layer))
            kept.push_back(t);
    return kept;
}

// The picture libpng reads, in the rgb_picture form ImageMagick's reads come in.
rgb_picture libpng_picture(const std::string& path)
{
    util::result<packed_picture> p = read_png_file(path);
    if (!p)
        throw std::runtime_error(p.err().text());
    EXPECT_EQ(p->channels, 3);
    return rgb_picture{p->width, p->height, p->data};
}

// The w x h rectangle of p at (x, y), which lies inside it.
rgb_picture region_of(const rgb_picture& p, int x, int y, int w, int h)
{
    rgb_picture part{w, h, {}};
    for (int row = y; row < y + h; ++row) {
        const auto from = p.rgb.begin() + (static_cast<std::ptrdiff_t>(row) * p.w + x) * 3;
        part.rgb.insert(part.rgb.end(), from, from + static_cast<std::ptrdiff_t>(w) * 3);
    }
    return part;
}

bool same_picture(const rgb_picture& a, const rgb_picture& b)
{
    return a.w == b.w && a.h == b.h && a.rgb == b.rgb;
}

// 60 x 60 cells: 4096 x 2176 pixels, several bands at every depth.
constexpr int big_max = 59;

class export_tool : public testing::Test {
protected:
    temp_dir dir;
    void SetUp() override
    {
        fs::create_directory_symlink(tile_libraries(), dir.file("gfx"));
        write_file(dir.file("big.tkz"), grouped_map_bytes(big_max, busy_tiles(big_max)));
    }

    void run_ok(const std::vector<std::string>& args)
    {
        std::string err;
        ASSERT_EQ(render(dir.path(), args, &err), 0) << err;
        EXPECT_EQ(err, "");  // nothing on standard error when it is no terminal
    }

    // The whole 1:1 picture, rendered once per test as BMP.
    const rgb_picture& whole()
    {
        if (whole_.w == 0) {
            run_ok({"big.tkz", "whole.bmp"});
            whole_ = load_picture(dir.file("whole.bmp"));
        }
        return whole_;
    }

private:
    rgb_picture whole_;
};

TEST_F(export_tool, png_decodes_in_libpng_and_imagemagick_to_the_bmp_pixels)
{
    for (const char* ini : {"", "[tarnmap]\ndepth = 16\n", "[tarnmap]\ndepth = 8\n"}) {
        SCOPED_TRACE(ini);
        write_text(dir.file("tarnmap.ini"), ini);
        run_ok({"big.tkz", "out.bmp"});
        run_ok({"big.tkz", "out.png"});
        const rgb_picture bmp = load_picture(dir.file("out.bmp"));
        ASSERT_EQ(bmp.w, 4096);
        ASSERT_EQ(bmp.h, 2176);
        EXPECT_TRUE(same_picture(libpng_picture(dir.file("out.png")), bmp));
        EXPECT_TRUE(same_picture(load_picture(dir.file("out.png")), bmp));
    }
    // The picture is no blank: the busy map's layers show in it.
    const rgb_picture bmp = load_picture(dir.file("out.bmp"));
    std::set<std::uint32_t> colours;
    for (int y = 0; y < bmp.h; y += 7)
        for (int x = 0; x < bmp.w; x += 5)
            colours.insert(bmp.at(x, y));
    EXPECT_GE(colours.size(), 5u);
}

TEST_F(export_tool, regions_equal_the_crop_of_the_whole_picture_across_bands_and_edges)
{
    const rgb_picture& full = whole();
    struct crop {
        int x, y, w, h;                 // asked
        int cx, cy, cw, ch;             // after clipping
    };
    const crop crops[] = {
        {1, 1, 4094, 2174, 1, 1, 4094, 2174},          // one pixel in from every edge
        {1001, 500, 333, 1500, 1001, 500, 333, 1500},  // odd sizes across band edges
        {-50, -20, 100, 60, 0, 0, 50, 40},             // clipped at the top left
        {4050, 2170, 500, 500, 4050, 2170, 46, 6},     // clipped at the bottom right
        {0, 2175, 4096, 1, 0, 2175, 4096, 1},          // the last row
    };
    for (const crop& c : crops) {
        for (const char* ext : {"bmp", "png"}) {
            SCOPED_TRACE(testing::Message() << c.x << "," << c.y << "," << c.w << "," << c.h << " " << ext);
            const std::string out = std::string("region.") + ext;
            run_ok({"big.tkz", out, "--region",
                    std::to_string(c.x) + "," + std::to_string(c.y) + "," + std::to_string(c.w) + "," +
                        std::to_string(c.h)});
            const rgb_picture part = load_picture(dir.file(out));
            ASSERT_EQ(part.w, c.cw);
            ASSERT_EQ(part.h, c.ch);
            EXPECT_TRUE(same_window(part, 0, 0, full, c.cx, c.cy, c.cw, c.ch));
        }
    }
}

TEST_F(export_tool, scale_is_the_rounded_mean_of_each_block_with_the_size_rounded_up)
{
    const rgb_picture& full = whole();
    // A region whose sides are no multiple of any N, so every reduction has edge blocks.
    const int rx = 37, ry = 800, rw = 1001, rh = 1203;
    for (int n : {2, 4, 8, 16, 32}) {
        for (const char* ext : {"bmp", "png"}) {
            SCOPED_TRACE(testing::Message() << "1/" << n << " " << ext);
            const std::string out = std::string("scaled.") + ext;
            run_ok({"big.tkz", out, "--scale", "1/" + std::to_string(n), "--region",
                    std::to_string(rx) + "," + std::to_string(ry) + "," + std::to_string(rw) + "," +
                        std::to_string(rh)});
            const rgb_picture small = load_picture(dir.file(out));
            ASSERT_EQ(small.w, (rw + n - 1) / n);
            ASSERT_EQ(small.h, (rh + n - 1) / n);
            const rgb_picture expected = box_mean(region_of(full, rx, ry, rw, rh), n);
            long wrong = 0;
            for (int oy = 0; oy < small.h; ++oy)
                for (int ox = 0; ox < small.w; ++ox)
                    wrong += small.at(ox, oy) != expected.at(ox, oy);
            EXPECT_EQ(wrong, 0);
        }
    }
}

TEST_F(export_tool, layer_mask_draws_what_a_map_of_only_those_layers_draws)
{
    const std::vector<placed_tile> tiles = busy_tiles(big_max);
    struct mask {
        const char* arg;
        std::set<int> layers;
    };
    for (const mask& m : {mask{"0,2", {0, 2}}, mask{"0-3,6", {0, 1, 2, 3, 6}}, mask{"5", {5}}}) {
        SCOPED_TRACE(m.arg);
        write_file(dir.file("some.tkz"), grouped_map_bytes(big_max, only_layers(tiles, m.layers)));
        run_ok({"big.tkz", "masked.png", "--layers", m.arg});
        run_ok({"some.tkz", "some.png"});
        const rgb_picture masked = libpng_picture(dir.file("masked.png"));
        EXPECT_TRUE(same_picture(masked, libpng_picture(dir.file("some.png"))));
        EXPECT_FALSE(same_picture(masked, whole()));
    }
}

TEST_F(export_tool, depth_and_threads_options_override_the_settings)
{
    // --depth draws as the depth setting would: the same file, byte for byte.
    write_text(dir.file("tarnmap.ini"), "[tarnmap]\ndepth = 15\nthreads = 3\n");
    run_ok({"big.tkz", "by_setting.bmp"});
    write_text(dir.file("tarnmap.ini"), "[tarnmap]\ndepth = 32\n");
    run_ok({"big.tkz", "by_option.bmp", "--depth", "15"});
    EXPECT_TRUE(file_text(dir.file("by_option.bmp")) == file_text(dir.file("by_setting.bmp")));
    // Over an 8-bit setting (which would write indices and a palette) it gives the file of
    // a 32-bit render.
    whole();
    write_text(dir.file("tarnmap.ini"), "[tarnmap]\ndepth = 8\n");
    run_ok({"big.tkz", "over_eight.bmp", "--depth", "32"});
    EXPECT_TRUE(file_text(dir.file("over_eight.bmp")) == file_text(dir.file("whole.bmp")));

    // Any number of threads writes the same file.
    run_ok({"big.tkz", "one.png", "--threads", "1"});
    run_ok({"big.tkz", "many.png", "--threads", "7"});
    EXPECT_TRUE(file_text(dir.file("one.png")) == file_text(dir.file("many.png")));
}

TEST_F(export_tool, standard_output_takes_the_format_given)
{
    run_ok({"big.tkz", "-", "--format", "png", "--region", "0,0,300,200"});
    fs::rename(dir.file("stdout.txt"), dir.file("piped.png"));
    run_ok({"big.tkz", "-", "--region", "0,0,300,200"});
    fs::rename(dir.file("stdout.txt"), dir.file("piped.bmp"));
    run_ok({"big.tkz", "REGION.PNG", "--region", "0,0,300,200"});
    const rgb_picture expected = libpng_picture(dir.file("REGION.PNG"));
    EXPECT_TRUE(same_picture(libpng_picture(dir.file("piped.png")), expected));
    EXPECT_TRUE(same_picture(load_picture(dir.file("piped.bmp")), expected));
}

TEST_F(export_tool, mistakes_are_refused_with_a_message_and_no_file)
{
    struct refusal {
        std::vector<std::string> args;
        int status;  // 2: the command line alone is wrong; 1: it is wrong for this map
        const char* message;
    };
    const refusal refusals[] = {
        {{"big.tkz", "out.jpg"}, 2, "Can't write out.jpg: unknown extension .jpg\nthe formats are .bmp and .png"},
        {{"big.tkz", "out"}, 2, "Can't tell the picture format of out\n"},
        {{"big.tkz", "-", "--format", "gif"}, 2, "Unknown picture format: gif\n"},
        {{"big.tkz", "out.png", "--layers", "0,7"}, 2, "Bad --layers: 0,7\n"},
        {{"big.tkz", "out.png", "--layers", "3-1"}, 2, "Bad --layers: 3-1\n"},
        {{"big.tkz", "out.png", "--layers", ""}, 2, "Bad --layers: \n"},
        {{"big.tkz", "out.png", "--scale", "1/3"}, 2, "Bad --scale: 1/3\n"},
        {{"big.tkz", "out.png", "--scale", "1/64"}, 2, "Bad --scale: 1/64\n"},
        {{"big.tkz", "out.png", "--region", "1,2,3"}, 2, "Bad --region: 1,2,3\n"},
        {{"big.tkz", "out.png", "--region", "5000,0,10,10"}, 1,
         "The region 5000,0,10,10 lies outside the picture (4096 x 2176)"},
        // Empty is not outside: no picture has a place for it.
        {{"big.tkz", "out.png", "--region", "0,0,0,10"}, 2, "Bad --region: 0,0,0,10\nthe rectangle is empty"},
        {{"big.tkz", "out.png", "--region", "10,10,5,-3"}, 2, "Bad --region: 10,10,5,-3\nthe rectangle is empty"},
        {{"big.tkz", "out.png", "--depth", "8"}, 2, "--depth: 8 not in {15,16,24,32}"},
        {{"big.tkz", "out.png", "--fit", "0"}, 2, "--fit: Value 0 not in range 1 to 2048"},
        {{"big.tkz", "out.png", "--fit", "2049"}, 2, "--fit: Value 2049 not in range 1 to 2048"},
        {{"big.tkz", "out.png", "--fit", "64", "--scale", "1/2"}, 2, "--scale excludes --fit"},
        {{"big.tkz", "out.png", "--fit", "64", "--region", "0,0,9,9"}, 2, "--region excludes --fit"},
        {{"big.tkz", "out.png", "--fit", "64", "--palette"}, 2, "--palette excludes --fit"},
    };
    for (const refusal& r : refusals) {
        SCOPED_TRACE(r.args[1] + " " + (r.args.size() > 3 ? r.args[3] : ""));
        std::string err;
        EXPECT_EQ(render(dir.path(), r.args, &err), r.status);
        EXPECT_EQ(err.substr(0, std::string(r.message).size()), r.message) << err;
        const bool hinted = err.find("\nRun with --help for more information.\n") != std::string::npos;
        EXPECT_EQ(hinted, r.status == 2) << err;
    }
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"gfx", "big.tkz", "stdout.txt", "stderr.txt"}));
}

TEST_F(export_tool, fit_on_aligned_blocks_is_the_reduction_by_the_same_factor)
{
    // 4096 x 2176 into 256: sixteen pixels a side per output pixel, --scale 1/16 but for
    // the rounding of the box step (boxes of 4, then 4 x 4 of those).
    for (const char* ext : {"png", "bmp"}) {
        SCOPED_TRACE(ext);
        run_ok({"big.tkz", std::string("fit.") + ext, "--fit", "256"});
        run_ok({"big.tkz", std::string("scaled.") + ext, "--scale", "1/16"});
        const rgb_picture fit = load_picture(dir.file(std::string("fit.") + ext));
        const rgb_picture scaled = load_picture(dir.file(std::string("scaled.") + ext));
        ASSERT_EQ(fit.w, 256);
        ASSERT_EQ(fit.h, 136);
        int worst = 0, same = 0;
        for (int y = 0; y < fit.h; ++y)
            for (int x = 0; x < fit.w; ++x) {
                same += fit.at(x, y) == scaled.at(x, y);
                for (int shift : {0, 8, 16})
                    worst = std::max(worst, std::abs(static_cast<int>((fit.at(x, y) >> shift) & 255) -
                                                     static_cast<int>((scaled.at(x, y) >> shift) & 255)));
            }
        EXPECT_LE(worst, 1);
        EXPECT_GT(same, fit.w * fit.h / 2);
    }
    // One fitted picture, whichever format carries it: the BMP's rows, their order and
    // channels against the PNG's, decoded apart.
    EXPECT_TRUE(same_picture(load_picture(dir.file("fit.bmp")), load_picture(dir.file("fit.png"))));
}

TEST_F(export_tool, fit_is_the_area_mean_of_the_whole_picture)
{
    // 300 does not divide the picture: 13.65 source pixels per output pixel, so each one
    // takes parts of boxed blocks. Against the mean of the 1:1 picture over each output
    // pixel's area, computed here: off by rounding, and by detail inside a block.
    const rgb_picture& full = whole();
    for (int n : {300, 97}) {
        SCOPED_TRACE(n);
        run_ok({"big.tkz", "fit.png", "--fit", std::to_string(n)});
        const rgb_picture fit = libpng_picture(dir.file("fit.png"));
        ASSERT_EQ(fit.w, n);
        ASSERT_EQ(fit.h, static_cast<int>(std::lround(2176.0 * n / 4096)));
        const double sx = 4096.0 / fit.w, sy = 2176.0 / fit.h;
        double off = 0;
        int worst = 0;
        for (int oy = 0; oy < fit.h; ++oy)
            for (int ox = 0; ox < fit.w; ++ox) {
                double sum[3] = {0, 0, 0};
                for (int y = static_cast<int>(oy * sy); y < std::min(2176.0, (oy + 1) * sy); ++y) {
                    const double cy = std::min(y + 1.0, (oy + 1) * sy) - std::max<double>(y, oy * sy);
                    for (int x = static_cast<int>(ox * sx); x < std::min(4096.0, (ox + 1) * sx); ++x) {
                        const double c = cy * (std::min(x + 1.0, (ox + 1) * sx) - std::max<double>(x, ox * sx));
                        const std::uint32_t p = full.at(x, y);
                        sum[0] += c * (p >> 16);
                        sum[1] += c * ((p >> 8) & 255);
                        sum[2] += c * (p & 255);
                    }
                }
                const std::uint32_t got = fit.at(ox, oy);
                for (int k = 0; k < 3; ++k) {
                    const int d = static_cast<int>(std::lround(std::fabs(sum[k] / (sx * sy) - ((got >> (16 - 8 * k)) & 255))));
                    off += d;
                    worst = std::max(worst, d);
                }
            }
        EXPECT_LT(off / (3.0 * fit.w * fit.h), 0.75);
        EXPECT_LE(worst, 24);
    }
}

TEST_F(export_tool, fit_reads_beside_the_map_whatever_the_working_folder_holds)
{
    // The map in a folder of its own with its libraries; the working folder holds other
    // libraries (none valid) and a settings file that every program refuses.
    fs::create_directory(dir.file("maps"));
    fs::create_directory_symlink(tile_libraries(), dir.file("maps/gfx"));
    fs::copy_file(dir.file("big.tkz"), dir.file("maps/big.tkz"));
    run_ok({"maps/big.tkz", "beside.png", "--fit", "128"});
    fs::create_directory(dir.file("elsewhere"));
    fs::create_directory(dir.file("elsewhere/gfx"));
    for (int n = 3; n <= 7; ++n)
        write_text(dir.file("elsewhere/gfx/gfx00" + std::to_string(n) + ".tkx"), "not a library");
    write_text(dir.file("elsewhere/tarnmap.ini"), "[tarnmap]\nwidth = 0\n");
    std::string err;
    ASSERT_EQ(render(dir.file("elsewhere"), {dir.file("maps/big.tkz"), dir.file("away.png"), "--fit", "128"}, &err), 0)
        << err;
    EXPECT_TRUE(same_picture(libpng_picture(dir.file("away.png")), libpng_picture(dir.file("beside.png"))));
    // Without --fit the same working folder is the one read, and refused.
    EXPECT_EQ(render(dir.file("elsewhere"), {dir.file("maps/big.tkz"), dir.file("plain.png")}, &err), 1);
    EXPECT_NE(err.find("width = 0"), std::string::npos) << err;
    // The map's folder settings do count: a bad one beside the map refuses the thumbnail.
    write_text(dir.file("maps/tarnmap.ini"), "[tarnmap]\ntile_memory_mb = 0\n");
    EXPECT_EQ(render(dir.file("elsewhere"), {dir.file("maps/big.tkz"), dir.file("bad.png"), "--fit", "128"}, &err), 1);
    EXPECT_FALSE(fs::exists(dir.file("bad.png")));
}

// No output may replace what the run reads: the map, its settings or a library, by any
// path, symbolic or hard link, in every format, nor a --web folder that holds one of them.
// Each is refused with exit 1 and every file is kept as it was.
TEST_F(export_tool, an_output_that_is_an_input_is_refused_and_the_input_kept)
{
    // Libraries of its own, so that a fault could not reach the shared ones.
    fs::remove(dir.file("gfx"));
    fs::copy(tile_libraries(), dir.file("gfx"));
    const std::string map = file_text(dir.file("big.tkz"));
    const std::string library = file_text(dir.file("gfx/gfx004.tkx"));
    std::ofstream(dir.file("tarnmap.ini")) << "[tarnmap]\n";
    fs::create_directory(dir.file("sub"));
    fs::create_symlink("big.tkz", dir.file("preview.png"));
    fs::create_symlink("preview.png", dir.file("chain.bmp"));
    fs::create_hard_link(dir.file("big.tkz"), dir.file("sub/hard.bmp"));
    const std::string the_map = "it is the map big.tkz, which this run reads";
    struct refusal {
        std::vector<std::string> args;
        std::string message;
    };
    const refusal refusals[] = {
        {{"big.tkz", "big.tkz", "--format", "bmp"}, "Can't save big.tkz: " + the_map},
        {{"big.tkz", "./sub/../big.tkz", "--format", "png"}, "Can't save ./sub/../big.tkz: " + the_map},
        {{"big.tkz", dir.file("big.tkz"), "--format", "bmp"}, "Can't save " + dir.file("big.tkz") + ": " + the_map},
        {{"big.tkz", "preview.png"}, "Can't save preview.png: " + the_map},
        {{"big.tkz", "chain.bmp", "--scale", "1/4"}, "Can't save chain.bmp: " + the_map},
        {{"big.tkz", "sub/hard.bmp", "--region", "0,0,8,8"}, "Can't save sub/hard.bmp: " + the_map},
        {{"big.tkz", "preview.png", "--fit", "64"}, "Can't save preview.png: it is the map big.tkz, which"},
        {{"big.tkz", "preview.png", "--palette"}, "Can't save preview.png: " + the_map},
        {{"big.tkz", "./gfx/../gfx/gfx004.tkx", "--format", "bmp"},
         "Can't save ./gfx/../gfx/gfx004.tkx: it is the graphics library ./gfx/gfx004.tkx, which this run reads"},
        {{"big.tkz", "tarnmap.ini", "--format", "png"},
         "Can't save tarnmap.ini: it is the settings file tarnmap.ini, which this run reads"},
    };
    for (const refusal& r : refusals) {
        SCOPED_TRACE(r.args[1]);
        std::string err;
        EXPECT_EQ(render(dir.path(), r.args, &err), 1);
        EXPECT_EQ(err.substr(0, r.message.size()), r.message) << err;
    }
    // Standard output sent to the map itself.
    int status = 0;
    run_command("cd " + shell_quoted(dir.path()) + " && " + shell_quoted(render_program()) +
                    " big.tkz - --format bmp >> big.tkz 2> err.txt",
                &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(file_text(dir.file("err.txt")),
              "Can't write to standard output: it is the map big.tkz, which this run reads\n");
    fs::remove(dir.file("err.txt"));

    // A page folder (by its marker) whose tiles/ holds the map or a library.
    fs::create_directories(dir.file("page/tiles/gfx"));
    std::ofstream(dir.file("page/index.html")) << "older";
    ASSERT_EQ(render(dir.path(), {"big.tkz", "--web", "made"}), 0);
    for (const auto& entry : fs::directory_iterator(dir.file("made")))
        if (!entry.is_directory())
            fs::copy_file(entry.path(), dir.file("page") + "/" + entry.path().filename().string(),
                          fs::copy_options::overwrite_existing);
    fs::copy_file(dir.file("big.tkz"), dir.file("page/tiles/world.tkz"));
    fs::copy_file(dir.file("gfx/gfx003.tkx"), dir.file("page/tiles/gfx/gfx003.tkx"));
    std::string web_err;
    EXPECT_EQ(render(dir.path(), {"page/tiles/world.tkz", "--web", "page"}, &web_err), 1);
    EXPECT_NE(web_err.find("it holds the map page/tiles/world.tkz, which this run reads"), std::string::npos)
        << web_err;
    EXPECT_TRUE(fs::exists(dir.file("page/tiles/world.tkz")));
    fs::create_directories(dir.file("elsewhere"));
    fs::copy_file(dir.file("big.tkz"), dir.file("elsewhere/world.tkz"));
    EXPECT_EQ(render(dir.file("page/tiles"), {"../../elsewhere/world.tkz", "--web", "../../page"}, &web_err), 1);
    EXPECT_NE(web_err.find("it holds the graphics library ./gfx/gfx003.tkx, which this run reads"),
              std::string::npos)
        << web_err;
    EXPECT_TRUE(fs::exists(dir.file("page/tiles/gfx/gfx003.tkx")));

    EXPECT_EQ(file_text(dir.file("big.tkz")), map);
    EXPECT_EQ(file_text(dir.file("gfx/gfx004.tkx")), library);
    EXPECT_EQ(file_text(dir.file("tarnmap.ini")), "[tarnmap]\n");
    EXPECT_TRUE(fs::is_symlink(dir.file("preview.png")));
}

// The first process of a PID namespace is always 1: a run killed there leaves temporaries
// named with the id the next run has too. They are stale, and they never stand in the way
// of the picture or the page.
TEST_F(export_tool, temporaries_left_by_a_killed_run_with_the_same_id_do_not_block)
{
    int status = 0;
    run_command("unshare --pid --fork true", &status);
    if (status != 0)
        GTEST_SKIP() << "no PID namespace can be made here";
    for (const char* left : {".out.bmp.tarnmap-tmp-1.0", ".out.bmp.tarnmap-tmp-1.1", ".page.tarnmap-tmp-1.0"})
        fs::create_directories(dir.file(left) + (std::string(left).find("page") != std::string::npos ? "/tiles" : ""));
    std::ofstream(dir.file(".out.bmp.tarnmap-tmp-1.0")) << "left";
    fs::remove_all(dir.file(".out.bmp.tarnmap-tmp-1.1"));
    std::ofstream(dir.file(".out.bmp.tarnmap-tmp-1.1")) << "left";
    const std::string in_namespace = "cd " + shell_quoted(dir.path()) + " && unshare --pid --fork " +
                                     shell_quoted(render_program()) + " big.tkz ";
    const std::string picture = run_command(in_namespace + "out.bmp 2>&1", &status);
    EXPECT_EQ(status, 0) << picture;
    const std::string page = run_command(in_namespace + "--web page --quiet 2>&1", &status);
    EXPECT_EQ(status, 0) << page;
    EXPECT_TRUE(fs::exists(dir.file("page/index.html")));
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"gfx", "big.tkz", "out.bmp", "page"}));
}

TEST_F(export_tool, fit_on_broken_maps_fails_and_writes_nothing)
{
    const std::string bytes = file_text(dir.file("big.tkz"));
    struct broken {
        const char* name;
        std::string bytes;
    };
    const broken cases[] = {
        {"empty", ""},
        {"cut_in_the_header", bytes.substr(0, 7)},
        {"cut_in_the_records", bytes.substr(0, bytes.size() / 2)},
        {"not_a_map", std::string(4000, 'x')},
    };
    for (const broken& b : cases) {
        SCOPED_TRACE(b.name);
        write_text(dir.file("broken.tkz"), b.bytes);
        std::string err;
        EXPECT_EQ(render(dir.path(), {"broken.tkz", "thumb.png", "--fit", "256"}, &err), 1);
        EXPECT_NE(err, "");
        EXPECT_FALSE(fs::exists(dir.file("thumb.png")));
    }
}

TEST_F(export_tool, full_disk_fails_naming_the_output_and_the_reason)
{
    // Every way out: drawn in place, reduced, fitted and the tile sheet, each format.
    const std::vector<std::vector<std::string>> ways = {{}, {"--scale", "1/4"}, {"--fit", "64"}, {"--palette"}};
    for (const char* format : {"bmp", "png"})
        for (const std::vector<std::string>& way : ways) {
            std::vector<std::string> args = {"big.tkz", "/dev/full", "--format", format};
            args.insert(args.end(), way.begin(), way.end());
            SCOPED_TRACE(std::string(format) + (way.empty() ? "" : " " + way[0]));
            std::string err;
            EXPECT_EQ(render(dir.path(), args, &err), 1);
            EXPECT_EQ(err, "Can't save /dev/full: No space left on device\n");
        }
    struct stat st;
    ASSERT_EQ(stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST_F(export_tool, ctrl_c_ends_at_once_with_130_keeping_the_older_file)
{
    // 200 x 200 cells on one thread: seconds of work, time enough to interrupt it.
    write_file(dir.file("huge.tkz"), grouped_map_bytes(199, busy_tiles(199)));
    write_text(dir.file("out.png"), "older");
    child c = spawn(dir.path(), {render_program(), "huge.tkz", "out.png", "--threads", "1"},
                    {{"ASAN_OPTIONS", sanitizer_options()}});
    // Interrupted once the temporary exists, in the middle of the writing.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool writing = false;
    while (!writing && std::chrono::steady_clock::now() < deadline) {
        for (const std::string& name : names_in(dir.path()))
            writing = writing || name.rfind(".out.png.tarnmap-tmp-", 0) == 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(writing);
    kill(c.pid, SIGINT);
    EXPECT_EQ(wait_exit(c, 10), 130);
    EXPECT_EQ(file_text(dir.file("out.png")), "older");
    EXPECT_EQ(names_in(dir.path()),
              (std::set<std::string>{"gfx", "big.tkz", "huge.tkz", "out.png", "stdout.txt", "stderr.txt"}));
}

TEST_F(export_tool, progress_line_only_on_a_terminal_and_cleared_at_the_end)
{
    // script(1) gives the program a terminal for its standard error.
    int status = 0;
    const std::string shown = run_command("cd " + shell_quoted(dir.path()) + " && script -qec " +
                                              shell_quoted(render_program() + " big.tkz tty.png") + " /dev/null",
                                          &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(shown.find("%  rows "), std::string::npos) << shown;
    EXPECT_NE(shown.find("/2176"), std::string::npos) << shown;
    // The last thing written wipes the line.
    EXPECT_EQ(shown.substr(shown.size() - 4), "\r\033[K") << shown;
    const std::string quiet = run_command("cd " + shell_quoted(dir.path()) + " && script -qec " +
                                              shell_quoted(render_program() + " big.tkz tty.png --quiet") +
                                              " /dev/null",
                                          &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(quiet, "");
}

} // namespace
