/* A Windows program that loads a graphics library as the viewer of these worlds does and
 * writes out every bitmap it asked for, as Windows itself decoded it:
 *   load_bitmaps MODE OUT LIBRARY ID...
 * MODE "load" maps the library with LoadLibraryA (it must be of this program's own
 * machine); "resource" with LoadLibraryExA(..., LOAD_LIBRARY_AS_IMAGE_RESOURCE), which
 * takes a 32-bit image in a 64-bit program; "twice" loads the library and a copy of it
 * (LIBRARY.copy.tkx, made by the caller) with LoadLibraryA, so that one of them cannot
 * sit at its base. OUT receives, for each id, the line "ID WIDTH HEIGHT" and then the
 * pixels, top row first, 4 bytes each (blue, green, red, 0), from GetDIBits. The image's
 * checksum must be the one the system's own MapFileAndCheckSumA computes. */
#include <windows.h>
#include <imagehlp.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int fail(const char* what, const char* detail)
{
    fprintf(stderr, "load_bitmaps: %s %s (error %lu)\n", what, detail, (unsigned long)GetLastError());
    return 1;
}

static int write_bitmap(FILE* out, HMODULE module, int id)
{
    HBITMAP bitmap = (HBITMAP)LoadImageA(module, MAKEINTRESOURCEA(id), IMAGE_BITMAP, 0, 0, 0);
    if (!bitmap)
        return fail("LoadImageA found no bitmap", "");
    BITMAP info;
    if (!GetObjectA(bitmap, sizeof info, &info))
        return fail("GetObjectA failed", "");
    BITMAPINFO request;
    memset(&request, 0, sizeof request);
    request.bmiHeader.biSize = sizeof request.bmiHeader;
    request.bmiHeader.biWidth = info.bmWidth;
    request.bmiHeader.biHeight = -info.bmHeight;
    request.bmiHeader.biPlanes = 1;
    request.bmiHeader.biBitCount = 32;
    request.bmiHeader.biCompression = BI_RGB;
    size_t size = (size_t)info.bmWidth * (size_t)info.bmHeight * 4;
    unsigned char* pixels = malloc(size ? size : 1);
    HDC dc = GetDC(NULL);
    int rows = GetDIBits(dc, bitmap, 0, (UINT)info.bmHeight, pixels, &request, DIB_RGB_COLORS);
    ReleaseDC(NULL, dc);
    if (rows != info.bmHeight)
        return fail("GetDIBits gave too few rows", "");
    fprintf(out, "%d %ld %ld\n", id, (long)info.bmWidth, (long)info.bmHeight);
    fwrite(pixels, 1, size, out);
    free(pixels);
    DeleteObject(bitmap);
    return 0;
}

int main(int argc, char** argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: load_bitmaps load|resource|twice OUT LIBRARY ID...\n");
        return 2;
    }
    const char* mode = argv[1];
    DWORD stored = 0, computed = 0;
    if (MapFileAndCheckSumA(argv[3], &stored, &computed) != CHECKSUM_SUCCESS)
        return fail("MapFileAndCheckSumA could not read", argv[3]);
    if (stored != computed) {
        fprintf(stderr, "load_bitmaps: checksum %08lx, the system computes %08lx\n", (unsigned long)stored,
                (unsigned long)computed);
        return 1;
    }
    HMODULE module = NULL;
    if (strcmp(mode, "resource") == 0) {
        module = LoadLibraryExA(argv[3], NULL, LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    } else {
        module = LoadLibraryA(argv[3]);
        if (module && strcmp(mode, "twice") == 0) {
            char copy[MAX_PATH];
            snprintf(copy, sizeof copy, "%s.copy.tkx", argv[3]);
            HMODULE second = LoadLibraryA(copy);
            if (!second)
                return fail("LoadLibraryA could not load", copy);
            if (second == module)
                return fail("the copy shares the first one's place:", copy);
            module = second;  /* the one that had to move */
        }
    }
    if (!module)
        return fail("could not load", argv[3]);
    FILE* out = fopen(argv[2], "wb");
    if (!out)
        return fail("cannot write", argv[2]);
    for (int i = 4; i < argc; ++i)
        if (write_bitmap(out, module, atoi(argv[i])) != 0)
            return 1;
    return fclose(out) == 0 ? 0 : fail("cannot write", argv[2]);
}
