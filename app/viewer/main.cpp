// The viewer's entry point: start-up, then the main loop until Esc.
#include <allegro.h>

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/common/command_line.h"
#include "app/common/map_places.h"
#include "app/common/report.h"
#include "app/common/settings.h"
#include "app/viewer/timers.h"
#include "app/viewer/viewer.h"
#include "app/viewer/window_exit.h"
#include "util/parallel.h"
#include "util/text.h"
#include "util/platform.h"

namespace {

// Characters a line of the message box holds on the smallest screens.
[[maybe_unused]] constexpr size_t box_line_width = 80;

const char* const window_title = "Tarn Map Editor^H^H^H^H^H^H Viewer 0.1.0";

void print_usage()
{
    std::printf("usage: tarnmap [--no-thumbnails] [MAP.tkz]\n"
                "       tarnmap --help | --version\n"
                "\n"
                "Shows the map file MAP in a window: the map above, the sheet of ground tiles below.\n"
                "Without MAP a file dialog asks for one. Settings are read from tarnmap.ini in the\n"
                "working folder, or else from beside MAP; the graphics libraries from ./gfx/, or\n"
                "else from gfx/ beside MAP. Each map opened gets its thumbnails in the desktop's\n"
                "cache ($XDG_CACHE_HOME/thumbnails, else ~/.cache/thumbnails), unless --no-thumbnails\n"
                "or the setting thumbnails = no says otherwise.\n"
                "\n"
#ifdef _WIN32
                "The demo world is demo\\demo.tkz beside tarnmap.exe.\n"
#else
                "The demo world is " TARNMAP_INSTALLED_DEMO " once installed\n"
                "(build/demo/demo.tkz in a build).\n"
#endif
                "\n"
                "Keys:\n");
    for (int i = 0; key_help[i]; ++i)
        std::printf("  %s\n", key_help[i]);
}

// Start-up failures are shown and answered with main's return, not with exit.
int refuse_start(const std::string& text)
{
    report_error(text);
    return 1;
}

// The same, with what Allegro said about the failure on a second line: without it a
// refused display or driver leaves no trace of its cause.
int refuse_start_saying_why(const char* what)
{
    if (allegro_error[0] == '\0')
        return refuse_start(what);
    return refuse_start(util::format_text("%s\n%s", what, allegro_error));
}

// Why Allegro could not start, for the line under its own message: the X driver leaves
// allegro_error empty when it cannot reach a display, and the system error it stopped
// on (a refused or reset connection) says why.
std::string why_no_start(int error)
{
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        return "no display could be opened: DISPLAY is not set (tarnmap-render and tarnmap-convert need none)";
    if (allegro_error[0] != '\0')
        return allegro_error;
    if (error == 0)
        return util::format_text("no display could be opened at %s (the X server gave no reason)", display);
    return util::format_text("no display could be opened at %s: %s", display, std::strerror(error));
}

// The timer, keyboard and mouse drivers; nullopt when all started, else main's status.
std::optional<int> install_devices()
{
    if (install_timer() < 0)
        return refuse_start_saying_why("Timer system initialization failed.");
    if (install_keyboard() < 0)
        return refuse_start_saying_why("Keyboard system initialization failed.");
    if (install_mouse() < 0)
        return refuse_start_saying_why("Mouse system initialization failed.");
    return std::nullopt;
}

// The frame, logic and frame-rate counters' callbacks; as install_devices.
std::optional<int> install_timers(const settings_t& settings)
{
    if (install_int_ex(draw_timer_callback, BPS_TO_TIMER(settings.max_fps)) < 0)
        return refuse_start_saying_why("Draw callback installation failed.");
    if (install_int_ex(logic_timer_callback, BPS_TO_TIMER(logic_rate)) < 0)
        return refuse_start_saying_why("Timer callback installation failed.");
    if (install_int_ex(fps_timer_callback, SECS_TO_TIMER(1)) < 0)
        return refuse_start_saying_why("FPS Timer callback installation failed.");
    return std::nullopt;
}

int chosen_depth(const settings_t& s)
{
    if (s.depth != 0)
        return s.depth;
    if (int desktop = desktop_color_depth())
        return desktop;
    return 16;
}

// Passed as an argument, never as the format: a path may hold a '%'. The Linux box
// (xmessage) is as wide as its longest line and cut at the screen's edge, so its lines
// are wrapped; Windows' box wraps them itself.
void show_in_allegros_box(const std::string& text)
{
#ifdef _WIN32
    allegro_message("%s", text.c_str());
#else
    allegro_message("%s", util::wrapped(text, box_line_width).c_str());
#endif
}

// The window as the settings shape it, cleared, with the keyboard and mouse; nullopt
// when all are there, else main's status.
std::optional<int> open_window(const settings_t& s)
{
    set_window_title(window_title);
    set_color_depth(chosen_depth(s));
    int card = s.windowed ? GFX_AUTODETECT_WINDOWED : GFX_AUTODETECT_FULLSCREEN;
    if (set_gfx_mode(card, s.width, s.height, 0, 0) != 0)
        return refuse_start_saying_why("Error setting graphics mode.");
    select_depth_palette(s);
    set_display_switch_mode(SWITCH_BACKGROUND);
    clear_bitmap(screen);
    return install_devices();
}

} // namespace

