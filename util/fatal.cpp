#include "util/fatal.h"

#include <allegro.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

std::string vformat(const char* format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0)
        return std::string();
    std::string text(static_cast<size_t>(n), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
}

void show_and_exit(const std::string& text)
{
    // Passed as an argument, never as the format: a path may hold a '%'.
    allegro_message("%s", text.c_str());
    std::exit(1);
}

} // namespace

fatal_handler_fn fatal_handler = show_and_exit;

std::string format_text(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    return text;
}

void report_error(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    allegro_message("%s", text.c_str());
}

void fatal_error(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    fatal_handler(text);
    // A handler that returns breaks its contract; end the process all the same.
    std::exit(1);
}
