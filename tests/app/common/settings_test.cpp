#include <allegro.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <climits>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/viewer/screen_image.h"
#include "app/common/settings.h"
#include "tests/support/test_support.h"

namespace {

// The message of a refusal, empty when the file or the values were taken.
template <class T>
std::string refusal(const util::result<T>& used)
{
    return used ? std::string() : used.err().text();
}


// The settings read from an INI text.
settings_t read_from(const std::string& ini)
{
    auto text = settings_text(ini, config_file_name);
    EXPECT_TRUE(text) << text.err().text();
    return text ? read_settings(*text) : settings_t{};
}

// Each key's value as the file would write it.
std::map<std::string, std::string> key_texts(const settings_t& s)
{
    std::map<std::string, std::string> texts;
    for (const setting_row& row : settings_table())
        texts[row.key] = setting_text(s, row);
    return texts;
}

// The keys of tarnmap(1)'s SETTINGS and the defaults it gives them: each label names
// one or more keys and then their defaults in brackets, ".BR width \", \" height \" (800, 600)\"".
std::map<std::string, std::string> man_page_defaults()
{
    std::ifstream page(TARNMAP_MAN_DIR "/tarnmap.1");
    EXPECT_TRUE(page) << TARNMAP_MAN_DIR "/tarnmap.1";
    std::map<std::string, std::string> defaults;
    const std::regex name("[a-z][a-z0-9_]*"), value("[^ ,()]+");
    bool in_settings = false, label = false;
    for (std::string line; std::getline(page, line);) {
        if (line.rfind(".SH", 0) == 0)
            in_settings = line == ".SH SETTINGS";
        if (in_settings && label && line.rfind(".BR ", 0) == 0 && line.find('(') != std::string::npos) {
            const size_t open = line.find('('), close = line.find(')', open);
            const std::string names = line.substr(4, open - 4), values = line.substr(open + 1, close - open - 1);
            std::sregex_iterator n(names.begin(), names.end(), name), v(values.begin(), values.end(), value), end;
            for (; n != end && v != end; ++n, ++v)
                defaults[n->str()] = v->str();
            EXPECT_TRUE(n == end && v == end) << "as many keys as defaults: " << line;
        }
        label = line == ".TP";
    }
    return defaults;
}

// A value each key accepts that is not its default: the other yes/no, another of the
// values listed, the highest number (the lowest where the highest is another key's or
// none, one above the default where that is the lowest too).
std::string other_accepted(const setting_row& row, const std::string& fallback)
{
    if (row.kind == setting_kind::yes_no)
        return fallback == "yes" ? "no" : "yes";
    if (const char* list = row.accepts.one_of) {
        std::stringstream values(list);
        for (std::string v; std::getline(values >> std::ws, v, ',');)
            if (v != fallback)
                return v;
    }
    const setting_accepts& a = row.accepts;
    if (!a.high_key && a.high != INT_MAX)
        return std::to_string(a.high);
    if (std::to_string(a.low) != fallback)
        return std::to_string(a.low);
    return std::to_string(std::stoi(fallback) + 1);
}

// Without a file every key has the default tarnmap(1) gives it, and the man page names
// every key and no other.
TEST(settings, DefaultsWithoutAFile)
{
    auto text = settings_file_text("no-such-folder/tarnmap.ini");
    ASSERT_TRUE(text) << text.err().text();
    const settings_t s = read_settings(*text);
    EXPECT_EQ(key_texts(s), man_page_defaults());
    EXPECT_EQ(key_texts(settings_t{}), key_texts(s));
    EXPECT_TRUE(s.written.empty());
    EXPECT_EQ(refusal(check_settings(s)), "");
}

// Each key, written alone, changes its own value and no other; all written at once, each
// has its own.
TEST(settings, EveryKeyIsRead)
{
    const std::map<std::string, std::string> defaults = key_texts(settings_t{});
    std::string all = "[tarnmap]\n";
    std::map<std::string, std::string> wanted = defaults;
    for (const setting_row& row : settings_table()) {
        const std::string v = other_accepted(row, defaults.at(row.key));
        ASSERT_NE(v, defaults.at(row.key)) << row.key;
        all += std::string(row.key) + " = " + v + "\n";
        wanted[row.key] = v;
        std::map<std::string, std::string> alone = defaults;
        alone[row.key] = v;
        const settings_t s = read_from(std::string("[tarnmap]\n") + row.key + " = " + v + "\n");
        EXPECT_EQ(key_texts(s), alone) << row.key;
        EXPECT_EQ(refusal(check_settings(s)), "") << row.key;
    }
    const settings_t s = read_from(all);
    EXPECT_EQ(key_texts(s), wanted) << all;
    EXPECT_EQ(refusal(check_settings(s)), "") << all;
}

TEST(settings, OtherSectionsAreNotRead)
{
    settings_t s = read_from("[other]\nwidth = 1024\n[tarnmap]\nheight = 700\n");
    EXPECT_EQ(s.width, 800);
    EXPECT_EQ(s.height, 700);
}

// A yes/no setting is true for the exact text "yes" and nothing else.
struct yes_no_case {
    const char* text;
    bool expected;
};

void PrintTo(const yes_no_case& c, std::ostream* os)
{
    *os << '"' << c.text << '"';
}

class yes_no_texts : public ::testing::TestWithParam<yes_no_case> {};

TEST_P(yes_no_texts, OnlyExactYesIsTrue)
{
    const yes_no_case c = GetParam();
    int keys = 0;
    for (const setting_row& row : settings_table()) {
        if (row.kind != setting_kind::yes_no)
            continue;
        ++keys;
        settings_t s = read_from(std::string("[tarnmap]\n") + row.key + " = " + c.text + "\n");
        EXPECT_EQ(setting_text(s, row), c.expected ? "yes" : "no") << row.key << " = \"" << c.text << "\"";
    }
    EXPECT_EQ(keys, 5);
}

INSTANTIATE_TEST_SUITE_P(texts, yes_no_texts,
                         ::testing::Values(yes_no_case{"yes", true}, yes_no_case{"Yes", false},
                                           yes_no_case{"YES", false}, yes_no_case{"", false},
                                           yes_no_case{"1", false}, yes_no_case{"true", false},
                                           yes_no_case{"no", false}),
                         [](const auto& info) { return case_name(info.index, info.param.text); });

TEST(settings, BitmapTypeIsKeptAsWritten)
{
    EXPECT_EQ(read_from("[tarnmap]\nbitmap_type = Memory\n").bitmap_type, "Memory");
    // Written but empty is an empty text, which no bitmap type matches.
    EXPECT_EQ(read_from("[tarnmap]\nbitmap_type =\n").bitmap_type, "");
}

TEST(settings, EmptyIntegerKeepsTheDefault)
{
    EXPECT_EQ(read_from("[tarnmap]\nwidth =\n").width, 800);
}

TEST(bitmap_factory, ExactNamesOnly)
{
    EXPECT_EQ(bitmap_factory_for("video"), &create_video_bitmap);
    EXPECT_EQ(bitmap_factory_for("system"), &create_system_bitmap);
    EXPECT_EQ(bitmap_factory_for("memory"), &create_bitmap);
    for (const char* bad : {"Memory", "", "memory ", "VIDEO"}) {
        EXPECT_EQ(bitmap_factory_for(bad), nullptr) << bad;
        EXPECT_FALSE(valid_bitmap_type(bad)) << bad;
    }
    for (const char* good : {"video", "system", "memory"})
        EXPECT_TRUE(valid_bitmap_type(good)) << good;
}

// The start-up's settings step on an INI text.
util::result<settings_t> load_from(const std::string& ini)
{
    auto text = settings_text(ini, config_file_name);
    EXPECT_TRUE(text) << text.err().text();
    if (!text)
        return text.err();
    return load_settings(*text);
}

TEST(load_settings, GivesTheSettingsReadWhenAllAreUsable)
{
    auto loaded = load_from("[tarnmap]\nwidth = 1024\nbitmap_type = system\n");
    ASSERT_TRUE(loaded) << loaded.err().text();
    EXPECT_EQ(loaded->width, 1024);
    EXPECT_EQ(loaded->bitmap_type, "system");
}

// A range is checked before the bitmap type, and either refusal is one line.
TEST(load_settings, RefusesWithTheFirstProblemFound)
{
    const struct {
        const char* ini;
        const char* message;
    } cases[] = {
        {"bitmap_type = Memory\n", "Invalid bitmap type specified"},
        {"bitmap_type =\n", "Invalid bitmap type specified"},
        {"map_view_h = 0\nbitmap_type = none\n",
         "Setting map_view_h = 0 in tarnmap.ini is out of range: it must be 1 to 16384."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini);
        auto loaded = load_from(std::string("[tarnmap]\n") + c.ini);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.err().what, c.message);
        EXPECT_EQ(loaded.err().why, "");
        EXPECT_EQ(loaded.err().text(), c.message);
    }
}

