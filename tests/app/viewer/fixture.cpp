#include "tests/app/viewer/fixture.h"

#include <allegro.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/map/map_builder.h"
#include "tests/support/test_support.h"
#include "tests/support/tkx_fixture.h"

namespace {

BITMAP* diamond(int w, int h, int r, int g, int b)
{
    BITMAP* bmp = create_bitmap_ex(32, w, h);
    clear_to_color(bmp, makecol32(0, 0, 0));
    int c = makecol32(r, g, b);
    int pts[8] = {w / 2, 0, w - 1, h / 2, w / 2, h - 1, 0, h / 2};
    polygon(bmp, 4, pts, c);
    return bmp;
}

BITMAP* box(int w, int h, int r, int g, int b)
{
    BITMAP* bmp = create_bitmap_ex(32, w, h);
    clear_to_color(bmp, makecol32(r, g, b));
    // A black cross: keyed away, so what lies under the tile shows through.
    rectfill(bmp, w / 2 - 3, 2, w / 2 + 2, h - 3, 0);
    rectfill(bmp, 4, h / 2 - 2, w - 5, h / 2 + 1, 0);
    return bmp;
}

} // namespace

std::vector<uint8_t> map_bytes(int max_x, int max_y, int fill_tile, const std::vector<placed_tile>& tiles)
{
    map_data map;
    map.head_block.fill('x');
    map.max_x = static_cast<uint8_t>(max_x);
    map.max_y = static_cast<uint8_t>(max_y);
    map.fill_tile = static_cast<uint16_t>(fill_tile);
    // One row per tile keeps the writer simple; rows may repeat a y.
    for (const placed_tile& t : tiles)
        map.gfx_layers.at(t.layer).push_back(
            {static_cast<uint8_t>(t.y), {{static_cast<uint8_t>(t.x), static_cast<uint16_t>(t.id)}}});
    // The three unused header bytes are never read.
    return encode_map(map, {9, 9, 9});
}

void write_text(const std::string& path, const std::string& text)
{
    write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
}

bool file_exists(const std::string& path)
{
    return std::filesystem::exists(path);
}

const std::string& tile_libraries()
{
    static std::string dir;
    static std::unique_ptr<temp_dir> holder;  // every test links to it; removed at exit
    if (!dir.empty())
        return dir;
    start_allegro_headless(32);
    holder = std::make_unique<temp_dir>();
    dir = holder->file("gfx");
    std::filesystem::create_directory(dir);

    // Library 3: the fill, a ground tile, and small blue squares for the rest of the sheet.
    BITMAP* filler = create_bitmap_ex(32, 16, 8);
    clear_to_color(filler, makecol32(0, 0, 255));
    BITMAP* tall_green = box(64, 40, 0, 255, 0);
    std::string filler_bmp = holder->file("filler.bmp");
    std::string tall_bmp = holder->file("tall.bmp");
    save_bmp(filler_bmp.c_str(), filler, nullptr);
    save_bmp(tall_bmp.c_str(), tall_green, nullptr);
    std::string fill_bmp = holder->file("fill.bmp");
    std::string ground_bmp = holder->file("ground.bmp");
    BITMAP* fill = diamond(64, 32, 0, 255, 0);
    BITMAP* ground = box(64, 32, 255, 255, 0);
    save_bmp(fill_bmp.c_str(), fill, nullptr);
    save_bmp(ground_bmp.c_str(), ground, nullptr);
    std::vector<std::pair<int, std::string>> lib3 = {{100 + fill_id, fill_bmp}, {100 + ground_id, ground_bmp}};
    for (int id = 3; id < sheet_tiles; ++id)
        lib3.push_back({100 + id, id % 7 == 0 ? tall_bmp : filler_bmp});
    link_tkx_files(dir + "/gfx003.tkx", lib3);

    BITMAP* red = diamond(64, 32, 255, 0, 0);
    rectfill(red, 24, 12, 39, 19, 0);
    BITMAP* blue = diamond(64, 32, 0, 0, 255);
    BITMAP* yellow_column = box(64, 64, 255, 255, 0);
    BITMAP* cyan_column = box(64, 64, 0, 255, 255);
    BITMAP* tall_cyan = box(64, 95, 0, 255, 255);
    link_tkx(dir + "/gfx004.tkx", {{101, red}});
    link_tkx(dir + "/gfx005.tkx", {{101, blue}});
    link_tkx(dir + "/gfx006.tkx", {{101, yellow_column}, {102, cyan_column}});
    link_tkx(dir + "/gfx007.tkx", {{101, tall_cyan}});
    for (BITMAP* b : {filler, tall_green, fill, ground, red, blue, yellow_column, cyan_column, tall_cyan})
        destroy_bitmap(b);
    return dir;
}

void link_libraries_without_7(const std::string& dir)
{
    std::filesystem::remove(dir + "/gfx");
    std::filesystem::create_directory(dir + "/gfx");
    for (int n = 3; n <= 6; ++n) {
        std::string name = "/gfx00" + std::to_string(n) + ".tkx";
        std::filesystem::create_symlink(tile_libraries() + name, dir + "/gfx" + name);
    }
}

rgb_picture load_picture(const std::string& path)
{
    temp_dir work;
    std::string ppm = work.file("p.ppm");
    int status = 0;
    run_command("convert " + shell_quoted(path) + " -depth 8 ppm:" + shell_quoted(ppm), &status);
    if (status != 0)
        throw std::runtime_error("convert failed on " + path);
    std::ifstream in(ppm, std::ios::binary);
    std::string magic;
    int maxval = 0;
    rgb_picture img;
    in >> magic >> img.w >> img.h >> maxval;
    in.get();
    if (magic != "P6" || maxval != 255)
        throw std::runtime_error("unexpected picture format from " + path);
    img.rgb.resize(static_cast<size_t>(img.w) * img.h * 3);
    in.read(reinterpret_cast<char*>(img.rgb.data()), static_cast<std::streamsize>(img.rgb.size()));
    return img;
}

