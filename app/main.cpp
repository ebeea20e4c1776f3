// The viewer's entry point: start-up, then the main loop until Esc.
#include <allegro.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/report.h"
#include "app/settings.h"
#include "app/timers.h"
#include "app/viewer.h"
#include "util/text.h"
#include "util/platform.h"

namespace {

const char* const window_title = "Tarn Map Editor^H^H^H^H^H^H Viewer 0.1.0";
const char* const version = "0.1.0";

void print_usage()
{
    std::printf("usage: tarnmap [MAP.tkz]\n"
                "       tarnmap --help | --version\n"
                "\n"
                "Shows the map file MAP in a window: the map above, the sheet of ground tiles below.\n"
                "Without MAP a file dialog asks for one. Settings are read from tarnmap.ini in the\n"
                "working folder; the graphics libraries from ./gfx/, or else from gfx/ beside MAP.\n"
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
    return refuse_start(format_text("%s\n%s", what, allegro_error));
}

int chosen_depth(const settings_t& s)
{
    if (s.depth != 0)
        return s.depth;
    if (int desktop = desktop_color_depth())
        return desktop;
    return 16;
}

} // namespace

int main(int argc, char** argv)
{
    util::platform::start_program(argc, argv);
    // Answered before Allegro starts: no window, no settings file needed.
    if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
        print_usage();
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("tarnmap %s\n", version);
        return 0;
    }
    // Allegro leaves allegro_error empty when its X system driver cannot start; the
    // system error it stopped on then says why (a refused or reset display connection).
    errno = 0;
    if (allegro_init() != 0) {
        if (allegro_error[0] == '\0' && errno != 0)
            return refuse_start(format_text("Allegro initialization failed.\n%s", std::strerror(errno)));
        return refuse_start_saying_why("Allegro initialization failed.");
    }

    auto loaded = load_settings_file();
    if (!loaded)
        return refuse_start(loaded.err().text());
    const settings_t& settings = *loaded;

    set_window_title(window_title);
    set_color_depth(chosen_depth(settings));
    int card = settings.windowed ? GFX_AUTODETECT_WINDOWED : GFX_AUTODETECT_FULLSCREEN;
    if (set_gfx_mode(card, settings.width, settings.height, 0, 0) != 0)
        return refuse_start_saying_why("Error setting graphics mode.");

    static viewer app(settings, bitmap_factory_for(settings.bitmap_type));
    set_display_switch_mode(SWITCH_BACKGROUND);
    clear_bitmap(screen);

    if (install_timer() < 0)
        return refuse_start_saying_why("Timer system initialization failed.");
    if (install_keyboard() < 0)
        return refuse_start_saying_why("Keyboard system initialization failed.");
    if (install_mouse() < 0)
        return refuse_start_saying_why("Mouse system initialization failed.");
    poll_mouse();
    app.last_mouse_z = mouse_z;

    std::string path;
    if (argc > 1) {
        path = argv[1];
    } else {
        if (!app.open_map_dialog())
            std::exit(0);
        path = app.dialog_path();
    }
    auto opened = app.open_first(path);
    if (!opened)
        fail(opened.err());

    if (!app.make_back_buffer())
        return refuse_start(format_text("Could not create the %ix%i back buffer as a %s bitmap", SCREEN_W, SCREEN_H,
                                        settings.bitmap_type.c_str()));

    if (install_int_ex(draw_timer_callback, BPS_TO_TIMER(settings.max_fps)) < 0)
        return refuse_start_saying_why("Draw callback installation failed.");
    if (install_int_ex(logic_timer_callback, BPS_TO_TIMER(logic_rate)) < 0)
        return refuse_start_saying_why("Timer callback installation failed.");
    if (install_int_ex(fps_timer_callback, SECS_TO_TIMER(1)) < 0)
        return refuse_start_saying_why("FPS Timer callback installation failed.");
    enable_hardware_cursor();

    app.run_main_loop();
    return 0;
}
END_OF_MAIN()