gfx::pixel_format at_depth(int depth)
{
    gfx::pixel_format f;
    f.depth = depth;
    return f;
}

TEST(tile_options, FollowTheSettings)
{
    settings_t s;
    s.tile_memory_mb = 4096;  // past 32 bits once counted in bytes
    gfx::pixel_format f = at_depth(16);
    f.layout.r16 = 11;
    f.layout.b16 = 0;
    const tile_set_options o = tile_options_for(s, f);
    EXPECT_EQ(o.format.depth, 16);
    EXPECT_EQ(o.format.layout, f.layout);
    EXPECT_TRUE(o.key);
    EXPECT_EQ(o.memory_budget, uint64_t{4096} << 20);
    EXPECT_EQ(o.folders, std::vector<std::string>{"."});

    s.tile_memory_mb = 1;
    const tile_set_options one = tile_options_for(s, at_depth(32));
    EXPECT_EQ(one.memory_budget, uint64_t{1} << 20);
}

// The 3-3-2 palette for a depth setting of 8 only.
TEST(tile_options, PaletteOnlyForAnEightBitSetting)
{
    for (int setting : {0, 8, 15, 16, 24, 32}) {
        settings_t s;
        s.depth = setting;
        const auto p = depth_palette(s);
        EXPECT_EQ(p != nullptr, setting == 8) << setting;
        if (p) {
            EXPECT_EQ(*p, gfx::palette_332());
        }
    }
}

