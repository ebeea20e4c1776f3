// The viewer starting: its settings, the first dialog, its command line and every way start-up fails.
#include "tests/app/viewer/session.h"
#include "tests/export/hostile_tiles.h"

#include <sstream>

namespace {

TEST_F(viewer, without_settings_shows_the_centred_map_and_the_sheet_then_esc_exits_0)
{
    rgb_picture picture = rendered("world.tkz");
    rgb_picture sheet = rendered("world.tkz", true);
    start({"world.tkz"});
    ASSERT_TRUE(find_window());
    EXPECT_EQ(win_w, 800);
    EXPECT_EQ(win_h, 600);
    ASSERT_TRUE(wait_map_view(picture, {{112, 128}})) << "map view not centred";
    EXPECT_TRUE(sheet_view_shows(screenshot(), sheet, 0));
    EXPECT_EQ(quit_with_escape(), 0);
    EXPECT_EQ(message(), "<none>");
}

TEST_F(viewer, settings_file_sets_the_window_and_the_views)
{
    write_text(dir.file("tarnmap.ini"),
               "[tarnmap]\nwidth = 640\nheight = 480\nmap_view_w = 512\nmap_view_h = 256\ntiles003 = 40\n"
               "bitmap_type = system\n");
    rgb_picture picture = rendered("world.tkz");
    rgb_picture sheet = rendered("world.tkz", true);
    start({"world.tkz", "ignored.tkz"});
    ASSERT_TRUE(find_window());
    EXPECT_EQ(win_w, 640);
    EXPECT_EQ(win_h, 480);
    // 1024 / 2 - 512 / 2 and 640 / 2 - 256 / 2.
    ASSERT_TRUE(wait_map_view(picture, {{256, 192}}, 512, 256));
    rgb_picture shot = screenshot();
    EXPECT_TRUE(sheet_view_shows(shot, sheet, 0, 512, 256));
    // Right of the views stays black.
    EXPECT_EQ(count_differences(shot, win_x + 512, win_y, rgb_picture{}, 0, 0, 128, 480), 0);
    EXPECT_EQ(quit_with_escape(), 0);
}

TEST_F(viewer, without_a_map_argument_the_dialog_opens_and_esc_there_exits_0_silently)
{
    start({});
    ASSERT_TRUE(find_window());
    // Give the dialog time to take the keyboard: wait until something is drawn.
    ASSERT_TRUE(eventually(
        [&] { return count_differences(screenshot(), win_x, win_y, rgb_picture{}, 0, 0, win_w, win_h) > 1000; }, 60));
    EXPECT_EQ(quit_with_escape(), 0);
    EXPECT_EQ(message(), "<none>");
}

TEST_F(viewer, without_a_map_argument_the_dialog_choice_is_opened)
{
    rgb_picture picture = rendered("world.tkz");
    start({});
    ASSERT_TRUE(find_window());
    ASSERT_TRUE(eventually(
        [&] { return count_differences(screenshot(), win_x, win_y, rgb_picture{}, 0, 0, win_w, win_h) > 1000; }, 60));
    xdotool("type --delay 50 world.tkz");
    hold_key("Return");
    ASSERT_TRUE(wait_map_view(picture, {{112, 128}})) << map_view_position(picture, 112, 128);
    pointer_at(10, 10);
    EXPECT_EQ(quit_with_escape(), 0);
}

// A map chosen in the dialog takes the settings beside it, as it would from the command
// line, all but the window's own: the window was made before the choice.
TEST_F(viewer, the_settings_beside_a_map_chosen_in_the_dialog_are_read_all_but_the_windows)
{
    std::filesystem::create_directory(dir.file("village"));
    std::filesystem::create_directory_symlink(tile_libraries(), dir.file("village/gfx"));
    write_file(dir.file("village/world.tkz"), world_map());
    write_text(dir.file("village/tarnmap.ini"),
               "[tarnmap]\nwidth = 640\nheight = 480\nmap_view_w = 512\nmap_view_h = 256\ntiles003 = 40\n");
    rgb_picture picture = rendered("village/world.tkz");
    rgb_picture sheet = rendered("village/world.tkz", true);
    start({});
    ASSERT_TRUE(find_window());
    ASSERT_TRUE(eventually(
        [&] { return count_differences(screenshot(), win_x, win_y, rgb_picture{}, 0, 0, win_w, win_h) > 1000; }, 60));
    xdotool("type --delay 50 village/world.tkz");
    hold_key("Return");
    ASSERT_TRUE(wait_map_view(picture, {{256, 192}}, 512, 256)) << "the views are not the 512 x 256 of the file";
    rgb_picture shot = settled_screenshot();
    // 40 tiles in 8 columns: five rows, and black below them where 724 would go on.
    EXPECT_TRUE(sheet_view_shows(shot, sheet, 0, 512, 256));
    EXPECT_EQ(count_differences(shot, win_x, win_y + 256 + 5 * 32, rgb_picture{}, 0, 0, 512, 600 - 256 - 5 * 32), 0);
    EXPECT_EQ(win_w, 800);
    EXPECT_EQ(win_h, 600);
    pointer_at(10, 10);
    EXPECT_EQ(quit_with_escape(), 0);
    EXPECT_EQ(message(), "<none>");
}

TEST_F(viewer, a_setting_at_fault_beside_a_map_chosen_in_the_dialog_is_a_message_and_exit_1)
{
    std::filesystem::create_directory(dir.file("bad"));
    write_file(dir.file("bad/world.tkz"), world_map());
    write_text(dir.file("bad/tarnmap.ini"), "[tarnmap]\nmax_fps = 0\n");
    start({});
    ASSERT_TRUE(find_window());
    ASSERT_TRUE(eventually(
        [&] { return count_differences(screenshot(), win_x, win_y, rgb_picture{}, 0, 0, win_w, win_h) > 1000; }, 60));
    xdotool("type --delay 50 bad/world.tkz");
    hold_key("Return");
    EXPECT_EQ(exit_status(), 1);
    EXPECT_EQ(message(), "Setting max_fps = 0 in tarnmap.ini is out of range: it must be 1 to 1000.");
}

TEST_F(viewer, help_and_version_print_without_a_window_and_exit_0)
{
    for (const char* option : {"--help", "--version"}) {
        int status = 0;
        std::string out = run_command("env -u DISPLAY " + shell_quoted(viewer_program()) + " " + option, &status);
        EXPECT_EQ(status, 0) << option;
        if (std::string(option) == "--help") {
            EXPECT_EQ(out.rfind("usage: tarnmap [--no-thumbnails] [MAP.tkz]\n", 0), 0u) << out;
            // Where a first map is: the demo world, as installed and in a build.
            EXPECT_NE(out.find("/share/tarnmap/demo/demo.tkz once installed\n(build/demo/demo.tkz in a build)"),
                      std::string::npos) << out;
            for (const char* k : {"F1 ", "F5 ", "F6 ", "F9 ", "Home ", "PgUp / PgDn ", "Ctrl + wheel ", "1 ... 7 ", "Esc "})
                EXPECT_NE(out.find(std::string("\n  ") + k), std::string::npos) << k;
        } else {
            EXPECT_EQ(out, "tarnmap 0.1.0\nCopyright (c) 2026 the tarnmap authors. Released under the MIT licence.\n");
        }
    }
}

struct failure_case {
    const char* name;
    std::vector<std::string> args;
    const char* ini;  // tarnmap.ini text, or null for none
    bool drop_library_7;
    const char* message;  // the first line
    const char* reason;   // the line after it, when the failing step knows why
};

class viewer_failure : public viewer, public testing::WithParamInterface<failure_case> {};

TEST_P(viewer_failure, shows_the_message_and_exits_1)
{
    const failure_case& c = GetParam();
    write_text(dir.file("junk.tkz"), "tkz: lower case is no map");
    std::vector<uint8_t> whole = world_map();
    write_file(dir.file("short.tkz"), std::vector<uint8_t>(whole.begin(), whole.begin() + 60));
    write_file(dir.file("no_such_tile.tkz"), map_bytes(2, 2, fill_id, {{1, 1, 1, 999}}));
    write_text(dir.file("world.tmx"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<map version=\"1.10\"/>\n");
    if (c.args[0] == "world.png" || c.args[0] == "world.tkz.bmp") {
        std::string err;
        ASSERT_EQ(render(dir.path(), {"world.tkz", c.args[0]}, &err), 0) << err;
    }
    if (c.ini)
        write_text(dir.file("tarnmap.ini"), c.ini);
    if (c.drop_library_7)
        link_libraries_without_7(dir.path());
    start(c.args);
    EXPECT_EQ(exit_status(), 1);
    std::string expected = c.message;
    if (*c.reason)
        expected += std::string("\n") + c.reason;
    EXPECT_NE(standard_error().find(expected + "\n"), std::string::npos) << standard_error();
    // The box shows every word, in lines that fit it: 80 characters, or one word.
    const std::string shown = message();
    auto as_words = [](std::string text) {
        std::replace(text.begin(), text.end(), '\n', ' ');
        return text;
    };
    EXPECT_EQ(as_words(shown), as_words(expected));
    std::istringstream lines(shown);
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(line.size() <= 80 || line.find(' ') == std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(
    errors, viewer_failure,
    testing::Values(
        failure_case{"missing_map", {"nothere.tkz"}, nullptr, false, "Failed to load map: nothere.tkz",
                     "No such file or directory"},
        failure_case{"map_is_a_folder", {"gfx"}, nullptr, false, "Failed to load map: gfx",
                     "not a regular file that can be read whole"},
        failure_case{"truncated_map", {"short.tkz"}, nullptr, false, "Failed to load map: short.tkz",
                     "the file ends (after 60 bytes) before the last of its layers"},
        failure_case{"not_a_map", {"junk.tkz"}, nullptr, false, "Not an TKZ file: junk.tkz", ""},
        // Tiles are first asked for by the first frame, once the window is up.
        failure_case{"missing_tile", {"no_such_tile.tkz"}, nullptr, false, "Failed to load tile: 4/999",
                     "./gfx/gfx004.tkx has no bitmap resource 1099"},
        failure_case{"missing_library", {"world.tkz"}, nullptr, true, "Failed to load library: ./gfx/gfx007.tkx",
                     "no such file; looked in ./gfx/"},
        // The tile sheet asks for more ground tiles than library 3 holds.
        failure_case{"sheet_tiles_beyond_the_library", {"world.tkz"}, "[tarnmap]\ntiles003 = 900\n", false,
                     "Failed to load tile: 3/724",
                     "the tiles003 setting is 900, but ./gfx/gfx003.tkx holds 724 tiles (0 to 723); "
                     "set tiles003 = 724 in tarnmap.ini"},
        // Files met beside maps, given in their place.
        failure_case{"tiled_map", {"world.tmx"}, nullptr, false, "Not an TKZ file: world.tmx",
                     "it is a Tiled map: convert it with tarnmap-convert"},
        failure_case{"png_picture", {"world.png"}, nullptr, false, "Not an TKZ file: world.png",
                     "it is a PNG picture: give the .tkz map it was made from"},
        failure_case{"bmp_picture", {"world.tkz.bmp"}, nullptr, false, "Not an TKZ file: world.tkz.bmp",
                     "it is a BMP picture: give the .tkz map it was made from"},
        failure_case{"bitmap_type_capital", {"world.tkz"}, "[tarnmap]\nbitmap_type = Memory\n", false,
                     "Invalid bitmap type specified", ""},
        failure_case{"max_fps_zero", {"world.tkz"}, "[tarnmap]\nmax_fps = 0\n", false,
                     "Setting max_fps = 0 in tarnmap.ini is out of range: it must be 1 to 1000.", ""},
        failure_case{"depth_not_a_depth", {"world.tkz"}, "[tarnmap]\ndepth = 12\n", false,
                     "Setting depth = 12 in tarnmap.ini is out of range: it must be one of 0, 8, 15, 16, 24, 32.", ""},
        failure_case{"height_negative", {"world.tkz"}, "[tarnmap]\nheight = -600\n", false,
                     "Setting height = -600 in tarnmap.ini is out of range: it must be 1 to 16384.", ""},
        failure_case{"settings_not_utf8", {"world.tkz"}, "\xfd\x91\x9b\x84\xa9\x90", false,
                     "Cannot read settings file tarnmap.ini", "it is not UTF-8 text: byte 0xFD at offset 0"},
        failure_case{"scroll_speed_too_fast", {"world.tkz"}, "[tarnmap]\nscroll_speed = 2147483647\n", false,
                     "Setting scroll_speed = 2147483647 in tarnmap.ini is out of range: it must be 0 to 100000.", ""}),
    [](const testing::TestParamInfo<failure_case>& info) { return std::string(info.param.name); });


// More threads asked for than fit an address-space limit (ulimit -v): the viewer starts
// its threads once, at start-up, so a refusal is a message there and not an abort later.
TEST_F(viewer, threads_the_system_refuses_are_a_message_and_exit_1)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory cannot live under an address-space limit";
#endif
    write_text(dir.file("tarnmap.ini"), "[tarnmap]\nthreads = 1024\n");
    // 1024 stacks of 8 MiB cannot fit 4 GiB, whatever else the viewer holds.
    app = spawn(dir.path(),
                {"/bin/sh", "-c", "ulimit -s 8192 && ulimit -v 4194304 && exec " + shell_quoted(viewer_program()) +
                                      " world.tkz"},
                viewer_env());
    EXPECT_EQ(exit_status(), 1);
    // The whole text on standard error; the box has it too, its lines wrapped.
    const std::string told = standard_error();
    EXPECT_EQ(told.rfind("Can't start 1024 threads\nthe system allowed ", 0), 0u) << told;
    EXPECT_NE(told.find("); ask for fewer with --threads or the threads setting\n"), std::string::npos) << told;
    EXPECT_EQ(message().rfind("Can't start 1024 threads\nthe system allowed ", 0), 0u) << message();
}

// Forty distinct 8000 x 8000 pictures, 244 MiB each once decoded, under a budget of
// 256 MiB on 14 threads: the first frame stops at the first tile past the budget, and the
// viewer never takes much more than the budget and the one picture being made, where it
// took gigabytes when each thread decoded a whole picture before asking the budget.
TEST_F(viewer, tile_budget_holds_on_fourteen_threads)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's shadow memory is no measure of the program's";
#endif
    // A folder of its own: the shared libraries stay out of the search.
    const std::string world = dir.file("hostile");
    write_rle_world(world, "hostile.tkz", 40, 8000);
    write_text(world + "/tarnmap.ini", "[tarnmap]\ntile_memory_mb = 256\nthreads = 14\n");
    app = spawn(world, {"/usr/bin/time", "-f", "peak %M KiB", viewer_program(), "hostile.tkz"},
                viewer_env());
    EXPECT_EQ(exit_status(), 1);
    const std::string shown = message();
    EXPECT_EQ(shown.rfind("Out of tile memory: tile 3/", 0), 0u) << shown;
    EXPECT_NE(shown.find("\nits 8000x8000 picture would take the tiles past 256 MiB"), std::string::npos) << shown;
    const std::string err = standard_error();
    const size_t at = err.rfind("peak ");
    ASSERT_NE(at, std::string::npos) << err;
    const long kib = std::stol(err.substr(at + 5));
    EXPECT_LT(kib, 3 * 256 * 1024) << err;
    std::printf("viewer on 14 threads: peak %ld MiB\n", kib / 1024);
}

// Without a display, Allegro has no system driver to show a message box with: the
// message goes to standard error alone, once, whole lines, with the reason on a second line.
TEST_F(viewer, without_a_display_says_so_on_standard_error)
{
    app = spawn(dir.path(), {viewer_program(), "world.tkz"},
                {{"DISPLAY", ":65000"}, {"ASAN_OPTIONS", sanitizer_options()}});
    EXPECT_EQ(exit_status(), 1);
    // Allegro says nothing of why; the refused connection to the display is the reason.
    const std::string expected = "Allegro initialization failed.\nno display could be opened at :65000: Connection refused";
    EXPECT_EQ(file_text(app->out_path), "");
    EXPECT_EQ(standard_error(), expected + "\n");
    EXPECT_EQ(message(), "<none>");
}

// Over ssh without X forwarding there is no DISPLAY at all.
TEST_F(viewer, without_display_set_says_that_none_is_set)
{
    int status = 0;
    const std::string err = run_command("cd " + shell_quoted(dir.path()) + " && env -u DISPLAY ASAN_OPTIONS=" +
                                            shell_quoted(sanitizer_options()) + " " + shell_quoted(viewer_program()) +
                                            " world.tkz 2>&1",
                                        &status);
    EXPECT_EQ(status, 1);
    // Both streams: the text once, ending in a line end, so a prompt after it starts a line.
    EXPECT_EQ(err, "Allegro initialization failed.\n"
                   "no display could be opened: DISPLAY is not set (tarnmap-render and tarnmap-convert need none)\n");
}

// Mistakes in the command line are told on standard error with the hint, status 2, no window.
TEST_F(viewer, command_line_mistakes_exit_2_with_the_hint)
{
    const std::pair<std::string, std::string> cases[] = {
        {"--verison", "unknown option --verison; did you mean --version?"},
        {"--zoom 2 world.tkz", "unknown option --zoom"},
        {"world.tkz other.tkz --layers 1", "unknown option --layers"},
    };
    for (const auto& [args, text] : cases) {
        SCOPED_TRACE(args);
        int status = 0;
        const std::string err = run_command("cd " + shell_quoted(dir.path()) + " && env -u DISPLAY " +
                                                shell_quoted(viewer_program()) + " " + args + " 2>&1 >/dev/null",
                                            &status);
        EXPECT_EQ(status, 2);
        EXPECT_EQ(err, text + "\nRun with --help for more information.\n");
    }
}

// The settings beside a map opened from elsewhere are read when the working folder has none.
TEST_F(viewer, the_settings_beside_a_map_from_another_folder_are_read)
{
    std::filesystem::create_directory(dir.file("elsewhere"));
    write_text(dir.file("tarnmap.ini"), "[tarnmap]\nmax_fps = 0\n");
    app = spawn(dir.file("elsewhere"), {viewer_program(), "../world.tkz"},
                viewer_env());
    EXPECT_EQ(exit_status(), 1);
    EXPECT_EQ(message(), "Setting max_fps = 0 in tarnmap.ini is out of range: it must be 1 to 1000.");
}

} // namespace