namespace {

// Differing pixels as count_differences counts them, stopping once limit are found.
long differences_up_to(const rgb_picture& a, int ax, int ay, const rgb_picture& b, int bx, int by, int w, int h,
                       gfx::rect skip, long limit)
{
    long n = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (x >= skip.x && x < skip.x + skip.w && y >= skip.y && y < skip.y + skip.h)
                continue;
            if (a.at(ax + x, ay + y) != b.at(bx + x, by + y) && ++n == limit)
                return n;
        }
    return n;
}

} // namespace

long count_differences(const rgb_picture& a, int ax, int ay, const rgb_picture& b, int bx, int by, int w, int h,
                       gfx::rect skip)
{
    return differences_up_to(a, ax, ay, b, bx, by, w, h, skip, std::numeric_limits<long>::max());
}

bool same_window(const rgb_picture& a, int ax, int ay, const rgb_picture& b, int bx, int by, int w, int h, gfx::rect skip)
{
    return differences_up_to(a, ax, ay, b, bx, by, w, h, skip, 1) == 0;
}

std::string read_font_text(const rgb_picture& img, int x, int y, int max_chars)
{
    // Each glyph as 64 bits, one per pixel of its cell, set where the font draws.
    static const std::vector<std::pair<char, uint64_t>> glyphs = [] {
        start_allegro_headless(32);
        std::vector<std::pair<char, uint64_t>> out;
        BITMAP* cell = create_bitmap(8, 8);
        int white = makecol(255, 255, 255);
        for (char ch = ' '; ch <= '~'; ++ch) {
            clear_bitmap(cell);
            textprintf_ex(cell, font, 0, 0, white, 0, "%c", ch);
            uint64_t bits = 0;
            for (int i = 0; i < 64; ++i)
                if (getpixel(cell, i % 8, i / 8) == white)
                    bits |= uint64_t(1) << i;
            out.push_back({ch, bits});
        }
        destroy_bitmap(cell);
        return out;
    }();

    std::string text;
    for (int n = 0; n < max_chars; ++n) {
        uint64_t bits = 0;
        bool cell_is_text = true;
        for (int i = 0; i < 64 && cell_is_text; ++i) {
            uint32_t rgb = img.at(x + 8 * n + i % 8, y + i / 8);
            // A 16-bit screen may come back a shade off pure white or black.
            bool lit = ((rgb >> 16) & 0xFF) >= 0xF0 && ((rgb >> 8) & 0xFF) >= 0xF0 && (rgb & 0xFF) >= 0xF0;
            bool dark = ((rgb >> 16) & 0xFF) <= 0x10 && ((rgb >> 8) & 0xFF) <= 0x10 && (rgb & 0xFF) <= 0x10;
            cell_is_text = lit || dark;
            if (lit)
                bits |= uint64_t(1) << i;
        }
        if (!cell_is_text)
            break;
        auto glyph = std::find_if(glyphs.begin(), glyphs.end(), [&](const auto& g) { return g.second == bits; });
        if (glyph == glyphs.end())
            break;
        text += glyph->first;
    }
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

child spawn(const std::string& dir, const std::vector<std::string>& argv, const std::map<std::string, std::string>& env)
{
    child c;
    c.out_path = dir + "/stdout.txt";
    c.err_path = dir + "/stderr.txt";
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        // Run outside ctest, which names a cache of the build's own, the programs' thumbnails
        // go to the test's folder, never into the user's cache.
        if (!std::getenv("XDG_CACHE_HOME"))
            setenv("XDG_CACHE_HOME", (dir + "/.test-cache").c_str(), 1);
        for (const auto& [k, v] : env)
            setenv(k.c_str(), v.c_str(), 1);
        if (!freopen(c.out_path.c_str(), "w", stdout) || !freopen(c.err_path.c_str(), "w", stderr))
            _exit(127);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    c.pid = pid;
    return c;
}

int wait_exit(child& c, double seconds)
{
    // A child already waited for has no pid: waitpid(-1) would take any child, and
    // kill(-1) signal every process there is.
    if (c.pid <= 0)
        return -2;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        int status = 0;
        pid_t r = waitpid(c.pid, &status, WNOHANG);
        if (r == c.pid) {
            c.pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(c.pid, SIGKILL);
            waitpid(c.pid, &status, 0);
            c.pid = -1;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool still_running(child& c)
{
    if (c.pid <= 0)
        return false;
    int status = 0;
    pid_t r = waitpid(c.pid, &status, WNOHANG);
    if (r == c.pid)
        c.pid = -1;
    return r == 0;
}

std::string sanitizer_options()
{
    const char* given = std::getenv("ASAN_OPTIONS");
    return given ? given : "detect_leaks=1";
}

std::string viewer_program()
{
    return TARNMAP_VIEWER;
}

std::string render_program()
{
    return TARNMAP_RENDER;
}

int render(const std::string& dir, const std::vector<std::string>& args, std::string* err)
{
    std::vector<std::string> argv = {render_program()};
    argv.insert(argv.end(), args.begin(), args.end());
    child c = spawn(dir, argv, {{"ASAN_OPTIONS", sanitizer_options()}});
    int status = wait_exit(c, 120);
    if (err)
        *err = file_text(c.err_path);
    return status;
}
