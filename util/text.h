// Text helpers every module may use.
#pragma once

#include <cstdio>
#include <string>

// mingw's own printf (which knows %zu and %lld) is checked as such, not as msvcrt's.
#ifdef __MINGW_PRINTF_FORMAT
#define TARNMAP_PRINTF_FORMAT __MINGW_PRINTF_FORMAT
#else
#define TARNMAP_PRINTF_FORMAT printf
#endif

namespace util {

// printf-style formatting into a std::string, of any length.
std::string format_text(const char* format, ...) __attribute__((format(TARNMAP_PRINTF_FORMAT, 1, 2)));

// text with each line broken at spaces into lines of at most width bytes where it can be:
// a word longer than width keeps a line of its own. Line ends already there stay; the
// spaces a break replaces go.
std::string wrapped(const std::string& text, size_t width);

} // namespace util
