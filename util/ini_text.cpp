#include "util/ini_text.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>

namespace util {

namespace {

// The space characters of Allegro's reader: C's, and Unicode's wide spaces.
bool is_space(char32_t c)
{
    return c == ' ' || (c >= '\t' && c <= '\r') || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
           c == 0x202F || c == 0x3000;
}

// Allegro folds case per character before comparing; of everything beyond ASCII only
// U+0130 (capital I with dot) folds to an ASCII letter, 'i'.
char32_t folded(char32_t c)
{
    if (c >= 'A' && c <= 'Z')
        return c + 32;
    if (c == 0x130)
        return 'i';
    return c;
}

bool same_name(const std::u32string& name, std::string_view ascii)
{
    if (name.size() != ascii.size())
        return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (folded(name[i]) != static_cast<unsigned char>(ascii[i]))
            return false;
    return true;
}

std::u32string code_points(std::string_view text)
{
    std::u32string out;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = 0; i < text.size();) {
        const unsigned c = p[i];
        const size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t value = length == 1 ? c : length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
        for (size_t k = 1; k < length && i + k < text.size(); ++k)
            value = value << 6 | (p[i + k] & 0x3F);
        out.push_back(value);
        i += length;
    }
    return out;
}

void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

size_t first_invalid_utf8(std::string_view text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned c = p[i];
        size_t length = 0;
        unsigned low = 0x80, high = 0xBF; // the allowed range of the second byte
        if (c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0)
                low = 0xA0;
            else if (c == 0xED)
                high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F;
        } else {
            return i;
        }
        if (n - i < length || p[i + 1] < low || p[i + 1] > high)
            return i;
        for (size_t k = 2; k < length; ++k)
            if (p[i + k] < 0x80 || p[i + k] > 0xBF)
                return i;
        i += length;
    }
    return std::string_view::npos;
}

std::string_view without_bom(std::string_view text)
{
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    return text;
}

ini_text::ini_text(std::string_view text)
{
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find_first_of("\r\n", pos);
        size_t line_end = eol == std::string_view::npos ? text.size() : eol;
        size_t next = line_end;
        if (eol != std::string_view::npos) {
            ++next;
            if (next < text.size() && (text[next] == '\r' || text[next] == '\n') && text[next] != text[eol])
                ++next;
        }
        std::string_view line = text.substr(pos, line_end - pos);
        line = line.substr(0, line.find('\0'));
        pos = next;

        const std::u32string points = code_points(line);
        size_t i = 0;
        while (i < points.size() && is_space(points[i]))
            ++i;
        const size_t start = i;
        while (i < points.size() && !is_space(points[i]) && points[i] != '=' && points[i] != '#')
            ++i;
        if (i == start)
            continue; // a blank line or a comment
        entry e;
        e.name = points.substr(start, i - start);
        while (i < points.size() && (is_space(points[i]) || points[i] == '='))
            ++i;
        size_t end = points.size();
        while (end > i && is_space(points[end - 1]))
            --end;
        for (size_t k = i; k < end; ++k)
            append_utf8(e.value, points[k]);
        entries_.push_back(std::move(e));
    }
}

std::optional<std::string> ini_text::value(std::string_view section, std::string_view key) const
{
    std::string header = "[";
    header.append(section).append("]");
    const std::u32string exact(key.begin(), key.end());
    bool inside = false;
    bool first_seen = false;
    bool spelled_so = false;
    std::string found;
    for (const entry& e : entries_) {
        if (e.name.front() == '[' && e.name.back() == ']')
            inside = same_name(e.name, header);
        if (!inside)
            continue;
        if (!first_seen && same_name(e.name, key)) {
            first_seen = true;
            found = e.value;
        }
        spelled_so = spelled_so || e.name == exact;
    }
    if (!found.empty())
        return found;
    if (spelled_so)
        return std::string();
    return std::nullopt;
}

int allegro_integer(const std::string& value)
{
    std::string ascii;
    bool plain = true;
    for (unsigned char c : value)
        plain = plain && c < 0x80;
    if (plain) {
        ascii = value;
    } else {
        // Allegro converts to 8 bits through a buffer of 64 bytes: a character above 255
        // becomes '^', one from 128 to 255 its own byte, and the text stops at 63.
        const std::u32string points = code_points(value);
        for (size_t i = 0; i < points.size() && i < 63; ++i)
            ascii += points[i] > 255 ? '^' : static_cast<char>(points[i]);
    }
    const long wide = std::strtol(ascii.c_str(), nullptr, 0);
    return static_cast<int>(static_cast<unsigned long>(wide) & 0xFFFFFFFFu);
}

std::optional<long long> plain_decimal(std::string_view value)
{
    std::string_view digits = value;
    if (!digits.empty() && digits.front() == '-')
        digits.remove_prefix(1);
    if (digits.empty() || (digits.size() > 1 && digits.front() == '0'))
        return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9')
            return std::nullopt;
    long long v = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
    if (ec != std::errc{} || end != value.data() + value.size())
        return std::nullopt;
    return v;
}

} // namespace util
