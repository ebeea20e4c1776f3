// Times the viewer as its user sees it: starts the program, watches its window through
// the X server until the map view shows, then presses keys one at a time and times each
// until the view has changed and settled; at the end its peak resident memory.
//   viewer-probe [--view W H] [--shots DIR] KEY ... -- PROGRAM ARGS ...
// KEY is an xdotool key name, or "pause" for two seconds without one.
// Prints "first frame: MS ms" (the first coloured pixel), "settled: MS ms" (the last
// change before the view stayed the same for half a second), then "KEY: MS ms" per key (the last change of the view
// before it stayed the same for half a second), then "peak RSS: MIB MiB". With --shots,
// the view after each step goes to DIR/NN.ppm, for comparing two builds frame by frame.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

double ms_since(clock_type::time_point t)
{
    return std::chrono::duration<double, std::milli>(clock_type::now() - t).count();
}

Window find_window(Display* d, Window w, int min_w)
{
    XWindowAttributes a;
    if (XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable && a.width >= min_w && w != DefaultRootWindow(d))
        return w;
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &n)) {
        for (unsigned i = 0; i < n && !found; ++i)
            found = find_window(d, children[i], min_w);
        if (children)
            XFree(children);
    }
    return found;
}

// The map view without its top line (frame rate) and bottom line (readout), as 0xRRGGBB.
std::vector<unsigned long> view_pixels(Display* d, Window w, int view_w, int view_h)
{
    std::vector<unsigned long> px;
    XImage* img = XGetImage(d, w, 0, 8, static_cast<unsigned>(view_w), static_cast<unsigned>(view_h - 16), AllPlanes,
                            ZPixmap);
    if (!img)
        return px;
    px.reserve(static_cast<size_t>(view_w) * static_cast<size_t>(view_h - 16));
    for (int y = 0; y < view_h - 16; ++y)
        for (int x = 0; x < view_w; ++x)
            px.push_back(XGetPixel(img, x, y) & 0xFFFFFF);
    XDestroyImage(img);
    return px;
}

// A pixel of some colour: neither the black of an empty window nor the black and white
// of a progress bar or of the root window's pattern.
bool any_colour(const std::vector<unsigned long>& px)
{
    for (unsigned long p : px) {
        const unsigned long r = p >> 16, g = (p >> 8) & 0xFF, b = p & 0xFF;
        if (r != g || g != b)
            return true;
    }
    return false;
}

void save_ppm(const std::string& path, const std::vector<unsigned long>& px, int w, int h)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return;
    std::fprintf(f, "P6\n%d %d\n255\n", w, h);
    for (unsigned long p : px) {
        const unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                                      static_cast<unsigned char>(p)};
        std::fwrite(rgb, 1, 3, f);
    }
    std::fclose(f);
}

void press(const std::string& key)
{
    std::system(("xdotool keydown " + key + " && sleep 0.08 && xdotool keyup " + key).c_str());
}

// What the command line asks for; program is the index of the program's name in argv.
struct probe_args {
    int view_w = 800, view_h = 384;
    std::string shots;
    std::vector<std::string> keys;
    int program = 0;
};

// False for a command line without a program after "--".
bool parse_args(int argc, char** argv, probe_args& a)
{
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--view") == 0 && i + 2 < argc) {
            a.view_w = std::atoi(argv[++i]);
            a.view_h = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--shots") == 0 && i + 1 < argc) {
            a.shots = argv[++i];
        } else {
            a.keys.emplace_back(argv[i]);
        }
    }
    a.program = i + 1;
    return i + 1 < argc;
}

// The viewer's window and the view it showed last, watched until it settles.
struct view_watch {
    view_watch(Display* display, const probe_args& args) : d(display), a(args) {}

    Display* d;
    const probe_args& a;
    Window w = 0;
    std::vector<unsigned long> shown;
    int step = 0;

    // Waits up to a minute for the window and its first coloured pixel.
    void first_frame(clock_type::time_point start)
    {
        while (ms_since(start) < 60000) {
            if (!w)
                w = find_window(d, DefaultRootWindow(d), a.view_w);
            if (w) {
                shown = view_pixels(d, w, a.view_w, a.view_h);
                if (any_colour(shown))
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // The pointer into the window, where the keys go, but below the map view, so that
    // the readout names a tile of the sheet on the line left out of the comparison.
    void point_below_view()
    {
        if (!w)
            return;
        Window child;
        int x = 0, y = 0;
        XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
        std::system(
            ("xdotool mousemove " + std::to_string(x + a.view_w / 2) + " " + std::to_string(y + a.view_h + 40)).c_str());
    }

    // The last change before half a second without any, in ms from `from`; -1 for none.
    double settle(clock_type::time_point from)
    {
        double last = -1;
        clock_type::time_point quiet = clock_type::now();
        while (ms_since(quiet) < 500 && ms_since(from) < 60000) {
            std::vector<unsigned long> now = view_pixels(d, w, a.view_w, a.view_h);
            if (now != shown) {
                shown = std::move(now);
                last = ms_since(from);
                quiet = clock_type::now();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!a.shots.empty()) {
            char name[32];
            std::snprintf(name, sizeof name, "/%02d.ppm", step);
            save_ppm(a.shots + name, shown, a.view_w, a.view_h - 16);
        }
        ++step;
        return last;
    }
};

// Each key pressed in turn, and the time until the view settled after it.
void time_keys(view_watch& watch)
{
    for (const std::string& k : watch.a.keys) {
        // A pause, for work the viewer does in the background.
        if (k == "pause") {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            continue;
        }
        const clock_type::time_point t = clock_type::now();
        // Watched while the key is still down: the viewer acts on the press.
        std::thread key_press([&] { press(k); });
        const double ms = watch.settle(t);
        key_press.join();
        if (ms < 0)
            std::printf("%s: no change\n", k.c_str());
        else
            std::printf("%s: %.0f ms\n", k.c_str(), ms);
        std::fflush(stdout);
    }
}

// Esc, then the program's exit status and peak memory; a program that Esc does not end
// is asked to.
int end_program(pid_t pid)
{
    press("Escape");
    int status = 0;
    rusage use{};
    for (int tries = 0; wait4(pid, &status, WNOHANG, &use) == 0; ++tries) {
        if (tries == 300)
            kill(pid, SIGTERM);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::printf("peak RSS: %.1f MiB\n", static_cast<double>(use.ru_maxrss) / 1024.0);
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    probe_args a;
    if (!parse_args(argc, argv, a)) {
        std::fprintf(stderr, "usage: viewer-probe [--view W H] [--shots DIR] KEY ... -- PROGRAM ARGS ...\n");
        return 2;
    }
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "viewer-probe: no display\n");
        return 2;
    }
    const clock_type::time_point start = clock_type::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execv(argv[a.program], argv + a.program);
        _exit(127);
    }
    view_watch watch(d, a);
    watch.first_frame(start);
    const double first_frame = ms_since(start);
    std::printf("first frame: %.0f ms\n", first_frame);
    std::fflush(stdout);
    watch.point_below_view();
    std::printf("settled: %.0f ms\n", std::max(watch.settle(start), first_frame));
    std::fflush(stdout);
    time_keys(watch);
    const int status = end_program(pid);
    XCloseDisplay(d);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