int main(int argc, char** argv)
{
    util::platform::start_program(argc, argv);
    // Answered before Allegro starts: no window, no settings file needed.
    CLI::App options{"", "tarnmap"};
    options.set_help_flag();
    bool help = false, no_thumbnails = false;
    // Only the first is the map; any further ones are ignored, as they always were.
    std::vector<std::string> maps;
    options.add_flag("--help", help);
    options.add_flag("--no-thumbnails", no_thumbnails);
    options.set_version_flag("--version", version_text("tarnmap"));
    options.add_option("MAP", maps);
    if (auto end = parse_command_line(options, argc, argv))
        return *end;
    std::string path = maps.empty() ? std::string() : maps.front();
    if (help) {
        print_usage();
        return 0;
    }
    show_messages_in_a_box(show_in_allegros_box);
    errno = 0;
    if (allegro_init() != 0) {
        const int error = errno;
        // No system driver, so no box: Allegro would print the text again on standard
        // output, without a line end.
        show_messages_in_a_box(nullptr);
        return refuse_start(util::format_text("Allegro initialization failed.\n%s", why_no_start(error).c_str()));
    }
    end_without_switching_out();

    // Without MAP the map is chosen in the window, which the settings shape: only the
    // working folder's file can be had so early. Once the map is chosen, every other
    // setting comes from where it would have for that map on the command line.
    auto loaded = load_settings_file(settings_path_for(path).c_str());
    if (!loaded)
        return refuse_start(loaded.err().text());

    if (auto end = open_window(*loaded))
        return *end;

    static char chosen[dialog_path_capacity] = "";
    if (path.empty()) {
        if (!choose_map_file(chosen, sizeof chosen))
            return 0;
        path = chosen;
        loaded = settings_for_chosen_map(*loaded, path);
        if (!loaded)
            return refuse_start(loaded.err().text());
    }
    const settings_t& settings = *loaded;
    // The threads every picture is built with, for as long as the viewer runs.
    static auto pool = util::thread_pool::start(settings.threads);
    if (!pool)
        return refuse_start(pool.err().text());

    static viewer app(settings, bitmap_factory_for(settings.bitmap_type), **pool);
    if (settings.thumbnails && !no_thumbnails)
        app.write_thumbnails_to(thumbnail_cache_of_environment());
    app.start_input();
    app.remember_choice(chosen);
    auto opened = app.open_first(path);
    if (!opened)
        return refuse_start(opened.err().text());

    if (!app.make_back_buffer())
        return refuse_start(util::format_text("Could not create the %ix%i back buffer as a %s bitmap", SCREEN_W, SCREEN_H,
                                        settings.bitmap_type.c_str()));

    if (auto end = install_timers(settings))
        return *end;
    enable_hardware_cursor();

    if (auto end = app.build_first_pictures())
        return *end;
    return app.run_main_loop();
}
END_OF_MAIN()
