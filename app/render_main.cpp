// tarnmap-render: the viewer's picture of a map, or its tile sheet, written to a BMP file without a window.
#include <allegro.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/settings.h"
#include "gfx/tile_set.h"
#include "map/map_file.h"
#include "render/render_map.h"
#include "render/save_picture.h"
#include "render/tile_sheet.h"
#include "util/text.h"

namespace {

const char* const usage_text =
    "usage: tarnmap-render MAP OUT.bmp [--palette]\n"
    "Renders MAP as the viewer shows it (the whole map picture) and writes it to OUT.bmp,\n"
    "without opening a window. With --palette it writes the sheet of numbered ground tiles\n"
    "instead, as wide as the width setting. Run it where the viewer runs: tarnmap.ini and\n"
    "gfx/gfx003.tkx .. gfx/gfx007.tkx are read from the working directory.\n";

[[noreturn]] void print_and_exit(const std::string& text)
{
    std::fprintf(stderr, "%s\n", text.c_str());
    std::exit(1);
}

[[noreturn]] void print_and_exit(const util::error& e)
{
    print_and_exit(e.text());
}

} // namespace

int main(int argc, char** argv)
{
    bool palette = false;
    const char* map_arg = nullptr;
    const char* out_arg = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(usage_text, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--palette") == 0)
            palette = true;
        else if (!map_arg)
            map_arg = argv[i];
        else if (!out_arg)
            out_arg = argv[i];
        else
            print_and_exit(format_text("Unexpected argument: %s\n%s", argv[i], usage_text));
    }
    if (!out_arg)
        print_and_exit(usage_text);

    set_config_file(config_file_name);
    if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0)
        print_and_exit("Allegro initialization failed.");
    auto loaded = load_settings();
    if (!loaded)
        print_and_exit(loaded.err());
    const settings_t& settings = *loaded;

    const int depth = settings.depth != 0 ? settings.depth : 32;
    set_color_depth(depth);
    PALETTE pal;
    const bool eight_bit = select_depth_palette(settings, pal);

    // Without a display there is neither system nor video memory; the pixels
    // come out the same in a memory bitmap.
    tile_set tiles(tile_options_for(settings, depth, nullptr));
    BITMAP* picture = nullptr;
    if (palette) {
        // No screen: the sheet is as wide as the window the viewer would open.
        auto sheet = render_tile_sheet(tiles, settings.tiles003, sheet_columns_for(settings.map_view_w), settings.width);
        if (!sheet)
            print_and_exit(sheet.err());
        picture = *sheet;
    } else {
        auto map = load_map(map_arg);
        if (!map)
            print_and_exit(map.err());
        render_options options;
        options.depth = depth;
        options.threads = settings.threads;
        auto drawn = render_whole_map(*map, tiles, options);
        if (!drawn)
            print_and_exit(drawn.err());
        picture = *drawn;
    }
    std::string error = save_picture(out_arg, picture, eight_bit ? pal : nullptr);
    destroy_bitmap(picture);
    if (!error.empty())
        print_and_exit(error);
    return 0;
}
END_OF_MAIN()
