#include "app/command_line.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "render/geometry.h"

namespace {

bool parse_int(const std::string& s, int& out)
{
    if (s.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(s.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < INT_MIN || v > INT_MAX)
        return false;
    out = static_cast<int>(v);
    return true;
}

} // namespace

util::result<unsigned> parse_layers(const std::string& text)
{
    const util::error bad{"Bad --layers: " + text, "give layers 0 to 6 as a list such as 0,1,2 or 0-3,6"};
    unsigned mask = 0;
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::string item = text.substr(at, comma - at);
        const std::size_t dash = item.find('-');
        int from = 0, to = 0;
        if (dash == std::string::npos) {
            if (!parse_int(item, from))
                return bad;
            to = from;
        } else if (!parse_int(item.substr(0, dash), from) || !parse_int(item.substr(dash + 1), to)) {
            return bad;
        }
        if (from < 0 || to >= geo::drawn_layers || from > to)
            return bad;
        for (int l = from; l <= to; ++l)
            mask |= 1u << l;
        at = comma + 1;
    }
    return mask;
}

bool progress_line::update(double done, int rows)
{
    if (!shown_)
        return true;
    const auto now = clock::now();
    if (printed_ && now - last_ < std::chrono::milliseconds(100) && done < 1.0)
        return true;
    last_ = now;
    printed_ = true;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    std::fprintf(stderr, "\r%3d%%  rows %d/%d  %.1f s\033[K", static_cast<int>(done * 100),
                 static_cast<int>(done * rows + 0.5), rows, seconds);
    std::fflush(stderr);
    return true;
}

void progress_line::clear()
{
    if (printed_) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }
    printed_ = false;
}
