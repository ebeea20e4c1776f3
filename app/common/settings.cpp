#include "app/common/settings.h"

#include <climits>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "util/file_bytes.h"
#include "util/ini_text.h"
#include "util/text.h"


namespace {

const setting_row table[] = {
#define TARNMAP_SETTING_ROW(type, name, kind, fallback, ...) \
    {#name, setting_kind::kind, &settings_t::name, fallback, setting_accepts{__VA_ARGS__}},
    TARNMAP_SETTINGS(TARNMAP_SETTING_ROW)
#undef TARNMAP_SETTING_ROW
};

// A number key's text as its kind reads it; nullopt where a decimal key's text is no
// plain decimal number in the range of an int (the default is kept, and the check
// refuses the text).
std::optional<int> number_from(setting_kind kind, const std::string& text)
{
    if (kind == setting_kind::allegro_number)
        return util::allegro_integer(text);
    std::optional<long long> v = util::plain_decimal(text);
    if (!v || *v < INT_MIN || *v > INT_MAX)
        return std::nullopt;
    return static_cast<int>(*v);
}

// Takes a key's text into s as its row reads it. Allegro hands back the default for a
// number key written with an empty value, so an empty number keeps the default; an
// empty text is the empty text.
void take(settings_t& s, const setting_row& row, const std::string& text)
{
    if (auto* flag = std::get_if<bool settings_t::*>(&row.field)) {
        s.*(*flag) = text == "yes";
    } else if (auto* words = std::get_if<std::string settings_t::*>(&row.field)) {
        s.*(*words) = text;
    } else if (!text.empty()) {
        s.written[row.key] = text;
        if (std::optional<int> v = number_from(row.kind, text))
            s.*std::get<int settings_t::*>(row.field) = *v;
    }
}

const setting_row* row_of(const char* key)
{
    for (const setting_row& row : table)
        if (std::strcmp(row.key, key) == 0)
            return &row;
    return nullptr;
}

// Whether text is one of the ", "-separated values of list.
bool one_of(const char* list, const std::string& text)
{
    std::string_view rest(list);
    for (size_t comma; !rest.empty(); rest.remove_prefix(comma == rest.npos ? rest.size() : comma + 2)) {
        comma = rest.find(", ");
        if (rest.substr(0, comma) == text)
            return true;
    }
    return false;
}

util::error refused(const setting_row& row, const std::string& shown, const char* why, const std::string& what)
{
    return util::error{util::format_text("Setting %s = %s in %s is %s: it must be %s.", row.key, shown.c_str(),
                                   config_file_name, why, what.c_str()),
                       {}};
}

// What a number key accepts, as its message says it.
std::string accepted_numbers(const setting_row& row, long long high)
{
    const setting_accepts& a = row.accepts;
    if (a.one_of)
        return std::string("one of ") + a.one_of;
    if (a.high_key)
        return util::format_text("%lld to %s (%lld)", a.low, a.high_key, high);
    if (a.low == INT_MIN)
        return util::format_text("%lld or less", high);
    return util::format_text("%lld to %lld", a.low, high);
}

// The check of one number key: the text as written where the file gives one, since a
// decimal number beyond 32 bits has no int to hold it; else the value.
util::result<void> check_number(const settings_t& s, const setting_row& row)
{
    const setting_accepts& a = row.accepts;
    long long high = a.high;
    if (a.high_key)
        high = s.*std::get<int settings_t::*>(row_of(a.high_key)->field);
    long long value = s.*std::get<int settings_t::*>(row.field);
    std::string shown = std::to_string(value);
    if (auto it = s.written.find(row.key); it != s.written.end()) {
        shown = it->second;
        if (row.kind == setting_kind::decimal_number) {
            std::optional<long long> v = util::plain_decimal(it->second);
            if (!v)
                return refused(row, shown, "not a plain decimal number", accepted_numbers(row, high));
            value = *v;
        }
    }
    bool taken = a.one_of ? one_of(a.one_of, std::to_string(value)) : value >= a.low && value <= high;
    if (!taken)
        return refused(row, shown, "out of range", accepted_numbers(row, high));
    return {};
}

} // namespace

settings_t::settings_t()
{
    for (const setting_row& row : table)
        take(*this, row, row.fallback);
    // A default is no text the file gave.
    written.clear();
}

std::span<const setting_row> settings_table()
{
    return table;
}

std::string setting_text(const settings_t& s, const setting_row& row)
{
    if (auto* flag = std::get_if<bool settings_t::*>(&row.field))
        return s.*(*flag) ? "yes" : "no";
    if (auto* words = std::get_if<std::string settings_t::*>(&row.field))
        return s.*(*words);
    return std::to_string(s.*std::get<int settings_t::*>(row.field));
}

util::result<util::ini_text> settings_text(const std::string& whole, const char* name)
{
    // A byte order mark would otherwise join the first line and hide its section.
    const std::string text(util::without_bom(whole));
    const std::string what = util::format_text("Cannot read settings file %s", name);
    if (text.size() > settings_file_max_size)
        return util::error{what, util::format_text("it is too big: %zu bytes, at most %llu are read", text.size(),
                                             static_cast<unsigned long long>(settings_file_max_size))};
    size_t bad = util::first_invalid_utf8(text);
    if (bad != std::string::npos)
        return util::error{what, util::format_text("it is not UTF-8 text: byte 0x%02X at offset %zu",
                                             static_cast<unsigned char>(text[bad]), bad)};
    // A settings line is short. The limit is that of Allegro's reader (its line buffer
    // overflowed past 255 bytes), so every file taken is also one Allegro reads safely, as
    // the fuzz target's comparison needs.
    size_t line_start = 0;
    for (int line = 1; line_start <= text.size(); ++line) {
        size_t eol = text.find_first_of("\r\n", line_start);
        size_t end = eol == std::string::npos ? text.size() : eol;
        if (end - line_start > settings_max_line)
            return util::error{what, util::format_text("line %i is %zu bytes long; lines of at most %zu bytes are read",
                                                 line, end - line_start, settings_max_line)};
        if (eol == std::string::npos)
            break;
        // CR LF and LF CR end one line, as Allegro reads them.
        line_start = eol + 1;
        if (line_start < text.size() && (text[line_start] == '\r' || text[line_start] == '\n') &&
            text[line_start] != text[eol])
            ++line_start;
    }
    return util::ini_text(text);
}

util::result<util::ini_text> settings_file_text(const char* path)
{
    util::result<std::vector<uint8_t>> bytes = util::read_regular_file(path, settings_file_max_size);
    if (bytes)
        return settings_text(std::string(bytes->begin(), bytes->end()), path);
    const util::error& e = bytes.err();
    switch (util::read_failure(e)) {
    case util::file_read_failure::missing:
        return settings_text(std::string(), path);
    case util::file_read_failure::too_big:
        return util::error{util::format_text("Cannot read settings file %s", path),
                           util::format_text("it is too big: at most %llu bytes are read",
                                       static_cast<unsigned long long>(settings_file_max_size))};
    default:
        return util::error{util::format_text("Cannot read settings file %s", path), e.why, e.kind};
    }
}

settings_t read_settings(const util::ini_text& ini)
{
    settings_t s;
    for (const setting_row& row : table)
        if (std::optional<std::string> text = ini.value(config_section, row.key))
            take(s, row, *text);
    return s;
}

util::result<void> check_settings(const settings_t& s)
{
    for (const setting_row& row : table) {
        const setting_accepts& a = row.accepts;
        if (std::holds_alternative<int settings_t::*>(row.field)) {
            if (auto checked = check_number(s, row); !checked)
                return checked;
        } else if (a.one_of && !one_of(a.one_of, setting_text(s, row))) {
            if (a.refusal)
                return util::error{a.refusal, {}};
            return refused(row, setting_text(s, row), "not accepted", std::string("one of ") + a.one_of);
        }
    }
    return {};
}

bool valid_bitmap_type(const std::string& type)
{
    return one_of(row_of("bitmap_type")->accepts.one_of, type);
}

util::result<settings_t> load_settings(const util::ini_text& ini)
{
    settings_t s = read_settings(ini);
    TRY(check_settings(s));
    return s;
}

util::result<settings_t> load_settings_file(const char* path)
{
    util::ini_text text = TRY(settings_file_text(path));
    return load_settings(text);
}

settings_t with_window_of(settings_t s, const settings_t& window)
{
    for (const char* key : window_keys) {
        const setting_row* row = row_of(key);
        std::visit([&](auto field) { s.*field = window.*field; }, row->field);
        s.written.erase(key);
        if (auto it = window.written.find(key); it != window.written.end())
            s.written.insert(*it);
    }
    return s;
}

std::shared_ptr<const gfx::palette> depth_palette(const settings_t& s)
{
    if (s.depth != 8)
        return nullptr;
    return std::make_shared<const gfx::palette>(gfx::palette_332());
}

tile_set_options tile_options_for(const settings_t& s, const gfx::pixel_format& format)
{
    tile_set_options o;
    o.format = format;
    // An 8-bit picture uses index 0 itself as the mask, so black is already transparent.
    o.key = s.depth != 8;
    o.memory_budget = static_cast<uint64_t>(s.tile_memory_mb) << 20;
    return o;
}
