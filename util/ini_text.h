// Settings text in Allegro 4's INI form: split into sections and entries exactly as its
// configuration reader splits it, so that a file keeps the meaning Allegro gives it,
// without Allegro.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace util {

// Offset of the first byte that does not belong to a well-formed UTF-8 sequence (no
// overlong forms, no surrogates, nothing above U+10FFFF), or npos.
size_t first_invalid_utf8(std::string_view text);

// The text without a leading UTF-8 byte order mark, which editors on Windows write.
std::string_view without_bom(std::string_view text);

class ini_text {
public:
    // text must be well-formed UTF-8 (first_invalid_utf8). Lines end at CR, LF, CR LF or
    // LF CR and stop at a NUL; an entry's name is the first run after leading space of
    // characters that are no space, '=' or '#'; its value follows the spaces and '='
    // after the name, trailing space removed; a name in brackets starts a section.
    explicit ini_text(std::string_view text);

    // The value of the first entry named key in a section named section, both lowercase
    // ASCII and matched as Allegro matches them, without regard to case. When that value
    // is empty or there is none: the empty text if an entry of the section is named
    // exactly key (as Allegro's listing of entries tells), else nullopt.
    std::optional<std::string> value(std::string_view section, std::string_view key) const;

private:
    struct entry {
        std::u32string name;
        std::string value;
    };
    std::vector<entry> entries_;
};

// What Allegro's get_config_int makes of a non-empty value: C's strtol in base 0 (octal
// after a 0, hex after 0x, any trailing text ignored, saturated at 64 bits), then the low
// 32 bits as a signed number; a value holding a character beyond ASCII is first cut to
// 63 characters.
int allegro_integer(const std::string& value);

// The value as a plain decimal number: digits only, an optional '-', no leading zero;
// nullopt for anything else or beyond 64 bits.
std::optional<long long> plain_decimal(std::string_view value);

} // namespace util