// Only a depth setting of 8 turns keying off: its screen masks colour 0 itself. The depth
// the tiles are made at is the screen's, whatever the setting says.
TEST(tile_options, KeyingOffOnlyForAnEightBitSetting)
{
    for (int setting : {0, 8, 15, 16, 24, 32}) {
        settings_t s;
        s.depth = setting;
        const tile_set_options o = tile_options_for(s, at_depth(24));
        EXPECT_EQ(o.key, setting != 8) << setting;
        EXPECT_EQ(o.format.depth, 24) << setting;
    }
}

// Values that would divide by zero or draw nothing are refused with a message
// naming the key, the value and the range.
struct range_case {
    const char* ini;
    const char* message;
};

void PrintTo(const range_case& c, std::ostream* os)
{
    *os << c.ini;
}

class key_ranges : public ::testing::TestWithParam<range_case> {};

TEST_P(key_ranges, Refused)
{
    const range_case c = GetParam();
    EXPECT_EQ(refusal(check_settings(read_from(std::string("[tarnmap]\n") + c.ini))), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    keys, key_ranges,
    ::testing::Values(
        range_case{"max_fps = 0\n", "Setting max_fps = 0 in tarnmap.ini is out of range: it must be 1 to 1000."},
        range_case{"max_fps = -5\nidle_fps = -9\n",
                   "Setting max_fps = -5 in tarnmap.ini is out of range: it must be 1 to 1000."},
        range_case{"max_fps = 1001\n",
                   "Setting max_fps = 1001 in tarnmap.ini is out of range: it must be 1 to 1000."},
        range_case{"idle_fps = 0\n",
                   "Setting idle_fps = 0 in tarnmap.ini is out of range: it must be 1 to max_fps (30)."},
        range_case{"idle_fps = 31\n",
                   "Setting idle_fps = 31 in tarnmap.ini is out of range: it must be 1 to max_fps (30)."},
        range_case{"max_fps = 60\nidle_fps = 61\n",
                   "Setting idle_fps = 61 in tarnmap.ini is out of range: it must be 1 to max_fps (60)."},
        range_case{"width = 0\n", "Setting width = 0 in tarnmap.ini is out of range: it must be 1 to 16384."},
        // Read as Allegro reads it (the low 32 bits of a longer number), shown as written.
        range_case{"width = 99999999999\n",
                   "Setting width = 99999999999 in tarnmap.ini is out of range: it must be 1 to 16384."},
        range_case{"width = 2147483648\n",
                   "Setting width = 2147483648 in tarnmap.ini is out of range: it must be 1 to 16384."},
        range_case{"height = 0x10000\n",
                   "Setting height = 0x10000 in tarnmap.ini is out of range: it must be 1 to 16384."},
        range_case{"max_fps = 02000 frames\n",
                   "Setting max_fps = 02000 frames in tarnmap.ini is out of range: it must be 1 to 1000."},
        range_case{"width = 33554433\n",
                   "Setting width = 33554433 in tarnmap.ini is out of range: it must be 1 to 16384."},
        range_case{"height = -600\n",
                   "Setting height = -600 in tarnmap.ini is out of range: it must be 1 to 16384."},
        range_case{"height = 16385\n",
                   "Setting height = 16385 in tarnmap.ini is out of range: it must be 1 to 16384."},
        range_case{"depth = 12\n",
                   "Setting depth = 12 in tarnmap.ini is out of range: it must be one of 0, 8, 15, 16, 24, 32."},
        range_case{"depth = -32\n",
                   "Setting depth = -32 in tarnmap.ini is out of range: it must be one of 0, 8, 15, 16, 24, 32."},
        range_case{"scroll_speed = 2147483647\n",
                   "Setting scroll_speed = 2147483647 in tarnmap.ini is out of range: it must be 0 to 100000."},
        range_case{"scroll_speed_fast = -1\n",
                   "Setting scroll_speed_fast = -1 in tarnmap.ini is out of range: it must be 0 to 100000."},
        range_case{"mouse_scroll_speed = 100001\n",
                   "Setting mouse_scroll_speed = 100001 in tarnmap.ini is out of range: it must be 0 to 100000."},
        range_case{"rest = 1001\n", "Setting rest = 1001 in tarnmap.ini is out of range: it must be 1000 or less."},
        range_case{"map_view_w = 63\n",
                   "Setting map_view_w = 63 in tarnmap.ini is out of range: it must be 64 to 16384."},
        range_case{"map_view_w = 16385\n",
                   "Setting map_view_w = 16385 in tarnmap.ini is out of range: it must be 64 to 16384."},
        range_case{"map_view_h = 0\n",
                   "Setting map_view_h = 0 in tarnmap.ini is out of range: it must be 1 to 16384."},
        range_case{"tiles003 = 0\n",
                   "Setting tiles003 = 0 in tarnmap.ini is out of range: it must be 1 to 65535."},
        range_case{"tiles003 = 600000\n",
                   "Setting tiles003 = 600000 in tarnmap.ini is out of range: it must be 1 to 65535."},
        range_case{"threads = -1\n",
                   "Setting threads = -1 in tarnmap.ini is out of range: it must be 0 to 1024."},
        range_case{"threads = 1025\n",
                   "Setting threads = 1025 in tarnmap.ini is out of range: it must be 0 to 1024."},
        range_case{"tile_memory_mb = 0\n",
                   "Setting tile_memory_mb = 0 in tarnmap.ini is out of range: it must be 1 to 2147483647."},
        // The keys no older viewer read take plain decimal numbers in range only.
        range_case{"threads = 4294967297\n",
                   "Setting threads = 4294967297 in tarnmap.ini is out of range: it must be 0 to 1024."},
        range_case{"threads = 99999999999999999999999\n",
                   "Setting threads = 99999999999999999999999 in tarnmap.ini is not a plain decimal number: it "
                   "must be 0 to 1024."},
        range_case{"threads = 010\n",
                   "Setting threads = 010 in tarnmap.ini is not a plain decimal number: it must be 0 to 1024."},
        range_case{"threads = 0x10\n",
                   "Setting threads = 0x10 in tarnmap.ini is not a plain decimal number: it must be 0 to 1024."},
        range_case{"threads = 5abc\n",
                   "Setting threads = 5abc in tarnmap.ini is not a plain decimal number: it must be 0 to 1024."},
        range_case{"threads = +4\n",
                   "Setting threads = +4 in tarnmap.ini is not a plain decimal number: it must be 0 to 1024."},
        range_case{"tile_memory_mb = 4294968320\n",
                   "Setting tile_memory_mb = 4294968320 in tarnmap.ini is out of range: it must be 1 to "
                   "2147483647."},
        range_case{"tile_memory_mb = 2147483648\n",
                   "Setting tile_memory_mb = 2147483648 in tarnmap.ini is out of range: it must be 1 to "
                   "2147483647."},
        range_case{"tile_memory_mb = 1.5e3\n",
                   "Setting tile_memory_mb = 1.5e3 in tarnmap.ini is not a plain decimal number: it must be 1 to "
                   "2147483647."},
        range_case{"view_cache_mb = 0\n",
                   "Setting view_cache_mb = 0 in tarnmap.ini is out of range: it must be 1 to 1048576."},
        range_case{"view_cache_mb = 1048577\n",
                   "Setting view_cache_mb = 1048577 in tarnmap.ini is out of range: it must be 1 to 1048576."},
        range_case{"view_cache_mb = 0x60\n",
                   "Setting view_cache_mb = 0x60 in tarnmap.ini is not a plain decimal number: it must be 1 to "
                   "1048576."}));

// Each key keeps the meaning Allegro's reader gives it, so a settings file reads as it
// does under Allegro.
struct number_case {
    const char* label;
    std::string ini;
    int width;
};

class allegro_numbers : public ::testing::TestWithParam<number_case> {};

TEST_P(allegro_numbers, OlderKeysReadAsAlways)
{
    EXPECT_EQ(read_from("[tarnmap]\n" + GetParam().ini).width, GetParam().width) << GetParam().ini;
}

INSTANTIATE_TEST_SUITE_P(
    texts, allegro_numbers,
    ::testing::Values(number_case{"decimal", "width = 1024\n", 1024}, number_case{"octal", "width = 010\n", 8},
                      number_case{"hex", "width = 0x400\n", 1024}, number_case{"trailing_text", "width = 5abc\n", 5},
                      number_case{"low_32_bits", "width = 4294968320\n", 1024},
                      number_case{"saturated_then_cut", "width = 99999999999999999999\n", -1},
                      number_case{"no_digits", "width = px\n", 0}, number_case{"empty_keeps_default", "width =\n", 800},
                      number_case{"name_in_capitals", "WIDTH = 640\n", 640},
                      // Allegro folds U+0130, a capital I with a dot, to 'i'.
                      number_case{"dotted_capital_i", "W\xC4\xB0" "DTH = 640\n", 640},
                      number_case{"first_entry_wins", "width = 640\nwidth = 320\n", 640},
                      number_case{"equals_and_spaces_skipped", "width== =  70  \n", 70},
                      number_case{"unicode_space_before_the_name", "\xE3\x80\x80width = 71\n", 71},
                      number_case{"cut_at_63_characters_beyond_ascii",
                                  "width = 0x" + std::string(61, '0') + "1\xC3\xA9\n", 0},
                      number_case{"latin_1_stops_the_number", "width = 12\xC3\xA9" "3\n", 12}),
    [](const ::testing::TestParamInfo<number_case>& info) { return std::string(info.param.label); });

TEST(settings_texts, AByteOrderMarkIsSkipped)
{
    const settings_t s = read_from("\xEF\xBB\xBF[tarnmap]\nwidth = 1024\nthreads = 3\n");
    EXPECT_EQ(s.width, 1024);
    EXPECT_EQ(s.threads, 3);
    EXPECT_EQ(refusal(check_settings(read_from("\xEF\xBB\xBF[tarnmap]\nwidth = 0\n"))),
              "Setting width = 0 in tarnmap.ini is out of range: it must be 1 to 16384.");
    // Only at the very start: elsewhere it is a character of the line.
    EXPECT_EQ(read_from("[tarnmap]\n\xEF\xBB\xBFwidth = 1024\n").width, 800);
}

TEST(key_ranges, StrictKeysTakePlainDecimalNumbers)
{
    const settings_t s = read_from("[tarnmap]\nthreads = 12\ntile_memory_mb = 300\n");
    EXPECT_EQ(s.threads, 12);
    EXPECT_EQ(s.tile_memory_mb, 300);
    EXPECT_EQ(refusal(check_settings(s)), "");
}

TEST(key_ranges, BoundsThemselvesAreAccepted)
{
    EXPECT_EQ(refusal(check_settings(read_from("[tarnmap]\nmax_fps = 1\nidle_fps = 1\nmap_view_w = 64\n"
                                       "map_view_h = 1\ntiles003 = 1\nwidth = 1\nheight = 1\n"
                                       "scroll_speed = 0\nscroll_speed_fast = 0\nmouse_scroll_speed = 0\n"
                                       "rest = -2147483648\nthreads = 0\ntile_memory_mb = 1\nview_cache_mb = 1\n"))),
              "");
    EXPECT_EQ(refusal(check_settings(read_from("[tarnmap]\nmax_fps = 1000\nidle_fps = 1000\nmap_view_w = 16384\n"
                                       "map_view_h = 16384\ntiles003 = 65535\nwidth = 16384\nheight = 16384\n"
                                       "scroll_speed = 100000\nscroll_speed_fast = 100000\n"
                                       "mouse_scroll_speed = 100000\nrest = 1000\nthreads = 1024\n"
                                       "tile_memory_mb = 2147483647\nview_cache_mb = 1048576\n"))),
              "");
    for (int depth : {0, 8, 15, 16, 24, 32})
        EXPECT_EQ(refusal(check_settings(read_from("[tarnmap]\ndepth = " + std::to_string(depth) + "\n"))), "") << depth;
}

// The file is checked before Allegro's reader sees it: that reader loops forever on some
// bytes that are not UTF-8, and would wait forever on a FIFO.
struct text_case {
    const char* label;
    std::string bytes;
    const char* message; // empty: accepted
};

void PrintTo(const text_case& c, std::ostream* os)
{
    *os << c.label;
}

class settings_texts : public ::testing::TestWithParam<text_case> {};

// Comment lines of 100 bytes, cut to exactly size bytes.
std::string many_lines(size_t size)
{
    std::string text;
    while (text.size() < size)
        text += "#" + std::string(98, '-') + "\n";
    text.resize(size);
    return text;
}

TEST_P(settings_texts, CheckedBeforeAllegroReadsIt)
{
    const text_case& c = GetParam();
    EXPECT_EQ(refusal(settings_text(c.bytes, "tarnmap.ini")), c.message) << c.label;
}

INSTANTIATE_TEST_SUITE_P(
    bytes, settings_texts,
    ::testing::Values(
        text_case{"the six bytes that hang Allegro", std::string("\xfd\x91\x9b\x84\xa9\x90"),
                  "Cannot read settings file tarnmap.ini\nit is not UTF-8 text: byte 0xFD at offset 0"},
        text_case{"the same inside a comment", std::string("[tarnmap]\n# \xfd\x91\x9b\x84\xa9\x90\n"),
                  "Cannot read settings file tarnmap.ini\nit is not UTF-8 text: byte 0xFD at offset 12"},
        text_case{"overlong NUL", std::string("a = \xc0\x80"),
                  "Cannot read settings file tarnmap.ini\nit is not UTF-8 text: byte 0xC0 at offset 4"},
        text_case{"overlong three-byte form", std::string("\xe0\x9f\xbf"),
                  "Cannot read settings file tarnmap.ini\nit is not UTF-8 text: byte 0xE0 at offset 0"},
        text_case{"surrogate", std::string("x\xed\xa0\x80"),
                  "Cannot read settings file tarnmap.ini\nit is not UTF-8 text: byte 0xED at offset 1"},
        text_case{"above U+10FFFF", std::string("\xf4\x90\x80\x80"),
                  "Cannot read settings file tarnmap.ini\nit is not UTF-8 text: byte 0xF4 at offset 0"},
        text_case{"sequence cut by the end", std::string("ab\xe2\x82"),
                  "Cannot read settings file tarnmap.ini\nit is not UTF-8 text: byte 0xE2 at offset 2"},
        text_case{"lone continuation byte", std::string("ab\x80"),
                  "Cannot read settings file tarnmap.ini\nit is not UTF-8 text: byte 0x80 at offset 2"},
        text_case{"Latin-1 text", std::string("# caf\xe9\n"),
                  "Cannot read settings file tarnmap.ini\nit is not UTF-8 text: byte 0xE9 at offset 5"},
        text_case{"UTF-8 of every length", std::string("# \xc3\xa9 \xe2\x82\xac \xf4\x8f\xbf\xbf\n[tarnmap]\n"), ""},
        text_case{"exactly 64 KB", many_lines(64 * 1024), ""},
        text_case{"one byte more", many_lines(64 * 1024 + 1),
                  "Cannot read settings file tarnmap.ini\nit is too big: 65537 bytes, at most 65536 are read"},
        // A two-byte character ending at byte 256 of a line overran Allegro's line buffer.
        text_case{"255 bytes ending in a two-byte character", "[tarnmap]\r\n#" + std::string(252, 'x') + "\xc3\xa9\n",
                  ""},
        text_case{"256 bytes ending in a two-byte character",
                  "[tarnmap]\r\n#" + std::string(253, 'x') + "\xc3\xa9\n",
                  "Cannot read settings file tarnmap.ini\nline 2 is 256 bytes long; lines of at most 255 bytes are read"},
        // Allegro strips trailing spaces in quadratic time: ten seconds for one line of 64 KB.
        text_case{"trailing spaces", "\n\r\r\nwidth = 5" + std::string(300, ' '),
                  "Cannot read settings file tarnmap.ini\nline 3 is 309 bytes long; lines of at most 255 bytes are read"}),
    [](const auto& info) { return case_name(info.index, info.param.label); });

TEST(settings_file, RefusalsNameTheFile)
{
    char folder_template[] = "/tmp/settings-test-XXXXXX";
    ASSERT_NE(mkdtemp(folder_template), nullptr);
    const std::string folder = folder_template;

    const std::string bad = folder + "/bad.ini";
    write_file(bad, {0xfd, 0x91, 0x9b, 0x84, 0xa9, 0x90});
    EXPECT_EQ(refusal(settings_file_text(bad.c_str())),
              "Cannot read settings file " + bad + "\nit is not UTF-8 text: byte 0xFD at offset 0");

    const std::string big = folder + "/big.ini";
    const std::string lines = many_lines(64 * 1024 + 1);
    write_file(big, std::vector<uint8_t>(lines.begin(), lines.end()));
    EXPECT_EQ(refusal(settings_file_text(big.c_str())),
              "Cannot read settings file " + big + "\nit is too big: at most 65536 bytes are read");

    // Opening a FIFO with no writer would block; it is refused at once.
    const std::string fifo = folder + "/fifo.ini";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(refusal(settings_file_text(fifo.c_str())), "Cannot read settings file " + fifo + "\nnot a regular file");
    EXPECT_EQ(refusal(settings_file_text(folder.c_str())), "Cannot read settings file " + folder + "\nnot a regular file");
    EXPECT_EQ(refusal(settings_file_text("/dev/zero")), "Cannot read settings file /dev/zero\nnot a regular file");

    const std::string good = folder + "/good.ini";
    write_file(good, {'[', 't', 'a', 'r', 'n', 'm', 'a', 'p', ']', '\n', 'w', 'i', 'd', 't', 'h', '=', '7', '\n'});
    auto text = settings_file_text(good.c_str());
    ASSERT_EQ(refusal(text), "");
    EXPECT_EQ(read_settings(*text).width, 7);
    std::filesystem::remove_all(folder);
}

// Whether a text key is written at all decides between its default and the empty text;
// the names are found the way Allegro's reader splits its lines.
struct presence_case {
    const char* ini;
    const char* bitmap_type;
};

void PrintTo(const presence_case& c, std::ostream* os)
{
    *os << testing::PrintToString(std::string(c.ini));
}

class key_presence : public ::testing::TestWithParam<presence_case> {};

TEST_P(key_presence, EmptyValueOnlyWhenTheKeyIsWritten)
{
    const presence_case& c = GetParam();
    EXPECT_EQ(read_from(c.ini).bitmap_type, c.bitmap_type) << c.ini;
}

INSTANTIATE_TEST_SUITE_P(
    lines, key_presence,
    ::testing::Values(presence_case{"[tarnmap]\nbitmap_type=\n", ""},
                      presence_case{"[tarnmap]\n  bitmap_type  =  \n", ""},
                      presence_case{"[tarnmap]\rbitmap_type =\r", ""},
                      presence_case{"[tarnmap]\n\rbitmap_type =", ""},
                      presence_case{"[TarnMap]\nbitmap_type =\n", ""},
                      presence_case{"[other]\nbitmap_type =\n[tarnmap]\n", "memory"},
                      presence_case{"[tarnmap]\n[other]\nbitmap_type =\n", "memory"},
                      presence_case{"[other]\n[tarnmap]\nbitmap_type =\n", ""},
                      presence_case{"bitmap_type =\n[tarnmap]\n", "memory"},
                      presence_case{"[tarnmap]\n# bitmap_type =\n", "memory"},
                      presence_case{"[tarnmap]\nBitmap_Type =\n", "memory"},
                      presence_case{"[tarnmap]\nbitmap_type_2 =\n", "memory"},
                      presence_case{"[tarnmap] \nbitmap_type =\n", ""},
                      presence_case{"[tarn map]\nbitmap_type =\n", "memory"}),
    [](const auto& info) { return case_name(info.index, info.param.ini); });

TEST(key_presence, NulEndsTheLine)
{
    using namespace std::string_literals;
    EXPECT_EQ(read_from("[tarnmap]\n\0bitmap_type =\n"s).bitmap_type, "memory");
    EXPECT_EQ(read_from("[tarnmap]\nbitmap_type\0 = video\n"s).bitmap_type, "");
}

// As many keys as 64 KB holds, none of them a yes/no key: the last entry still counts.
TEST(key_presence, ManyKeys)
{
    std::string ini = "[tarnmap]\n";
    for (int i = 0; ini.size() < 64 * 1024 - 32; ++i)
        ini.append("k").append(std::to_string(i)).append("=\n");
    ini += "windowed =\n";
    settings_t s = read_from(ini);
    EXPECT_FALSE(s.windowed);
    EXPECT_TRUE(s.frame_skip);
    EXPECT_EQ(s.bitmap_type, "memory");
}

} // namespace
