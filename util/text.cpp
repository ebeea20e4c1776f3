#include "util/text.h"

#include <cstdarg>
#include <cstdio>

namespace util {

std::string format_text(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (n > 0) {
        text.resize(static_cast<size_t>(n));
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    }
    va_end(args);
    return text;
}

std::string wrapped(const std::string& text, size_t width)
{
    std::string out;
    size_t line_start = 0;
    while (line_start <= text.size()) {
        size_t end = text.find('\n', line_start);
        if (end == std::string::npos)
            end = text.size();
        // Greedy: each word goes on the line unless it would pass width.
        size_t used = 0;
        for (size_t at = line_start; at < end;) {
            size_t word_end = text.find(' ', at);
            if (word_end == std::string::npos || word_end > end)
                word_end = end;
            const size_t word = word_end - at;
            if (used > 0 && used + 1 + word > width) {
                out += '\n';
                used = 0;
            } else if (used > 0 || at > line_start) {
                out += ' ';
                ++used;
            }
            out.append(text, at, word);
            used += word;
            at = word_end < end ? word_end + 1 : end;
        }
        if (end == text.size())
            break;
        out += '\n';
        line_start = end + 1;
    }
    return out;
}

} // namespace util
