// tarnmap-render: the viewer's picture of a map, or its tile sheet, written to a BMP file without a window.
#include <allegro.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/settings.h"
#include "app/state.h"
#include "app/web_export.h"
#include "map/map_file.h"
#include "render/map_image.h"
#include "render/save_picture.h"
#include "render/tile_palette.h"
#include "util/fatal.h"

namespace {

const char* const usage_text =
    "usage: tarnmap-render MAP OUT.bmp [--palette]\n"
    "       tarnmap-render MAP --web DIR [--threads N] [--layers LIST] [--quiet]\n"
    "Renders MAP as the viewer shows it (the whole map picture) and writes it to OUT.bmp,\n"
    "without opening a window. With --palette it writes the sheet of numbered ground tiles\n"
    "instead, as wide as the width setting. Run it where the viewer runs: tarnmap.ini and\n"
    "gfx/gfx003.tkx .. gfx/gfx007.tkx are read from the working directory.\n"
    "With --web it writes DIR/index.html and a pyramid of tiles to open in a browser.\n";

[[noreturn]] void print_and_exit(const std::string& text)
{
    std::fprintf(stderr, "%s\n", text.c_str());
    std::exit(1);
}

} // namespace

int main(int argc, char** argv)
{
    if (auto status = run_web_command(argc, argv))
        return *status;
    fatal_handler = print_and_exit;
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
            fatal_error("Unexpected argument: %s\n%s", argv[i], usage_text);
    }
    if (!out_arg)
        fatal_error("%s", usage_text);

    set_config_file(config_file_name);
    if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0)
        fatal_error("Allegro initialization failed.");
    std::string settings_error = load_settings();
    if (!settings_error.empty())
        fatal_error("%s", settings_error.c_str());
    // Without a display there is neither system nor video memory; the pixels
    // come out the same in a memory bitmap.
    bitmap_factory = create_bitmap;

    set_color_depth(settings.depth != 0 ? settings.depth : 32);
    PALETTE pal;
    const bool eight_bit = select_depth_palette(pal);

    map_path = map_arg;
    BITMAP* picture = nullptr;
    if (palette) {
        build_tile_palette();
        picture = tile_palette;
    } else {
        current_map = load_map(map_path.c_str());
        build_map_image(true);
        picture = map_image;
    }
    std::string error = save_picture(out_arg, picture, eight_bit ? pal : nullptr);
    if (!error.empty())
        fatal_error("%s", error.c_str());
    return 0;
}
END_OF_MAIN()
