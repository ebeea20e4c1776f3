// The least CPU an Allegro window can cost here: keyboard, mouse, timers and an
// 800 x 600 window set up as the viewer does, then a plain sleep with no loop of
// our own. What this costs is spent by Allegro's own background threads (the X11
// driver polls for input about a thousand times a second), so bench/idle-cpu
// reports it beside the viewer as the bound an idle viewer can approach.
#include <allegro.h>

#include <chrono>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv)
{
    int seconds = argc > 1 ? std::atoi(argv[1]) : 14;
    if (allegro_init() != 0 || install_keyboard() != 0 || install_mouse() < 0 || install_timer() != 0)
        return 1;
    set_color_depth(32);
    if (set_gfx_mode(GFX_AUTODETECT_WINDOWED, 800, 600, 0, 0) != 0)
        return 1;
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return 0;
}
END_OF_MAIN()
