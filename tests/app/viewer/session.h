// The viewer session the Xvfb suites share: their own X server, xdotool, the maps they
// open and the fixture that starts the viewer and looks at its window.
#pragma once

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

#include "map/geometry.h"
#include "tests/support/tkx_fixture.h"
#include "tests/app/viewer/fixture.h"
#include "tests/app/viewer/layer_render.h"

// The X server's depth (16 or 24, from the command line) and its display name.
extern int server_depth;
extern std::string display;

// Whether condition holds within seconds, polled every tenth of a second.
bool eventually(const std::function<bool()>& condition, double seconds);
void xdotool(const std::string& args);
// Key names as xdotool knows them; held long enough for logic ticks to see them.
void hold_key(const std::string& name, int ms = 100);

inline const gfx::rect fps_text{0, 0, 160, 8};
// The readout line: one line of Allegro's 8-pixel font.
constexpr int readout_h = 8;

// The world most tests look at: 1024 x 640, centred at (112, 128) in an 800 x 384 view.
std::vector<uint8_t> world_map();
// The same size with other tiles, for the reload.
std::vector<uint8_t> changed_world_map();
// Another size, for the open command: 960 x 608, centred at (80, 112).
std::vector<uint8_t> other_map();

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

    // What the viewer runs with: the test's stand-in programs first on PATH, its message
    // boxes written to message_file, the test's display.
    std::map<std::string, std::string> viewer_env() const
    {
        const char* path = std::getenv("PATH");
        return {{"PATH", dir.file("bin") + ":" + (path ? path : "/usr/bin:/bin")},
                {"MESSAGE_FILE", message_file},
                {"DISPLAY", display},
                {"ASAN_OPTIONS", sanitizer_options()}};
    }

    void start(const std::vector<std::string>& args, const std::map<std::string, std::string>& more_env = {})
    {
        std::vector<std::string> argv = {viewer_program()};
        argv.insert(argv.end(), args.begin(), args.end());
        std::map<std::string, std::string> env = viewer_env();
        env.insert(more_env.begin(), more_env.end());
        app = spawn(dir.path(), argv, env);
    }

    // Waits for the window and learns where it is; the pointer goes over it so it gets the
    // keys, unless pointer_over is false.
    bool find_window(bool pointer_over = true)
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
                          << (app && file_exists(app->out_path) ? file_text(app->out_path) : "<none>")
                          << "; its standard error: "
                          << (app && file_exists(app->err_path) ? file_text(app->err_path) : "<none>");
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
        if (pointer_over)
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

    rgb_picture screenshot()
    {
        std::string file = dir.file("shot.ppm");
        int status = 0;
        run_command("import -display " + display + " -window root " + shell_quoted("ppm:" + file), &status);
        EXPECT_EQ(status, 0);
        return load_picture(file);
    }

    // The reference pictures, from the renderer in the same folder.
    rgb_picture rendered(const std::string& map, bool sheet = false)
    {
        std::string out = dir.file(map + (sheet ? ".sheet.bmp" : ".ref.bmp"));
        std::vector<std::string> args = {map, out};
        if (sheet)
            args.push_back("--palette");
        std::string err;
        EXPECT_EQ(render(dir.path(), args, &err), 0) << err;
        return load_picture(out);
    }

    // Whether the map view shows the picture from (sx, sy), the FPS text and the readout
    // line at the bottom (there while the pointer is over the views) left out.
    bool map_view_shows(const rgb_picture& shot, const rgb_picture& picture, int sx, int sy, int view_w = 800,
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

    bool sheet_view_shows(const rgb_picture& shot, const rgb_picture& sheet, int sy, int view_w = 800,
                            int view_h = 384)
    {
        int visible = std::min(view_h, win_h - view_h);
        return same_window(shot, win_x, win_y + view_h, sheet, 0, sy, view_w, visible);
    }

    // A screenshot of a window that has stopped changing: frames come from key
    // states a little older than the screenshot, so one alone may catch a view moving.
    rgb_picture settled_screenshot()
    {
        rgb_picture before = screenshot();
        for (int tries = 0; tries < 100; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            rgb_picture after = screenshot();
            if (same_window(before, win_x, win_y, after, win_x, win_y, win_w, win_h, fps_text))
                return after;
            before = after;
        }
        ADD_FAILURE() << "the window never stopped changing";
        return before;
    }

    // Waits until the map view shows the picture at one of the positions; gives the one found.
    std::optional<std::pair<int, int>> wait_map_view(const rgb_picture& picture,
                                                     const std::vector<std::pair<int, int>>& positions,
                                                     int view_w = 800, int view_h = 384)
    {
        std::optional<std::pair<int, int>> found;
        eventually(
            [&] {
                rgb_picture shot = settled_screenshot();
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
    std::string map_view_position(const rgb_picture& picture, int x, int y)
    {
        rgb_picture shot = settled_screenshot();
        for (int dy = -150; dy <= 150; ++dy)
            for (int dx = -150; dx <= 150; ++dx)
                if (map_view_shows(shot, picture, x + dx, y + dy))
                    return "the view shows (" + std::to_string(x + dx) + ", " + std::to_string(y + dy) + ")";
        return "the view shows no nearby position";
    }

    std::string sheet_position(const rgb_picture& sheet)
    {
        rgb_picture shot = settled_screenshot();
        for (int y = 0; y <= 600; ++y)
            if (sheet_view_shows(shot, sheet, y))
                return "the sheet view shows y " + std::to_string(y);
        return "the sheet view shows no position from 0 to 600";
    }

    // Starts the viewer and waits for the map view centred at (112, 128) on picture; the
    // pointer is then over the map view. Call through ASSERT_NO_FATAL_FAILURE.
    void start_centred(const rgb_picture& picture, const std::vector<std::string>& args = {"world.tkz"})
    {
        start(args);
        ASSERT_TRUE(find_window());
        ASSERT_TRUE(wait_map_view(picture, {{112, 128}})) << map_view_position(picture, 112, 128);
        pointer_at(10, 10);
    }

    // From the centre, button 5 turns the wheel one notch down: 2 x 8 = 16 pixels.
    void wheel_down_from_centre(const rgb_picture& picture)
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
        std::string text = file_text(message_file + ".count");
        return static_cast<int>(std::count(text.begin(), text.end(), 'x'));
    }

    std::string standard_error() { return app && file_exists(app->err_path) ? file_text(app->err_path) : ""; }

    // The text of the last message; Allegro ends it with a newline of its own.
    std::string message()
    {
        if (!file_exists(message_file))
            return "<none>";
        std::string text = file_text(message_file);
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }
};


// Candidate positions along one axis, in whole steps from a start.
std::vector<std::pair<int, int>> steps_from(int x, int y, int dx, int dy, int count);
// Pixels of a w x h window of the screenshot at (sx, sy) unlike expected from (ex, ey),
// compared in the bits a pixel of the server keeps: a 16-bit server holds 5, 6 and 5.
long differences_at_server_depth(const rgb_picture& shot, int sx, int sy, const rgb_picture& expected, int ex, int ey,
                                 int w, int h, gfx::rect skip);
