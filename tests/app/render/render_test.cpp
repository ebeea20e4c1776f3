// tarnmap-render run as a program, in a folder laid out as the viewer's.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/tkx_fixture.h"
#include "tests/app/viewer/fixture.h"

namespace {

class render_tool : public testing::Test {
protected:
    temp_dir dir;
    void SetUp() override
    {
        std::filesystem::create_directory_symlink(tile_libraries(), dir.file("gfx"));
        write_file(dir.file("world.tkz"), map_bytes(3, 2, fill_id, {{0, 1, 1, ground_id}, {5, 3, 2, 1}}));
    }
};

TEST_F(render_tool, writes_the_map_picture)
{
    std::string err;
    ASSERT_EQ(render(dir.path(), {"world.tkz", "out.bmp"}, &err), 0) << err;
    rgb_picture img = load_picture(dir.file("out.bmp"));
    // max_x 3, max_y 2: (3 + 2 + 10) x 32 by (3 + 2 + 18) x 16.
    EXPECT_EQ(img.w, 480);
    EXPECT_EQ(img.h, 368);
    EXPECT_EQ(img.at(0, 0), 0u);
    // Cell (0, 2) has its box at (128, 160): the middle of the green fill diamond.
    EXPECT_EQ(img.at(160, 176), 0x00ff00u);
    // Cell (1, 1), box at (192, 160), holds the yellow ground tile over the fill.
    EXPECT_EQ(img.at(194, 162), 0xffff00u);
    // The layer-5 tile of cell (3, 2), 64 x 95, reaches up to y = 208 + 32 - 63 - 95.
    EXPECT_EQ(img.at(224 + 2, 83), 0x00ffffu);
    EXPECT_EQ(img.at(224 + 2, 81), 0u);
}

TEST_F(render_tool, writes_the_tile_sheet_as_wide_as_the_width_setting)
{
    write_text(dir.file("tarnmap.ini"), "[tarnmap]\nwidth = 640\ntiles003 = 30\n");
    std::string err;
    ASSERT_EQ(render(dir.path(), {"world.tkz", "sheet.bmp", "--palette"}, &err), 0) << err;
    rgb_picture img = load_picture(dir.file("sheet.bmp"));
    // 800 / 64 = 12 columns: 30 tiles in 3 rows.
    EXPECT_EQ(img.w, 640);
    EXPECT_EQ(img.h, 96);
    EXPECT_EQ(img.at(64 + 32, 16), 0x00ff00u);   // tile 1, the fill diamond
    EXPECT_EQ(img.at(128 + 60, 28), 0xffff00u);  // tile 2
    EXPECT_EQ(img.at(64, 32), 0x0000ffu);      // tile 13, left of its label
}

TEST_F(render_tool, depth_setting_of_16_gives_the_same_picture)
{
    std::string err;
    ASSERT_EQ(render(dir.path(), {"world.tkz", "deep.bmp"}, &err), 0) << err;
    write_text(dir.file("tarnmap.ini"), "[tarnmap]\ndepth = 16\n");
    ASSERT_EQ(render(dir.path(), {"world.tkz", "shallow.bmp"}, &err), 0) << err;
    rgb_picture deep = load_picture(dir.file("deep.bmp"));
    rgb_picture shallow = load_picture(dir.file("shallow.bmp"));
    ASSERT_EQ(deep.w, shallow.w);
    ASSERT_EQ(deep.h, shallow.h);
    EXPECT_EQ(count_differences(deep, 0, 0, shallow, 0, 0, deep.w, deep.h), 0);
}

TEST_F(render_tool, help_says_what_it_does)
{
    child c = spawn(dir.path(), {render_program(), "--help"}, {});
    EXPECT_EQ(wait_exit(c, 30), 0);
    const std::string help = file_text(c.out_path);
    EXPECT_NE(help.find("Usage: tarnmap-render [OPTIONS] [MAP] [OUT]"), std::string::npos) << help;
    for (const char* option : {"--web DIR", "--palette", "--threads", "--layers", "--region", "--scale", "--quiet",
                               "--depth", "--format", "--version", "--thumbnails DIR", "--no-thumbnails"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
}

struct failure_case {
    const char* name;
    std::vector<std::string> args;
    const char* ini;        // tarnmap.ini text, or null for none
    bool drop_library_7;
    const char* message;    // the message and the reason after it
    bool whole;             // message is all of standard error, not only its start (the usage follows)
};

// Test lists show a case by its name, not by its bytes.
void PrintTo(const failure_case& c, std::ostream* os)
{
    *os << c.name;
}

class render_failure : public render_tool, public testing::WithParamInterface<failure_case> {};

TEST_P(render_failure, prints_the_message_on_standard_error_and_exits_1)
{
    const failure_case& c = GetParam();
    write_text(dir.file("junk.tkz"), "TKX not a map");
    write_text(dir.file("world.tmx"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<map version=\"1.10\"/>\n");
    if (c.ini)
        write_text(dir.file("tarnmap.ini"), c.ini);
    if (c.drop_library_7)
        link_libraries_without_7(dir.path());
    std::string err;
    EXPECT_EQ(render(dir.path(), c.args, &err), 1);
    if (c.whole)
        EXPECT_EQ(err, c.message);
    else
        EXPECT_EQ(err.substr(0, std::string(c.message).size()), c.message) << err;
    EXPECT_FALSE(file_exists(dir.file("out.bmp")));
}

INSTANTIATE_TEST_SUITE_P(
    errors, render_failure,
    testing::Values(
        failure_case{"missing_map", {"nothere.tkz", "out.bmp"}, nullptr, false,
                     "Failed to load map: nothere.tkz\nNo such file or directory\n", true},
        failure_case{"not_a_map", {"junk.tkz", "out.bmp"}, nullptr, false, "Not an TKZ file: junk.tkz\n", true},
        failure_case{"tiled_map", {"world.tmx", "out.bmp"}, nullptr, false,
                     "Not an TKZ file: world.tmx\nit is a Tiled map: convert it with tarnmap-convert\n", true},
        failure_case{"missing_library", {"world.tkz", "out.bmp"}, nullptr, true,
                     "Failed to load library: ./gfx/gfx007.tkx\nno such file; looked in ./gfx/\n", true},
        failure_case{"missing_sheet_tile", {"world.tkz", "out.bmp", "--palette"}, "[tarnmap]\ntiles003 = 725\n", false,
                     "Failed to load tile: 3/724\nthe tiles003 setting is 725, but ./gfx/gfx003.tkx holds 724 tiles "
                     "(0 to 723); set tiles003 = 724 in tarnmap.ini\n",
                     true},
        // The most tiles in one column of the widest window.
        failure_case{"sheet_too_large", {"world.tkz", "out.bmp", "--palette"},
                     "[tarnmap]\ntiles003 = 65535\nmap_view_w = 64\nwidth = 16384\n", false,
                     "Can't allocate memory for tile palette\n"
                     "a sheet of 16384 x 2097120 pixels cannot be made\n",
                     true},
        failure_case{"invalid_bitmap_type", {"world.tkz", "out.bmp"}, "[tarnmap]\nbitmap_type = Memory\n", false,
                     "Invalid bitmap type specified\n", true},
        failure_case{"idle_above_max", {"world.tkz", "out.bmp"}, "[tarnmap]\nidle_fps = 40\n", false,
                     "Setting idle_fps = 40 in tarnmap.ini is out of range: it must be 1 to max_fps (30).\n", true},
        failure_case{"settings_not_utf8", {"world.tkz", "out.bmp"}, "# \xfd\x91\x9b\x84\xa9\x90\n", false,
                     "Cannot read settings file tarnmap.ini\nit is not UTF-8 text: byte 0xFD at offset 2\n", true},
        failure_case{"sheet_width_zero", {"world.tkz", "out.bmp", "--palette"}, "[tarnmap]\nwidth = 0\n", false,
                     "Setting width = 0 in tarnmap.ini is out of range: it must be 1 to 16384.\n", true},
        failure_case{"sheet_too_wide", {"world.tkz", "out.bmp", "--palette"}, "[tarnmap]\nwidth = 33554433\n",
                     false, "Setting width = 33554433 in tarnmap.ini is out of range: it must be 1 to 16384.\n", true},
        failure_case{"sheet_too_many_tiles", {"world.tkz", "out.bmp", "--palette"}, "[tarnmap]\ntiles003 = 600000\n",
                     false, "Setting tiles003 = 600000 in tarnmap.ini is out of range: it must be 1 to 65535.\n", true},
        failure_case{"unwritable_output", {"world.tkz", "no/such/folder/out.bmp"}, nullptr, false,
                     "Can't save no/such/folder/out.bmp: No such file or directory\n", true}),
    [](const testing::TestParamInfo<failure_case>& info) { return std::string(info.param.name); });

// Mistakes in the command line end with status 2, the message, and the hint to ask for --help.
struct usage_case {
    const char* name;
    std::vector<std::string> args;
    const char* message;
};

void PrintTo(const usage_case& c, std::ostream* os)
{
    *os << c.name;
}

// Refused before any file is read: a bare folder, with neither libraries nor the map.
class render_usage : public testing::TestWithParam<usage_case> {
protected:
    temp_dir dir;
};

TEST_P(render_usage, is_told_with_the_hint_and_exits_2)
{
    const usage_case& c = GetParam();
    std::string err;
    EXPECT_EQ(render(dir.path(), c.args, &err), 2);
    EXPECT_EQ(err, std::string(c.message) + "\nRun with --help for more information.\n");
    EXPECT_FALSE(file_exists(dir.file("out.bmp")));
    EXPECT_FALSE(file_exists(dir.file("page")));
}

INSTANTIATE_TEST_SUITE_P(
    mistakes, render_usage,
    testing::Values(
        usage_case{"no_output_named", {"world.tkz"}, "OUT is required"},
        usage_case{"nothing_given", {}, "MAP is required"},
        usage_case{"too_many_arguments", {"world.tkz", "out.bmp", "more"},
                   "The following argument was not expected: more"},
        usage_case{"option_misspelt", {"world.tkz", "out.bmp", "--layer", "0-3"},
                   "unknown option --layer; did you mean --layers?"},
        usage_case{"option_misspelt_with_value", {"world.tkz", "out.bmp", "--regoin=0,0,8,8"},
                   "unknown option --regoin; did you mean --region?"},
        usage_case{"option_unknown", {"world.tkz", "out.bmp", "--colour"}, "unknown option --colour"},
        usage_case{"option_before_its_arguments", {"--layer", "0-3", "world.tkz", "out.bmp"},
                   "unknown option --layer; did you mean --layers?"},
        usage_case{"web_with_an_output", {"world.tkz", "out.png", "--web", "page"},
                   "--web writes a folder, not out.png: give MAP --web DIR"},
        usage_case{"web_without_a_folder", {"world.tkz", "--web", ""}, "--web needs the folder to write: give MAP --web DIR"},
        usage_case{"web_with_a_picture_option", {"world.tkz", "--web", "page", "--scale", "1/2"},
                   "--scale goes with a picture, not with --web"},
        usage_case{"web_bad_layers", {"world.tkz", "--web", "page", "--layers", "0,7"},
                   "Bad --layers: 0,7\ngive layers 0 to 6 as a list such as 0,1,2 or 0-3,6"},
        usage_case{"empty_region", {"world.tkz", "out.bmp", "--region", "0,0,0,0"},
                   "Bad --region: 0,0,0,0\nthe rectangle is empty: its width and height must be 1 or more"}),
    [](const testing::TestParamInfo<usage_case>& info) { return std::string(info.param.name); });

TEST(render_version, is_printed_with_status_0)
{
    temp_dir dir;
    child c = spawn(dir.path(), {render_program(), "--version"}, {});
    EXPECT_EQ(wait_exit(c, 30), 0);
    EXPECT_EQ(file_text(c.out_path), "tarnmap-render 0.1.0\nCopyright (c) 2026 the tarnmap authors. Released under the MIT licence.\n");
}

TEST_F(render_tool, a_map_from_another_folder_finds_its_libraries_and_settings_beside_it)
{
    temp_dir elsewhere;
    // Beside the map, and not in the working folder: a sheet of 5 tiles, 2 columns wide.
    write_text(dir.file("tarnmap.ini"), "[tarnmap]\ntiles003 = 5\nwidth = 128\nmap_view_w = 128\n");
    std::string err;
    ASSERT_EQ(render(elsewhere.path(), {dir.file("world.tkz"), "sheet.bmp", "--palette"}, &err), 0) << err;
    const rgb_picture sheet = load_picture(elsewhere.file("sheet.bmp"));
    EXPECT_EQ(sheet.w, 128);
    ASSERT_EQ(render(elsewhere.path(), {dir.file("world.tkz"), "map.bmp"}, &err), 0) << err;
    ASSERT_EQ(render(dir.path(), {"world.tkz", "here.bmp"}, &err), 0) << err;
    const rgb_picture there = load_picture(elsewhere.file("map.bmp")), here = load_picture(dir.file("here.bmp"));
    ASSERT_EQ(there.w, here.w);
    ASSERT_EQ(there.h, here.h);
    EXPECT_EQ(count_differences(there, 0, 0, here, 0, 0, here.w, here.h), 0);
    // A missing library is named with every place it was looked for.
    link_libraries_without_7(dir.path());
    EXPECT_EQ(render(elsewhere.path(), {dir.file("world.tkz"), "map.bmp"}, &err), 1);
    EXPECT_EQ(err, "Failed to load library: ./gfx/gfx007.tkx\nno such file; looked in ./gfx/ and " + dir.path() +
                       "/gfx/\n");
    // The working folder's settings come first.
    write_text(elsewhere.file("tarnmap.ini"), "[tarnmap]\nwidth = 0\n");
    EXPECT_EQ(render(elsewhere.path(), {dir.file("world.tkz"), "sheet.bmp", "--palette"}, &err), 1);
    EXPECT_EQ(err, "Setting width = 0 in tarnmap.ini is out of range: it must be 1 to 16384.\n");
}

} // namespace
