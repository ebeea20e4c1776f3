// The real viewer in its own Xvfb server, driven with xdotool and looked at with ImageMagick.
// Run as: viewer_test DEPTH [gtest options], DEPTH being the server's 16 or 24 bits.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "render/geometry.h"
#include "tests/support/tkx_fixture.h"
#include "tests/viewer/fixture.h"
#include "tests/viewer/layer_render.h"

namespace {

int server_depth = 24;
std::string display;

// Xvfb picks a free display number itself and reports it on a pipe. Without -noreset it
// starts over whenever its last client leaves, and a viewer started in that moment finds
// no server: Allegro fails to start and the window never comes.
class xvfb_server : public testing::Environment {
public:
    void SetUp() override
    {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            close(fds[0]);
            std::string fd = std::to_string(fds[1]);
            std::string screen = "1024x768x" + std::to_string(server_depth);
            freopen("/dev/null", "w", stderr);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                   "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char ch;
        while (read(fds[0], &ch, 1) == 1 && ch != '\n')
            number += ch;
        close(fds[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb did not start";
        display = ":" + number;
        setenv("DISPLAY", display.c_str(), 1);
        tile_libraries();
    }
    void TearDown() override
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

private:
    pid_t pid_ = -1;
};

bool eventually(const std::function<bool()>& condition, double seconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return condition();
}

void xdotool(const std::string& args)
{
    int status = 0;
    run_command("xdotool " + args, &status);
    ASSERT_EQ(status, 0) << "xdotool " << args;
}

// Key names as xdotool knows them; held long enough for logic ticks to see them.
void hold_key(const std::string& name, int ms = 100)
{
    xdotool("keydown " + name);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    xdotool("keyup " + name);
}

const region fps_text{0, 0, 160, 8};
// The readout line: one line of Allegro's 8-pixel font.
constexpr int readout_h = 8;

// The world most tests look at: 1024 x 640, centred at (112, 128) in an 800 x 384 view.
std::vector<uint8_t> world_map()
{
    return map_bytes(12, 10, fill_id,
                     {{0, 2, 3, ground_id}, {0, 5, 5, ground_id}, {1, 4, 2, 1}, {1, 8, 8, 1}, {2, 3, 7, 1},
                      {3, 6, 1, 1}, {4, 9, 4, 2}, {5, 7, 6, 1}, {5, 1, 1, 1}, {6, 10, 9, ground_id}});
}

// The same size with other tiles, for the reload.
std::vector<uint8_t> changed_world_map()
{
    return map_bytes(12, 10, fill_id, {{0, 6, 6, ground_id}, {4, 2, 2, 2}, {5, 11, 3, 1}});
}

// Another size, for the open command: 960 x 608, centred at (80, 112).
std::vector<uint8_t> other_map()
{
    return map_bytes(14, 6, ground_id, {{1, 3, 3, 1}, {5, 10, 2, 1}});
}

class viewer : public testing::Test {
protected:
    temp_dir dir;
    std::string message_file;
    std::optional<child> app;
    int win_x = 0, win_y = 0, win_w = 0, win_h = 0;

    void SetUp() override
    {
        std::filesystem::create_directory_symlink(tile_libraries(), dir.file("gfx"));
        std::filesystem::create_directory(dir.file("bin"));
        message_file = dir.file("message.txt");
        // Allegro shows its messages with xmessage; this one records the text, its last
        // argument. The file appears whole, by a rename: a test that waits for it to
        // exist could otherwise read it between its creation and the write.
        write_text(dir.file("bin/xmessage"),
                   "#!/bin/sh\nfor a in \"$@\"; do last=$a; done\n"
                   "printf x >> \"$MESSAGE_FILE.count\"\n"
                   "printf '%s' \"$last\" > \"$MESSAGE_FILE.part\" && mv \"$MESSAGE_FILE.part\" \"$MESSAGE_FILE\"\n");
        std::filesystem::permissions(dir.file("bin/xmessage"), std::filesystem::perms::owner_all);
        write_file(dir.file("world.tkz"), world_map());
    }

    void TearDown() override
    {
        if (app && app->pid > 0) {
            kill(app->pid, SIGKILL);
            wait_exit(*app, 10);
        }
    }

    void start(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = {viewer_program()};
        argv.insert(argv.end(), args.begin(), args.end());
        const char* path = std::getenv("PATH");
        app = spawn(dir.path(), argv,
                    {{"PATH", dir.file("bin") + ":" + (path ? path : "/usr/bin:/bin")},
                     {"MESSAGE_FILE", message_file},
                     {"DISPLAY", display},
                     {"ASAN_OPTIONS", sanitizer_options()}});
    }

    // Waits for the window and learns where it is; the pointer goes over it so it gets the keys.
    bool find_window()
    {
        std::string id;
        bool found = eventually(
            [&] {
                id = run_command("xdotool search --name 'Viewer 0\\.1\\.0' 2>/dev/null | head -n 1");
                return !id.empty();
            },
            60);
        if (!found) {
            // Tell a viewer that never opened its window from one that ended early.
            int status = app ? wait_exit(*app, 0) : -2;
            ADD_FAILURE() << "no viewer window; the viewer "
                          << (status == -1 ? std::string("was still running")
                                           : "had ended with status " + std::to_string(status))
                          << "; its message: " << message() << "; its standard output: "
                          << (app && file_exists(app->out_path) ? read_text(app->out_path) : "<none>")
                          << "; its standard error: "
                          << (app && file_exists(app->err_path) ? read_text(app->err_path) : "<none>");
            return false;
        }
        id.erase(id.find_last_not_of("\n") + 1);
        std::string title = run_command("xdotool getwindowname " + id);
        EXPECT_EQ(title, "Tarn Map Editor^H^H^H^H^H^H Viewer 0.1.0\n");
        std::string geometry = run_command("xdotool getwindowgeometry --shell " + id);
        for (const char* line : {"X=", "Y=", "WIDTH=", "HEIGHT="}) {
            size_t at = geometry.find(std::string("\n") + line);
            int value = at == std::string::npos ? 0 : std::atoi(geometry.c_str() + at + 1 + std::strlen(line));
            (std::string(line) == "X=" ? win_x : std::string(line) == "Y=" ? win_y
                                              : std::string(line) == "WIDTH=" ? win_w : win_h) = value;
        }
        pointer_at(10, 10);
        return true;
    }

    // Moves the pointer over the window, by way of a neighbouring pixel so that the
    // viewer gets a motion event even when the pointer was already there.
    void pointer_at(int x, int y)
    {
        xdotool("mousemove " + std::to_string(win_x + x + 1) + " " + std::to_string(win_y + y + 1));
        xdotool("mousemove " + std::to_string(win_x + x) + " " + std::to_string(win_y + y));
    }

    rgb_image screenshot()
    {
        std::string file = dir.file("shot.ppm");
        int status = 0;
        run_command("import -display " + display + " -window root " + shell_quoted("ppm:" + file), &status);
        EXPECT_EQ(status, 0);
        return load_picture(file);
    }

    // The reference pictures, from the renderer in the same folder.
    rgb_image rendered(const std::string& map, bool palette = false)
    {
        std::string out = dir.file(map + (palette ? ".sheet.bmp" : ".ref.bmp"));
        std::vector<std::string> args = {map, out};
        if (palette)
            args.push_back("--palette");
        std::string err;
        EXPECT_EQ(render(dir.path(), args, &err), 0) << err;
        return load_picture(out);
    }

    // Whether the map view shows the picture from (sx, sy), the FPS text and the readout
    // line at the bottom (there while the pointer is over the views) left out.
    bool map_view_shows(const rgb_image& shot, const rgb_image& picture, int sx, int sy, int view_w = 800,
                        int view_h = 384)
    {
        return same_window(shot, win_x, win_y, picture, sx, sy, view_w, view_h - readout_h, fps_text);
    }

    // The readout line at the bottom of a map view view_h high.
    std::string readout(int view_h = 384) { return read_font_text(screenshot(), win_x, win_y + view_h - readout_h, 100); }

    // Waits until the readout line reads text; false (with the last text read in *seen) if never.
    bool readout_reads(const std::string& text, std::string* seen, int view_h = 384)
    {
        return eventually(
            [&] {
                *seen = readout(view_h);
                return *seen == text;
            },
            30);
    }

    bool palette_view_shows(const rgb_image& shot, const rgb_image& sheet, int sy, int view_w = 800,
                            int view_h = 384)
    {
        int visible = std::min(view_h, win_h - view_h);
        return same_window(shot, win_x, win_y + view_h, sheet, 0, sy, view_w, visible);
    }

    // A screenshot of a window that has stopped changing: frames come from key
    // states a little older than the screenshot, so one alone may catch a view moving.
    rgb_image settled_screenshot()
    {
        rgb_image before = screenshot();
        for (int tries = 0; tries < 100; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            rgb_image after = screenshot();
            if (same_window(before, win_x, win_y, after, win_x, win_y, win_w, win_h, fps_text))
                return after;
            before = after;
        }
        ADD_FAILURE() << "the window never stopped changing";
        return before;
    }

    // Waits until the map view shows the picture at one of the positions; gives the one found.
    std::optional<std::pair<int, int>> wait_map_view(const rgb_image& picture,
                                                     const std::vector<std::pair<int, int>>& positions,
                                                     int view_w = 800, int view_h = 384)
    {
        std::optional<std::pair<int, int>> found;
        eventually(
            [&] {
                rgb_image shot = settled_screenshot();
                for (const auto& p : positions)
                    if (map_view_shows(shot, picture, p.first, p.second, view_w, view_h)) {
                        found = p;
                        return true;
                    }
                return false;
            },
            60);
        return found;
    }

    // For failure messages: where around (x, y) the map view's picture really comes from.
    std::string map_view_position(const rgb_image& picture, int x, int y)
    {
        rgb_image shot = settled_screenshot();
        for (int dy = -150; dy <= 150; ++dy)
            for (int dx = -150; dx <= 150; ++dx)
                if (map_view_shows(shot, picture, x + dx, y + dy))
                    return "the view shows (" + std::to_string(x + dx) + ", " + std::to_string(y + dy) + ")";
        return "the view shows no nearby position";
    }

    std::string sheet_position(const rgb_image& sheet)
    {
        rgb_image shot = settled_screenshot();
        for (int y = 0; y <= 600; ++y)
            if (palette_view_shows(shot, sheet, y))
                return "the sheet view shows y " + std::to_string(y);
        return "the sheet view shows no position from 0 to 600";
    }

    // Starts the viewer and waits for the map view centred at (112, 128) on picture; the
    // pointer is then over the map view. Call through ASSERT_NO_FATAL_FAILURE.
    void start_centred(const rgb_image& picture, const std::vector<std::string>& args = {"world.tkz"})
    {
        start(args);
        ASSERT_TRUE(find_window());
        ASSERT_TRUE(wait_map_view(picture, {{112, 128}})) << map_view_position(picture, 112, 128);
        pointer_at(10, 10);
    }

    // From the centre, button 5 turns the wheel one notch down: 2 x 8 = 16 pixels.
    void wheel_down_from_centre(const rgb_image& picture)
    {
        xdotool("click 5");
        ASSERT_TRUE(wait_map_view(picture, {{112, 144}}));
    }

    int exit_status(double seconds = 60) { return wait_exit(*app, seconds); }

    // Holds Esc down until the viewer has gone: keys are read as held states between
    // ticks, so a short press could fall entirely inside a save or a rebuild.
    int quit_with_escape(double seconds = 60)
    {
        xdotool("keydown Escape");
        int status = exit_status(seconds);
        xdotool("keyup Escape");
        return status;
    }

    // How many message boxes were shown.
    int messages_shown()
    {
        if (!file_exists(message_file + ".count"))
            return 0;
        std::string text = read_text(message_file + ".count");
        return static_cast<int>(std::count(text.begin(), text.end(), 'x'));
    }

    std::string standard_error() { return app && file_exists(app->err_path) ? read_text(app->err_path) : ""; }

    // The text of the last message; Allegro ends it with a newline of its own.
    std::string message()
    {
        if (!file_exists(message_file))
            return "<none>";
        std::string text = read_text(message_file);
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }
};

// Candidate positions along one axis, in whole steps from a start.
std::vector<std::pair<int, int>> steps_from(int x, int y, int dx, int dy, int count)
{
    std::vector<std::pair<int, int>> out;
    for (int k = 1; k <= count; ++k)
        out.push_back({x + k * dx, y + k * dy});
    return out;
}

TEST_F(viewer, without_settings_shows_the_centred_map_and_the_sheet_then_esc_exits_0)
{
    rgb_image picture = rendered("world.tkz");
    rgb_image sheet = rendered("world.tkz", true);
    start({"world.tkz"});
    ASSERT_TRUE(find_window());
    EXPECT_EQ(win_w, 800);
    EXPECT_EQ(win_h, 600);
    ASSERT_TRUE(wait_map_view(picture, {{112, 128}})) << "map view not centred";
    EXPECT_TRUE(palette_view_shows(screenshot(), sheet, 0));
    EXPECT_EQ(quit_with_escape(), 0);
    EXPECT_EQ(message(), "<none>");
}

TEST_F(viewer, settings_file_sets_the_window_and_the_views)
{
    write_text(dir.file("tarnmap.ini"),
               "[tarnmap]\nwidth = 640\nheight = 480\nmap_view_w = 512\nmap_view_h = 256\ntiles003 = 40\n"
               "bitmap_type = system\n");
    rgb_image picture = rendered("world.tkz");
    rgb_image sheet = rendered("world.tkz", true);
    start({"world.tkz", "ignored.tkz"});
    ASSERT_TRUE(find_window());
    EXPECT_EQ(win_w, 640);
    EXPECT_EQ(win_h, 480);
    // 1024 / 2 - 512 / 2 and 640 / 2 - 256 / 2.
    ASSERT_TRUE(wait_map_view(picture, {{256, 192}}, 512, 256));
    rgb_image shot = screenshot();
    EXPECT_TRUE(palette_view_shows(shot, sheet, 0, 512, 256));
    // Right of the views stays black.
    EXPECT_EQ(count_differences(shot, win_x + 512, win_y, rgb_image{}, 0, 0, 128, 480), 0);
    EXPECT_EQ(quit_with_escape(), 0);
}

TEST_F(viewer, arrows_scroll_by_whole_steps_and_shift_uses_the_fast_step)
{
    // Coprime steps tell which one moved a view.
    write_text(dir.file("tarnmap.ini"), "[tarnmap]\nscroll_speed = 3\nscroll_speed_fast = 7\ntiles003 = 200\n");
    rgb_image picture = rendered("world.tkz");
    rgb_image sheet = rendered("world.tkz", true);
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
            rgb_image shot = settled_screenshot();
            for (int k = 1; k <= 60; ++k)
                if (palette_view_shows(shot, sheet, 3 * k)) {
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
    ASSERT_TRUE(eventually([&] { return palette_view_shows(screenshot(), sheet, 0); }, 60)) << sheet_y;
    EXPECT_EQ(quit_with_escape(), 0);
}

TEST_F(viewer, a_wheel_notch_scrolls_step_times_mouse_scroll_speed)
{
    rgb_image picture = rendered("world.tkz");
    rgb_image sheet = rendered("world.tkz", true);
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
    ASSERT_TRUE(eventually([&] { return palette_view_shows(screenshot(), sheet, 32); }, 60));
    // The map view stays where it was.
    EXPECT_TRUE(map_view_shows(screenshot(), picture, 112, 168));
    EXPECT_EQ(quit_with_escape(), 0);
}

TEST_F(viewer, f9_writes_the_same_picture_as_the_renderer)
{
    std::string reference = dir.file("reference.bmp");
    std::string err;
    ASSERT_EQ(render(dir.path(), {"world.tkz", reference}, &err), 0) << err;
    start({"world.tkz"});
    ASSERT_TRUE(find_window());
    ASSERT_TRUE(wait_map_view(load_picture(reference), {{112, 128}}));
    hold_key("F9");
    std::string saved = dir.file("world.tkz.bmp");
    ASSERT_TRUE(eventually([&] { return file_exists(saved); }, 60));
    EXPECT_EQ(quit_with_escape(), 0);
    EXPECT_EQ(read_text(saved), read_text(reference));
    EXPECT_EQ(message(), "<none>");
}

TEST_F(viewer, f9_that_cannot_write_shows_a_message_and_carries_on)
{
    std::filesystem::create_directory(dir.file("ro"));
    write_file(dir.file("ro/world.tkz"), world_map());
    rgb_image picture = rendered("world.tkz");
    ASSERT_NO_FATAL_FAILURE(start_centred(picture, {"ro/world.tkz"}));
    // A folder in the picture's place cannot be replaced by a file.
    std::filesystem::create_directory(dir.file("ro/world.tkz.bmp"));
    std::filesystem::create_directory(dir.file("ro/world.tkz.bmp/keep"));
    hold_key("F9");
    ASSERT_TRUE(eventually([&] { return file_exists(message_file); }, 60));
    EXPECT_NE(message().find("ro/world.tkz.bmp"), std::string::npos) << message();
    // Still running and scrolling.
    ASSERT_NO_FATAL_FAILURE(wheel_down_from_centre(picture));
    EXPECT_EQ(quit_with_escape(), 0);
}

TEST_F(viewer, f9_held_down_saves_once_and_shows_one_message)
{
    std::filesystem::create_directory(dir.file("ro"));
    write_file(dir.file("ro/world.tkz"), world_map());
    rgb_image picture = rendered("world.tkz");
    ASSERT_NO_FATAL_FAILURE(start_centred(picture, {"ro/world.tkz"}));
    std::filesystem::create_directory(dir.file("ro/world.tkz.bmp"));
    // Held for a second: dozens of logic ticks see the key down.
    hold_key("F9", 1000);
    ASSERT_TRUE(eventually([&] { return file_exists(message_file); }, 60));
    ASSERT_NO_FATAL_FAILURE(wheel_down_from_centre(picture));
    EXPECT_EQ(read_text(message_file + ".count"), "x");
    // A second press is a second save.
    hold_key("F9", 300);
    ASSERT_TRUE(eventually([&] { return read_text(message_file + ".count") == "xx"; }, 60));
    EXPECT_EQ(quit_with_escape(), 0);
}

TEST_F(viewer, f5_reloads_the_changed_file_without_recentring)
{
    write_file(dir.file("changed.tkz"), changed_world_map());
    rgb_image picture = rendered("world.tkz");
    rgb_image changed = rendered("changed.tkz");
    ASSERT_NO_FATAL_FAILURE(start_centred(picture));
    ASSERT_NO_FATAL_FAILURE(wheel_down_from_centre(picture));
    write_file(dir.file("world.tkz"), changed_world_map());
    hold_key("F5");
    ASSERT_TRUE(wait_map_view(changed, {{112, 144}})) << "the reload re-centred or did not happen";
    EXPECT_EQ(quit_with_escape(), 0);
}

// The new map is read before the old one goes: a reload that fails shows why and the
// map shown stays, still scrolling.
TEST_F(viewer, f5_of_a_file_that_became_no_map_shows_the_message_and_goes_on)
{
    rgb_image picture = rendered("world.tkz");
    ASSERT_NO_FATAL_FAILURE(start_centred(picture));
    write_text(dir.file("world.tkz"), "TKX");
    hold_key("F5");
    ASSERT_TRUE(eventually([&] { return file_exists(message_file); }, 60));
    EXPECT_EQ(message(), "Not an TKZ file: world.tkz");
    ASSERT_NO_FATAL_FAILURE(wheel_down_from_centre(picture));
    EXPECT_EQ(quit_with_escape(), 0);
    // Once on standard error too, and one box for the press.
    EXPECT_EQ(standard_error().find("Not an TKZ file: world.tkz\n"), standard_error().rfind("Not an TKZ file"))
        << standard_error();
    EXPECT_NE(standard_error().find("Not an TKZ file: world.tkz\n"), std::string::npos) << standard_error();
    EXPECT_EQ(messages_shown(), 1);
}

TEST_F(viewer, f6_opens_the_file_typed_in_the_dialog_and_centres_it)
{
    write_file(dir.file("other.tkz"), other_map());
    rgb_image picture = rendered("world.tkz");
    rgb_image other = rendered("other.tkz");
    ASSERT_NO_FATAL_FAILURE(start_centred(picture));
    ASSERT_NO_FATAL_FAILURE(wheel_down_from_centre(picture));
    hold_key("F6");
    // The dialog covers the views. It starts in the working folder (no path was
    // chosen before), so the name alone completes the path.
    ASSERT_TRUE(eventually([&] { return !map_view_shows(screenshot(), picture, 112, 144); }, 60));
    xdotool("type --delay 50 other.tkz");
    hold_key("Return");
    ASSERT_TRUE(wait_map_view(other, {{80, 112}})) << "the other map is not shown centred";
    // F9 now writes beside the other map.
    hold_key("F9");
    EXPECT_TRUE(eventually([&] { return file_exists(dir.file("other.tkz.bmp")); }, 60));
    EXPECT_EQ(quit_with_escape(), 0);
}

TEST_F(viewer, esc_in_the_f6_dialog_cancels_it_and_the_viewer_goes_on)
{
    rgb_image picture = rendered("world.tkz");
    ASSERT_NO_FATAL_FAILURE(start_centred(picture));
    hold_key("F6");
    ASSERT_TRUE(eventually([&] { return !map_view_shows(screenshot(), picture, 112, 128); }, 60));
    hold_key("Escape", 300);
    ASSERT_TRUE(wait_map_view(picture, {{112, 128}})) << map_view_position(picture, 112, 128);
    pointer_at(10, 10);
    ASSERT_NO_FATAL_FAILURE(wheel_down_from_centre(picture));
    EXPECT_EQ(quit_with_escape(), 0);
}

TEST_F(viewer, without_a_map_argument_the_dialog_opens_and_esc_there_exits_0_silently)
{
    start({});
    ASSERT_TRUE(find_window());
    // Give the dialog time to take the keyboard: wait until something is drawn.
    ASSERT_TRUE(eventually(
        [&] { return count_differences(screenshot(), win_x, win_y, rgb_image{}, 0, 0, win_w, win_h) > 1000; }, 60));
    EXPECT_EQ(quit_with_escape(), 0);
    EXPECT_EQ(message(), "<none>");
}

TEST_F(viewer, without_a_map_argument_the_dialog_choice_is_opened)
{
    rgb_image picture = rendered("world.tkz");
    start({});
    ASSERT_TRUE(find_window());
    ASSERT_TRUE(eventually(
        [&] { return count_differences(screenshot(), win_x, win_y, rgb_image{}, 0, 0, win_w, win_h) > 1000; }, 60));
    xdotool("type --delay 50 world.tkz");
    hold_key("Return");
    ASSERT_TRUE(wait_map_view(picture, {{112, 128}})) << map_view_position(picture, 112, 128);
    pointer_at(10, 10);
    EXPECT_EQ(quit_with_escape(), 0);
}

// The reduction the viewer makes for a zoom level, worked out here: the rounded mean of
// each n x n block, edge blocks of the pixels present.
rgb_image box_filtered(const rgb_image& in, int n)
{
    rgb_image out;
    out.w = (in.w + n - 1) / n;
    out.h = (in.h + n - 1) / n;
    out.rgb.resize(static_cast<size_t>(out.w) * out.h * 3);
    for (int oy = 0; oy < out.h; ++oy)
        for (int ox = 0; ox < out.w; ++ox)
            for (int c = 0; c < 3; ++c) {
                long sum = 0, count = 0;
                for (int y = oy * n; y < std::min(in.h, oy * n + n); ++y)
                    for (int x = ox * n; x < std::min(in.w, ox * n + n); ++x, ++count)
                        sum += in.rgb[(static_cast<size_t>(y) * in.w + x) * 3 + c];
                out.rgb[(static_cast<size_t>(oy) * out.w + ox) * 3 + c] =
                    static_cast<uint8_t>((2 * sum + count) / (2 * count));
            }
    return out;
}

// Pixels of a w x h window of the screenshot at (sx, sy) unlike expected from (ex, ey),
// compared in the bits a pixel of the server keeps: a 16-bit server holds 5, 6 and 5.
long differences_at_server_depth(const rgb_image& shot, int sx, int sy, const rgb_image& expected, int ex, int ey,
                                 int w, int h, region skip)
{
    const int shift[3] = {server_depth == 16 ? 3 : 0, server_depth == 16 ? 2 : 0, server_depth == 16 ? 3 : 0};
    long n = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (x >= skip.x && x < skip.x + skip.w && y >= skip.y && y < skip.y + skip.h)
                continue;
            const uint32_t a = shot.at(sx + x, sy + y), b = expected.at(ex + x, ey + y);
            for (int c = 0; c < 3; ++c) {
                const int bits = 16 - 8 * c;
                if ((((a >> bits) & 0xFF) >> shift[c]) != (((b >> bits) & 0xFF) >> shift[c])) {
                    ++n;
                    break;
                }
            }
        }
    return n;
}

TEST_F(viewer, zoom_out_shows_the_whole_map_box_filtered_and_centred_and_zoom_in_comes_back)
{
    rgb_image picture = rendered("world.tkz");
    // 512 x 320 at 1:2: the first level at which the 1024 x 640 picture fits the view.
    rgb_image half = box_filtered(picture, 2);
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
    rgb_image picture = rendered("world.tkz");
    rgb_image half = box_filtered(picture, 2);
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
            const rgb_image shot = screenshot();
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
    rgb_image picture = rendered("world.tkz");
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

// The world's picture drawn in this process with render_map, with only some layers.
rgb_image rendered_with_layers(const std::string& dir, const std::string& map_path, unsigned layers)
{
    rgb_image out;
    out.rgb = render_layers_rgb(dir, map_path, layers, &out.w, &out.h);
    return out;
}

TEST_F(viewer, a_layer_key_hides_the_layer_and_f9_saves_what_is_shown)
{
    rgb_image picture = rendered("world.tkz");
    rgb_image without_5 = rendered_with_layers(dir.path(), dir.file("world.tkz"), geo::all_layers & ~(1u << 5));
    ASSERT_FALSE(same_window(picture, 112, 128, without_5, 112, 128, 800, 384)) << "layer 5 shows nothing here";
    ASSERT_NO_FATAL_FAILURE(start_centred(picture));
    hold_key("6");
    ASSERT_TRUE(wait_map_view(without_5, {{112, 128}})) << map_view_position(without_5, 112, 128);
    hold_key("F9");
    std::string saved = dir.file("world.tkz.bmp");
    ASSERT_TRUE(eventually([&] { return file_exists(saved); }, 60));
    rgb_image file = load_picture(saved);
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
    rgb_image picture = rendered("world.tkz");
    rgb_image sheet = rendered("world.tkz", true);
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
    ASSERT_TRUE(eventually([&] { return palette_view_shows(screenshot(), sheet, 328); }, 60)) << sheet_position(sheet);
    xdotool("mousedown 1");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int i = 1; i <= 10; ++i) {
        pointer_at(10, 500 + 5 * i);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    xdotool("mouseup 1");
    ASSERT_TRUE(eventually([&] { return palette_view_shows(screenshot(), sheet, 278); }, 60)) << sheet_position(sheet);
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

    rgb_image picture = rendered("world.tkz");
    ASSERT_NO_FATAL_FAILURE(start_centred(picture));
    hold_key("F1");
    ASSERT_TRUE(eventually(
        [&] { return read_font_text(screenshot(), win_x + x0 + 8, win_y + y0 + 6, 60) == "Keys (any key closes this list)"; },
        60));
    rgb_image shot = screenshot();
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

TEST_F(viewer, help_and_version_print_without_a_window_and_exit_0)
{
    for (const char* option : {"--help", "--version"}) {
        int status = 0;
        std::string out = run_command("env -u DISPLAY " + shell_quoted(viewer_program()) + " " + option, &status);
        EXPECT_EQ(status, 0) << option;
        if (std::string(option) == "--help") {
            EXPECT_EQ(out.rfind("usage: tarnmap [MAP.tkz]\n", 0), 0u) << out;
            for (const char* k : {"F1 ", "F5 ", "F6 ", "F9 ", "Home ", "PgUp / PgDn ", "Ctrl + wheel ", "1 ... 7 ", "Esc "})
                EXPECT_NE(out.find(std::string("\n  ") + k), std::string::npos) << k;
        } else {
            EXPECT_EQ(out, "tarnmap 0.1.0\n");
        }
    }
}

TEST_F(viewer, f6_of_a_path_that_cannot_be_opened_keeps_the_map_and_a_long_path_is_typed_whole)
{
    rgb_image picture = rendered("world.tkz");
    ASSERT_NO_FATAL_FAILURE(start_centred(picture));
    hold_key("F6");
    ASSERT_TRUE(eventually([&] { return !map_view_shows(screenshot(), picture, 112, 128); }, 60));
    xdotool("type --delay 30 nothere.tkz");
    hold_key("Return");
    ASSERT_TRUE(eventually([&] { return file_exists(message_file); }, 60));
    // The dialog completes the name with the folder it shows.
    EXPECT_EQ(message(), "Failed to load map: " + dir.path() + "/nothere.tkz\nNo such file or directory");
    ASSERT_TRUE(wait_map_view(picture, {{112, 128}})) << map_view_position(picture, 112, 128);

    // A name without an extension is opened as typed, with nothing added to it.
    std::filesystem::remove(message_file);
    hold_key("F6");
    ASSERT_TRUE(eventually([&] { return !map_view_shows(screenshot(), picture, 112, 128); }, 60));
    for (int i = 0; i < 11; ++i)
        xdotool("key BackSpace");
    xdotool("type --delay 30 zz");
    hold_key("Return");
    ASSERT_TRUE(eventually([&] { return file_exists(message_file); }, 60));
    EXPECT_EQ(message(), "Failed to load map: " + dir.path() + "/zz\nNo such file or directory");
    ASSERT_TRUE(wait_map_view(picture, {{112, 128}})) << map_view_position(picture, 112, 128);

    // A path of 120 characters, far past the 41 the field once held.
    const std::string folder = std::string(100, 'd');
    std::filesystem::create_directory(dir.file(folder));
    write_file(dir.file(folder + "/other_map.tkz"), other_map());
    rgb_image other = rendered(folder + "/other_map.tkz");
    const std::string typed = dir.path() + "/" + folder + "/other_map.tkz";
    ASSERT_GT(typed.size(), 120u);
    hold_key("F6");
    ASSERT_TRUE(eventually([&] { return !map_view_shows(screenshot(), picture, 112, 128); }, 60));
    // The field starts with the last choice: its name ("zz") goes, its folder stays.
    for (int i = 0; i < 2; ++i)
        xdotool("key BackSpace");
    xdotool("type --delay 10 " + shell_quoted(folder + "/other_map.tkz"));
    hold_key("Return");
    ASSERT_TRUE(wait_map_view(other, {{80, 112}})) << "the long path was not opened";
    EXPECT_EQ(quit_with_escape(), 0);
}

TEST_F(viewer, a_map_opened_from_another_folder_finds_the_libraries_beside_it)
{
    // The map and its gfx/ in a folder of their own, the viewer started elsewhere.
    std::filesystem::create_directory(dir.file("elsewhere"));
    std::filesystem::create_directory(dir.file("world"));
    std::filesystem::create_directory_symlink(tile_libraries(), dir.file("world/gfx"));
    write_file(dir.file("world/world.tkz"), world_map());
    rgb_image picture = rendered("world.tkz");
    std::vector<std::string> argv = {viewer_program(), "../world/world.tkz"};
    const char* path = std::getenv("PATH");
    app = spawn(dir.file("elsewhere"), argv,
                {{"PATH", dir.file("bin") + ":" + (path ? path : "/usr/bin:/bin")},
                 {"MESSAGE_FILE", message_file},
                 {"DISPLAY", display},
                 {"ASAN_OPTIONS", sanitizer_options()}});
    ASSERT_TRUE(find_window());
    ASSERT_TRUE(wait_map_view(picture, {{112, 128}})) << map_view_position(picture, 112, 128) << message();
    EXPECT_EQ(quit_with_escape(), 0);
    EXPECT_EQ(message(), "<none>");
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
    EXPECT_EQ(message(), expected);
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

} // namespace

// More threads asked for than fit an address-space limit (ulimit -v) used to abort; the
// viewer now starts them once, at start-up, and says which it could not.
TEST_F(viewer, threads_the_system_refuses_are_a_message_and_exit_1)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory cannot live under an address-space limit";
#endif
    write_text(dir.file("tarnmap.ini"), "[tarnmap]\nthreads = 1024\n");
    const char* path = std::getenv("PATH");
    // 1024 stacks of 8 MiB cannot fit 4 GiB, whatever else the viewer holds.
    app = spawn(dir.path(),
                {"/bin/sh", "-c", "ulimit -s 8192 && ulimit -v 4194304 && exec " + shell_quoted(viewer_program()) +
                                      " world.tkz"},
                {{"PATH", dir.file("bin") + ":" + (path ? path : "/usr/bin:/bin")},
                 {"MESSAGE_FILE", message_file},
                 {"DISPLAY", display}});
    EXPECT_EQ(exit_status(), 1);
    const std::string shown = message();
    EXPECT_EQ(shown.rfind("Can't start 1024 threads\nthe system allowed ", 0), 0u) << shown;
    EXPECT_NE(shown.find("); ask for fewer with --threads or the threads setting"), std::string::npos) << shown;
}

// Without a display, Allegro has no system driver to show a message box with and
// prints the message on standard output instead, with the reason on a second line.
TEST_F(viewer, without_a_display_says_so_on_standard_output)
{
    app = spawn(dir.path(), {viewer_program(), "world.tkz"},
                {{"DISPLAY", ":65000"}, {"ASAN_OPTIONS", sanitizer_options()}});
    EXPECT_EQ(exit_status(), 1);
    // Allegro says nothing of why; the refused connection to the display is the reason.
    const std::string expected = "Allegro initialization failed.\nno display could be opened at :65000: Connection refused";
    EXPECT_EQ(read_text(app->out_path), expected);
    EXPECT_EQ(standard_error(), expected + "\n");
    EXPECT_EQ(message(), "<none>");
}

// Over ssh without X forwarding there is no DISPLAY at all.
TEST_F(viewer, without_display_set_says_that_none_is_set)
{
    int status = 0;
    const std::string err = run_command("cd " + shell_quoted(dir.path()) + " && env -u DISPLAY ASAN_OPTIONS=" +
                                            shell_quoted(sanitizer_options()) + " " + shell_quoted(viewer_program()) +
                                            " world.tkz 2>&1 >/dev/null",
                                        &status);
    EXPECT_EQ(status, 1);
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
    const char* path = std::getenv("PATH");
    app = spawn(dir.file("elsewhere"), {viewer_program(), "../world.tkz"},
                {{"PATH", dir.file("bin") + ":" + (path ? path : "/usr/bin:/bin")},
                 {"MESSAGE_FILE", message_file},
                 {"DISPLAY", display},
                 {"ASAN_OPTIONS", sanitizer_options()}});
    EXPECT_EQ(exit_status(), 1);
    EXPECT_EQ(message(), "Setting max_fps = 0 in tarnmap.ini is out of range: it must be 1 to 1000.");
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (argc > 1)
        server_depth = std::atoi(argv[1]);
    testing::AddGlobalTestEnvironment(new xvfb_server);
    return RUN_ALL_TESTS();
}
