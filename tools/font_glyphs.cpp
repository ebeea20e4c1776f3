// Writes the glyphs of Allegro's built-in 8 x 8 font as a C++ header, so that the engine
// draws the tile sheet's numbers in them without linking Allegro itself. Run by the build.
#include <allegro.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: font-glyphs OUT.h\n");
        return 2;
    }
    if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) {
        std::fprintf(stderr, "font-glyphs: Allegro could not start\n");
        return 1;
    }
    constexpr int first = 32, last = 126;
    BITMAP* cell = create_bitmap_ex(8, 8, 8);
    if (!cell || text_height(font) != 8) {
        std::fprintf(stderr, "font-glyphs: the font is not 8 pixels high\n");
        return 1;
    }
    std::FILE* out = std::fopen(argv[1], "w");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    std::fprintf(out, "// Made by tools/font-glyphs from the installed Allegro's 8 x 8 font; do not edit.\n"
                      "#pragma once\n\n#include <cstdint>\n\nnamespace font8x8 {\n\n"
                      "inline constexpr int first = %d, last = %d;\n"
                      "// Row y of character c: bit 7 - x set where its pixel x is drawn.\n"
                      "inline constexpr uint8_t glyphs[%d][8] = {\n",
                 first, last, last - first + 1);
    for (int c = first; c <= last; ++c) {
        const char text[2] = {static_cast<char>(c), '\0'};
        if (text_length(font, text) != 8) {
            std::fprintf(stderr, "font-glyphs: character %d is not 8 pixels wide\n", c);
            return 1;
        }
        clear_bitmap(cell);
        textout_ex(cell, font, text, 0, 0, 1, 0);
        std::fprintf(out, "    {");
        for (int y = 0; y < 8; ++y) {
            unsigned bits = 0;
            for (int x = 0; x < 8; ++x)
                if (getpixel(cell, x, y) == 1)
                    bits |= 0x80u >> x;
            std::fprintf(out, "0x%02X%s", bits, y < 7 ? ", " : "");
        }
        std::fprintf(out, "}, // %d\n", c);
    }
    std::fprintf(out, "};\n\n} // namespace font8x8\n");
    destroy_bitmap(cell);
    return std::fclose(out) == 0 ? 0 : 1;
}
END_OF_MAIN()
