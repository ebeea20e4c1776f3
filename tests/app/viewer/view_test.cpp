// The map view and the tile sheet moving: arrows, wheel, drag, pages, zoom, layers, the
// readout, the key list and the frame rate.
#include "tests/app/viewer/session.h"

namespace {

TEST_F(viewer, arrows_scroll_by_whole_steps_and_shift_uses_the_fast_step)
{
    // Coprime steps tell which one moved a view.
    write_text(dir.file("tarnmap.ini"), "[tarnmap]\nscroll_speed = 3\nscroll_speed_fast = 7\ntiles003 = 200\n");
    rgb_picture picture = rendered("world.tkz");
    rgb_picture sheet = rendered("world.tkz", true);
    ASSERT_NO_FATAL_FAILURE(start_centred(picture));

    hold_key("Right");
    auto right = wait_map_view(picture, steps_from(112, 128, 3, 0, 60));
    ASSERT_TRUE(right) << map_view_position(picture, 112, 128);

    // Shift goes down first and up last, so every tick of the Down sees it.
    xdotool("keydown shift");
    hold_key("Down");
    xdotool("keyup shift");
    auto down = wait_map_view(picture, steps_from(right->first, 128, 0, 7, 60));
    ASSERT_TRUE(down) << map_view_position(picture, right->first, 128);

    hold_key("Left");
    auto left = wait_map_view(picture, steps_from(right->first, down->second, -3, 0, 60));
    ASSERT_TRUE(left) << map_view_position(picture, right->first, down->second);

    // Over the sheet Left and Right move nothing, Down moves the sheet. The Down
    // comes after the Left, so once the sheet has moved the Left has been seen.
    pointer_at(10, 500);
    hold_key("Left");
    hold_key("Down");
    int sheet_y = 0;
    ASSERT_TRUE(eventually(
        [&] {
            rgb_picture shot = settled_screenshot();
            for (int k = 1; k <= 60; ++k)
                if (sheet_view_shows(shot, sheet, 3 * k)) {
                    sheet_y = 3 * k;
                    return true;
                }
            return false;
        },
        60)) << sheet_position(sheet);
    EXPECT_TRUE(map_view_shows(screenshot(), picture, left->first, left->second));

    // Up past the top stops at 0.
    xdotool("keydown shift");
    hold_key("Up", 300);
    xdotool("keyup shift");
    ASSERT_TRUE(eventually([&] { return sheet_view_shows(screenshot(), sheet, 0); }, 60)) << sheet_y;
    EXPECT_EQ(quit_with_escape(), 0);
}

TEST_F(viewer, a_wheel_notch_scrolls_step_times_mouse_scroll_speed)
{
    rgb_picture picture = rendered("world.tkz");
    rgb_picture sheet = rendered("world.tkz", true);
    ASSERT_NO_FATAL_FAILURE(start_centred(picture));

    ASSERT_NO_FATAL_FAILURE(wheel_down_from_centre(picture));
    // With Shift: 5 x 8 = 40 pixels.
    xdotool("keydown shift");
    xdotool("click 5");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    xdotool("keyup shift");
    ASSERT_TRUE(wait_map_view(picture, {{112, 184}}));
    xdotool("click 4");
    ASSERT_TRUE(wait_map_view(picture, {{112, 168}}));

    // Over the sheet the wheel moves the sheet, and the map view stays.
    pointer_at(10, 450);
    xdotool("click 5");
    xdotool("click 5");
    ASSERT_TRUE(eventually([&] { return sheet_view_shows(screenshot(), sheet, 32); }, 60));
    // The map view stays where it was.
    EXPECT_TRUE(map_view_shows(screenshot(), picture, 112, 168));
    EXPECT_EQ(quit_with_escape(), 0);
}

TEST_F(viewer, zoom_out_shows_the_whole_map_box_filtered_and_centred_and_zoom_in_comes_back)
{
    rgb_picture picture = rendered("world.tkz");
    // 512 x 320 at 1:2: the first level at which the 1024 x 640 picture fits the view.
    rgb_picture half = box_mean(picture, 2);
    ASSERT_NO_FATAL_FAILURE(start_centred(picture));
    // Centred in the view: 256 - 400 and 160 - 192.
    auto shows_half = [&] {
        return differences_at_server_depth(settled_screenshot(), win_x, win_y, half, -144, -32, 800,
                                           384 - readout_h, fps_text) == 0;
    };
    // The scale is shown after the frame rate.
    auto scale_shown = [&] {
        const std::string line = read_font_text(screenshot(), win_x, win_y, 20);
        const size_t at = line.find(" FPS ");
        return at == std::string::npos ? "<" + line + ">" : line.substr(at + 5);
    };
    EXPECT_EQ(scale_shown(), "1:1");
    hold_key("minus");
    ASSERT_TRUE(eventually(shows_half, 60));
    EXPECT_TRUE(eventually([&] { return scale_shown() == "1:2"; }, 60)) << scale_shown();
    // The whole map fits: there is no level further out.
    hold_key("KP_Subtract");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(shows_half());
    EXPECT_EQ(scale_shown(), "1:2");
    // In again about the view's centre: picture point (513, 321) back under (400, 192).
    hold_key("equal");
    ASSERT_TRUE(wait_map_view(picture, {{113, 129}})) << map_view_position(picture, 113, 129);
    EXPECT_TRUE(eventually([&] { return scale_shown() == "1:1"; }, 60)) << scale_shown();

    // Ctrl + wheel: out, then in about the pointer at (600, 300), whose point (913, 537)
    // comes back under it at (313, 237), held to the right edge at 224.
    pointer_at(600, 300);
    xdotool("keydown ctrl");
    xdotool("click 5");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    xdotool("keyup ctrl");
    ASSERT_TRUE(eventually(shows_half, 60));
    xdotool("keydown ctrl");
    xdotool("click 4");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    xdotool("keyup ctrl");
    ASSERT_TRUE(wait_map_view(picture, {{224, 237}})) << map_view_position(picture, 224, 237);
    EXPECT_EQ(quit_with_escape(), 0);
}

// A view cache smaller than one frame's blocks draws them again for every frame: each
// frame must still be the whole picture's, and F1 tells the memory against the budgets.
TEST_F(viewer, a_view_cache_smaller_than_a_frame_still_shows_every_frame_and_f1_tells_its_memory)
{
    write_text(dir.file("tarnmap.ini"), "[tarnmap]\nview_cache_mb = 1\n");
    rgb_picture picture = rendered("world.tkz");
    rgb_picture half = box_mean(picture, 2);
    ASSERT_NO_FATAL_FAILURE(start_centred(picture));
    auto shows_half = [&] {
        return differences_at_server_depth(settled_screenshot(), win_x, win_y, half, -144, -32, 800,
                                           384 - readout_h, fps_text) == 0;
    };
    hold_key("minus");
    ASSERT_TRUE(eventually(shows_half, 60));
    hold_key("equal");
    ASSERT_TRUE(wait_map_view(picture, {{113, 129}})) << map_view_position(picture, 113, 129);
    // A page down and the wheel: frames over blocks the cache no longer holds.
    pointer_at(400, 200);
    hold_key("Next");
    ASSERT_TRUE(wait_map_view(picture, {{113, 256}})) << map_view_position(picture, 113, 256);

    hold_key("F1");
    // The memory line sits below the list of keys, centred: found by where it starts.
    std::string line;
    ASSERT_TRUE(eventually(
        [&] {
            const rgb_picture shot = screenshot();
            for (int x = 0; x < 400 && line.rfind("Memory: ", 0) != 0; ++x)
                for (int y = 250; y < 300 && line.rfind("Memory: ", 0) != 0; ++y)
                    line = read_font_text(shot, win_x + x, win_y + y, 80);
            return line.rfind("Memory: ", 0) == 0;
        },
        60));
    EXPECT_TRUE(line.rfind("Memory: tiles ", 0) == 0 && line.find(" of 2048 MiB, view cache ") != std::string::npos &&
                line.size() > 9 && line.compare(line.size() - 9, 9, " of 1 MiB") == 0)
        << line;
    // Esc closes the list; the next one quits.
    hold_key("Escape");
    ASSERT_TRUE(wait_map_view(picture, {{113, 256}}));
    EXPECT_EQ(quit_with_escape(), 0);
}

TEST_F(viewer, the_readout_names_the_cell_its_layers_and_the_owner_of_the_pixel)
{
    rgb_picture picture = rendered("world.tkz");
    ASSERT_NO_FATAL_FAILURE(start_centred(picture));
    // View points of the picture centred at (112, 128).
    struct point {
        int x, y;
        const char* text;
    };
    std::string seen;
    for (const point& p : {
             // Cell (5, 5)'s centre, under the tall layer 5 tile of cell (7, 6).
             point{368, 176, "Cell (5, 5): L0 2 | pixel: L5 of (7, 6)"},
             // The hole in cell (4, 2)'s layer 1 tile shows the fill.
             point{436, 110, "Cell (4, 2): L1 1 | pixel: fill of (4, 2)"},
             point{448, 108, "Cell (4, 2): L1 1 | pixel: L1 of (4, 2)"},
             point{10, 10, "Outside the map"},
             // Over the sheet: row 1, column 1 of 12.
             point{70, 424, "Tile 13"},
         }) {
        pointer_at(p.x, p.y);
        EXPECT_TRUE(readout_reads(p.text, &seen)) << p.x << ", " << p.y << " reads: " << seen;
    }
    // Layer 5 hidden: at (5, 5)'s centre the fill shows through the cross of its ground
    // tile, beside the cross the ground itself; the line says what is hidden.
    hold_key("6");
    pointer_at(368, 176);
    EXPECT_TRUE(readout_reads("Cell (5, 5): L0 2 | pixel: fill of (5, 5) | hidden: L5", &seen)) << seen;
    pointer_at(356, 180);
    EXPECT_TRUE(readout_reads("Cell (5, 5): L0 2 | pixel: L0 of (5, 5) | hidden: L5", &seen)) << seen;
    pointer_at(70, 424);
    EXPECT_TRUE(readout_reads("Tile 13 | hidden: L5", &seen)) << seen;
    // Off the window, the line goes and the view is whole again.
    xdotool("mousemove " + std::to_string(win_x + 900) + " " + std::to_string(win_y + 700));
    EXPECT_TRUE(readout_reads("", &seen)) << seen;
    // The keys go where the pointer is.
    pointer_at(10, 10);
    EXPECT_EQ(quit_with_escape(), 0);
}

// Allegro says the pointer is over the window from the start, wherever it is: with the
// pointer off the window since before the start, the map view shows no readout line.
TEST_F(viewer, the_readout_line_stays_away_while_the_pointer_has_been_off_the_window_since_the_start)
{
    rgb_picture picture = rendered("world.tkz");
    xdotool("mousemove 1023 767");
    start({"world.tkz"});
    ASSERT_TRUE(find_window(false));
    ASSERT_LT(win_x + win_w, 1023);
    ASSERT_TRUE(wait_map_view(picture, {{112, 128}})) << map_view_position(picture, 112, 128);
    // The map all the way down to the sheet: no black line over its bottom.
    rgb_picture shot = settled_screenshot();
    EXPECT_TRUE(same_window(shot, win_x, win_y, picture, 112, 128, 800, 384, fps_text));
    // Over the view, the line comes.
    std::string seen;
    pointer_at(10, 10);
    EXPECT_TRUE(readout_reads("Outside the map", &seen)) << seen;
    EXPECT_EQ(quit_with_escape(), 0);
}

// The world's picture drawn in this process with render_map, with only some layers.
rgb_picture rendered_with_layers(const std::string& dir, const std::string& map_path, unsigned layers)
{
    rgb_picture out;
    out.rgb = render_layers_rgb(dir, map_path, layers, &out.w, &out.h);
    return out;
}

TEST_F(viewer, a_layer_key_hides_the_layer_and_f9_saves_what_is_shown)
{
    rgb_picture picture = rendered("world.tkz");
    rgb_picture without_5 = rendered_with_layers(dir.path(), dir.file("world.tkz"), geo::all_layers & ~(1u << 5));
    ASSERT_FALSE(same_window(picture, 112, 128, without_5, 112, 128, 800, 384)) << "layer 5 shows nothing here";
    ASSERT_NO_FATAL_FAILURE(start_centred(picture));
    hold_key("6");
    ASSERT_TRUE(wait_map_view(without_5, {{112, 128}})) << map_view_position(without_5, 112, 128);
    hold_key("F9");
    std::string saved = dir.file("world.tkz.bmp");
    ASSERT_TRUE(eventually([&] { return file_exists(saved); }, 60));
    rgb_picture file = load_picture(saved);
    EXPECT_EQ(count_differences(file, 0, 0, without_5, 0, 0, without_5.w, without_5.h), 0);
    // The status replaces the readout for a while.
    std::string seen;
    EXPECT_TRUE(readout_reads("Saved world.tkz.bmp", &seen)) << seen;
    hold_key("6");
    ASSERT_TRUE(wait_map_view(picture, {{112, 128}})) << map_view_position(picture, 112, 128);
    hold_key("7");
    hold_key("3");
    hold_key("0");
    ASSERT_TRUE(wait_map_view(picture, {{112, 128}})) << "0 did not show every layer again";
    EXPECT_EQ(quit_with_escape(), 0);
}

TEST_F(viewer, drag_pans_page_keys_scroll_a_page_home_centres_and_every_edge_stops)
{
    write_text(dir.file("tarnmap.ini"), "[tarnmap]\ntiles003 = 200\n");
    rgb_picture picture = rendered("world.tkz");
    rgb_picture sheet = rendered("world.tkz", true);
    ASSERT_NO_FATAL_FAILURE(start_centred(picture));
    // The picture follows the pointer: 40 right and 30 down moves the view to (72, 98).
    pointer_at(300, 200);
    xdotool("mousedown 1");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int i = 1; i <= 10; ++i) {
        pointer_at(300 + 4 * i, 200 + 3 * i);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    xdotool("mouseup 1");
    ASSERT_TRUE(wait_map_view(picture, {{72, 98}})) << map_view_position(picture, 72, 98);
    // A page down stops at the bottom edge, 640 - 384; up at the top.
    hold_key("Next");
    ASSERT_TRUE(wait_map_view(picture, {{72, 256}})) << map_view_position(picture, 72, 256);
    hold_key("Prior");
    ASSERT_TRUE(wait_map_view(picture, {{72, 0}})) << map_view_position(picture, 72, 0);
    hold_key("Home");
    ASSERT_TRUE(wait_map_view(picture, {{112, 128}})) << map_view_position(picture, 112, 128);
    // Held far past the right edge, the view stops at 1024 - 800, and comes back at once.
    xdotool("keydown shift");
    hold_key("Right", 1500);
    xdotool("keyup shift");
    ASSERT_TRUE(wait_map_view(picture, {{224, 128}})) << map_view_position(picture, 224, 128);
    hold_key("Left", 30);
    ASSERT_TRUE(wait_map_view(picture, steps_from(224, 128, -2, 0, 10))) << map_view_position(picture, 222, 128);
    // The sheet: 17 rows of 32 in a view of 216 stops at 328; a drag up moves it.
    pointer_at(10, 500);
    xdotool("keydown shift");
    hold_key("Down", 1500);
    xdotool("keyup shift");
    ASSERT_TRUE(eventually([&] { return sheet_view_shows(screenshot(), sheet, 328); }, 60)) << sheet_position(sheet);
    xdotool("mousedown 1");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int i = 1; i <= 10; ++i) {
        pointer_at(10, 500 + 5 * i);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    xdotool("mouseup 1");
    ASSERT_TRUE(eventually([&] { return sheet_view_shows(screenshot(), sheet, 278); }, 60)) << sheet_position(sheet);
    EXPECT_EQ(quit_with_escape(), 0);
}

TEST_F(viewer, f1_lists_the_keys_of_help_until_any_key_and_that_key_does_nothing_else)
{
    // The list --help prints, as the panel must show it.
    int status = 0;
    std::string help = run_command("env -u DISPLAY " + shell_quoted(viewer_program()) + " --help", &status);
    ASSERT_EQ(status, 0);
    std::vector<std::string> keys;
    size_t at = help.find("Keys:\n");
    ASSERT_NE(at, std::string::npos) << help;
    for (size_t line = at + 6; line < help.size();) {
        size_t end = help.find('\n', line);
        keys.push_back(help.substr(line + 2, end - line - 2));
        line = end + 1;
    }
    size_t widest = 0;
    for (const auto& k : keys)
        widest = std::max(widest, k.size());
    const int w = static_cast<int>(widest) * 8 + 16;
    const int h = static_cast<int>(keys.size() + 2) * 10 + 8;
    const int x0 = (800 - w) / 2, y0 = (384 - h) / 2;

    rgb_picture picture = rendered("world.tkz");
    ASSERT_NO_FATAL_FAILURE(start_centred(picture));
    hold_key("F1");
    ASSERT_TRUE(eventually(
        [&] { return read_font_text(screenshot(), win_x + x0 + 8, win_y + y0 + 6, 60) == "Keys (any key closes this list)"; },
        60));
    rgb_picture shot = screenshot();
    for (size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(read_font_text(shot, win_x + x0 + 8, win_y + y0 + 6 + static_cast<int>(i + 2) * 10, 100), keys[i]);
    // Esc closes the list and does not quit; the next Esc does.
    hold_key("Escape");
    ASSERT_TRUE(wait_map_view(picture, {{112, 128}}));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(still_running(*app)) << "the Esc that closed the list also quit";
    // A key that would zoom only closes the list.
    hold_key("F1");
    ASSERT_TRUE(eventually([&] { return !map_view_shows(screenshot(), picture, 112, 128); }, 60));
    hold_key("minus");
    ASSERT_TRUE(wait_map_view(picture, {{112, 128}})) << "the key that closed the list zoomed";
    EXPECT_EQ(quit_with_escape(), 0);
}

struct fps_case {
    const char* name;
    const char* ini;
    const char* idle_target;    // what follows the frame count and the slash with no input
    const char* active_target;  // the same while an arrow key is held
};

class viewer_fps : public viewer, public testing::WithParamInterface<fps_case> {
protected:
    // The FPS line's frame count and target, once the line reads as one.
    std::optional<std::pair<int, std::string>> fps_line()
    {
        std::string text = read_font_text(screenshot(), win_x, win_y, 20);
        size_t slash = text.find('/');
        size_t space = text.find(' ');
        // The scale follows the frame rate: "30/30 FPS 1:1".
        if (slash == 0 || slash == std::string::npos || space == std::string::npos || space < slash ||
            text.substr(space) != " FPS 1:1" || text.find_first_not_of("0123456789") != slash)
            return std::nullopt;
        last_text = text;
        return std::make_pair(std::atoi(text.c_str()), text.substr(slash + 1, space - slash - 1));
    }
    bool shows_target(const std::string& target, bool frames_counted)
    {
        return eventually(
            [&] {
                auto line = fps_line();
                return line && line->second == target && (!frames_counted || line->first > 0);
            },
            60);
    }
    std::string last_text = "<nothing readable>";
};

TEST_P(viewer_fps, the_top_left_line_shows_frames_and_the_target_of_the_latest_input)
{
    const fps_case& c = GetParam();
    if (c.ini)
        write_text(dir.file("tarnmap.ini"), c.ini);
    start({"world.tkz"});
    ASSERT_TRUE(find_window());
    // Frames are counted from the first whole second on.
    ASSERT_TRUE(shows_target(c.idle_target, true)) << last_text;
    pointer_at(10, 10);
    xdotool("keydown Right");
    bool active_seen = shows_target(c.active_target, false);
    xdotool("keyup Right");
    EXPECT_TRUE(active_seen) << last_text;
    EXPECT_TRUE(shows_target(c.idle_target, false)) << last_text;
    EXPECT_EQ(quit_with_escape(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    settings, viewer_fps,
    testing::Values(fps_case{"defaults", nullptr, "30", "30"},
                    fps_case{"idle_below_max", "[tarnmap]\nmax_fps = 60\nidle_fps = 25\n", "25", "60"},
                    fps_case{"uncapped", "[tarnmap]\nuncap_fps = yes\n", "--", "--"}),
    [](const testing::TestParamInfo<fps_case>& info) { return std::string(info.param.name); });

} // namespace
