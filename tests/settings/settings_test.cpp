#include <allegro.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/settings.h"
#include "tests/support/test_support.h"

namespace {

// Points Allegro's configuration at an INI text and reads the settings from it.
settings_t read_from(const std::string& ini)
{
    start_allegro_headless(32);
    set_config_data(ini.data(), static_cast<int>(ini.size()));
    return read_settings();
}

TEST(Settings, DefaultsWithoutAFile)
{
    start_allegro_headless(32);
    set_config_file("no-such-folder/tarnmap.ini");
    const settings_t s = read_settings();
    EXPECT_TRUE(s.windowed);
    EXPECT_EQ(s.width, 800);
    EXPECT_EQ(s.height, 600);
    EXPECT_EQ(s.depth, 0);
    EXPECT_EQ(s.idle_fps, 30);
    EXPECT_EQ(s.max_fps, 30);
    EXPECT_FALSE(s.uncap_fps);
    EXPECT_TRUE(s.frame_skip);
    EXPECT_EQ(s.scroll_speed, 2);
    EXPECT_EQ(s.scroll_speed_fast, 5);
    EXPECT_EQ(s.mouse_scroll_speed, 8);
    EXPECT_EQ(s.rest, 1);
    EXPECT_EQ(s.map_view_w, 800);
    EXPECT_EQ(s.map_view_h, 384);
    EXPECT_EQ(s.bitmap_type, "memory");
    EXPECT_EQ(s.tiles003, 724);
    EXPECT_TRUE(s.safe_pixel_funcs);
    EXPECT_EQ(s.threads, 0);
    EXPECT_EQ(s.tile_memory_mb, 2048);
    EXPECT_EQ(check_settings(s), "");
}

TEST(Settings, OtherSectionsAreNotRead)
{
    settings_t s = read_from("[other]\nwidth = 1024\n[tarnmap]\nheight = 700\n");
    EXPECT_EQ(s.width, 800);
    EXPECT_EQ(s.height, 700);
}

TEST(Settings, EveryKeyIsRead)
{
    settings_t s = read_from("[tarnmap]\n"
                             "windowed = no\nwidth = 1024\nheight = 768\ndepth = 16\n"
                             "idle_fps = 20\nmax_fps = 60\nuncap_fps = yes\nframe_skip = no\n"
                             "scroll_speed = 3\nscroll_speed_fast = 9\nmouse_scroll_speed = 4\n"
                             "rest = 0\nmap_view_w = 640\nmap_view_h = 200\nbitmap_type = system\n"
                             "tiles003 = 50\nsafe_pixel_funcs = no\nthreads = 3\ntile_memory_mb = 64\n");
    EXPECT_FALSE(s.windowed);
    EXPECT_EQ(s.width, 1024);
    EXPECT_EQ(s.height, 768);
    EXPECT_EQ(s.depth, 16);
    EXPECT_EQ(s.idle_fps, 20);
    EXPECT_EQ(s.max_fps, 60);
    EXPECT_TRUE(s.uncap_fps);
    EXPECT_FALSE(s.frame_skip);
    EXPECT_EQ(s.scroll_speed, 3);
    EXPECT_EQ(s.scroll_speed_fast, 9);
    EXPECT_EQ(s.mouse_scroll_speed, 4);
    EXPECT_EQ(s.rest, 0);
    EXPECT_EQ(s.map_view_w, 640);
    EXPECT_EQ(s.map_view_h, 200);
    EXPECT_EQ(s.bitmap_type, "system");
    EXPECT_EQ(s.tiles003, 50);
    EXPECT_FALSE(s.safe_pixel_funcs);
    EXPECT_EQ(s.threads, 3);
    EXPECT_EQ(s.tile_memory_mb, 64);
    EXPECT_EQ(check_settings(s), "");
}

// A yes/no setting is true for the exact text "yes" and nothing else.
struct yes_no_case {
    const char* text;
    bool expected;
};

class YesNo : public ::testing::TestWithParam<yes_no_case> {};

TEST_P(YesNo, OnlyExactYesIsTrue)
{
    const yes_no_case c = GetParam();
    for (const char* key : {"windowed", "uncap_fps", "frame_skip", "safe_pixel_funcs"}) {
        settings_t s = read_from(std::string("[tarnmap]\n") + key + " = " + c.text + "\n");
        bool value = std::string(key) == "windowed" ? s.windowed
                   : std::string(key) == "uncap_fps" ? s.uncap_fps
                   : std::string(key) == "frame_skip" ? s.frame_skip
                                                     : s.safe_pixel_funcs;
        EXPECT_EQ(value, c.expected) << key << " = \"" << c.text << "\"";
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, YesNo,
                         ::testing::Values(yes_no_case{"yes", true}, yes_no_case{"Yes", false},
                                           yes_no_case{"YES", false}, yes_no_case{"", false},
                                           yes_no_case{"1", false}, yes_no_case{"true", false},
                                           yes_no_case{"no", false}));

TEST(Settings, BitmapTypeIsKeptAsWritten)
{
    EXPECT_EQ(read_from("[tarnmap]\nbitmap_type = Memory\n").bitmap_type, "Memory");
    // Written but empty is an empty text, which no bitmap type matches.
    EXPECT_EQ(read_from("[tarnmap]\nbitmap_type =\n").bitmap_type, "");
}

TEST(Settings, EmptyIntegerKeepsTheDefault)
{
    EXPECT_EQ(read_from("[tarnmap]\nwidth =\n").width, 800);
}

TEST(BitmapFactory, ExactNamesOnly)
{
    EXPECT_EQ(bitmap_factory_for("video"), &create_video_bitmap);
    EXPECT_EQ(bitmap_factory_for("system"), &create_system_bitmap);
    EXPECT_EQ(bitmap_factory_for("memory"), &create_bitmap);
    for (const char* bad : {"Memory", "", "memory ", "VIDEO"})
        EXPECT_EQ(bitmap_factory_for(bad), nullptr) << bad;
}

// Points Allegro's configuration at an INI text and runs the start-up's settings step on it.
util::result<settings_t> load_from(const std::string& ini)
{
    start_allegro_headless(32);
    set_config_data(ini.data(), static_cast<int>(ini.size()));
    return load_settings();
}

TEST(LoadSettings, GivesTheSettingsReadWhenAllAreUsable)
{
    auto loaded = load_from("[tarnmap]\nwidth = 1024\nbitmap_type = system\n");
    ASSERT_TRUE(loaded) << loaded.err().text();
    EXPECT_EQ(loaded->width, 1024);
    EXPECT_EQ(loaded->bitmap_type, "system");
}

// A range is checked before the bitmap type, and either refusal is one line.
TEST(LoadSettings, RefusesWithTheFirstProblemFound)
{
    const struct {
        const char* ini;
        const char* message;
    } cases[] = {
        {"bitmap_type = Memory\n", "Invalid bitmap type specified"},
        {"bitmap_type =\n", "Invalid bitmap type specified"},
        {"map_view_h = 0\nbitmap_type = none\n",
         "Setting map_view_h = 0 in tarnmap.ini is out of range: it must be 1 or more."},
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

BITMAP* some_factory(int w, int h) { return create_bitmap(w, h); }

TEST(TileOptions, FollowTheSettings)
{
    settings_t s;
    s.safe_pixel_funcs = false;
    s.tile_memory_mb = 4096;  // past 32 bits once counted in bytes
    const tile_set_options o = tile_options_for(s, 16, some_factory);
    EXPECT_EQ(o.depth, 16);
    EXPECT_TRUE(o.key);
    EXPECT_FALSE(o.safe_pixel_funcs);
    EXPECT_EQ(o.factory, &some_factory);
    EXPECT_EQ(o.memory_budget, uint64_t{4096} << 20);
    EXPECT_EQ(o.folders, std::vector<std::string>{"."});

    s.safe_pixel_funcs = true;
    s.tile_memory_mb = 1;
    const tile_set_options one = tile_options_for(s, 32, nullptr);
    EXPECT_TRUE(one.safe_pixel_funcs);
    EXPECT_EQ(one.memory_budget, uint64_t{1} << 20);
    EXPECT_EQ(one.factory, nullptr);
}

// Only a depth setting of 8 turns keying off: its screen masks colour 0 itself. The depth
// the tiles are made at is the screen's, whatever the setting says.
TEST(TileOptions, KeyingOffOnlyForAnEightBitSetting)
{
    for (int setting : {0, 8, 15, 16, 24, 32}) {
        settings_t s;
        s.depth = setting;
        const tile_set_options o = tile_options_for(s, 24, nullptr);
        EXPECT_EQ(o.key, setting != 8) << setting;
        EXPECT_EQ(o.depth, 24) << setting;
    }
}

// Values that would divide by zero or draw nothing are refused with a message
// naming the key, the value and the range.
struct range_case {
    const char* ini;
    const char* message;
};

class Ranges : public ::testing::TestWithParam<range_case> {};

TEST_P(Ranges, Refused)
{
    const range_case c = GetParam();
    EXPECT_EQ(check_settings(read_from(std::string("[tarnmap]\n") + c.ini)), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, Ranges,
    ::testing::Values(
        range_case{"max_fps = 0\n", "Setting max_fps = 0 in tarnmap.ini is out of range: it must be 1 or more."},
        range_case{"max_fps = -5\nidle_fps = -9\n",
                   "Setting max_fps = -5 in tarnmap.ini is out of range: it must be 1 or more."},
        range_case{"idle_fps = 0\n",
                   "Setting idle_fps = 0 in tarnmap.ini is out of range: it must be 1 to max_fps (30)."},
        range_case{"idle_fps = 31\n",
                   "Setting idle_fps = 31 in tarnmap.ini is out of range: it must be 1 to max_fps (30)."},
        range_case{"max_fps = 60\nidle_fps = 61\n",
                   "Setting idle_fps = 61 in tarnmap.ini is out of range: it must be 1 to max_fps (60)."},
        range_case{"map_view_w = 63\n",
                   "Setting map_view_w = 63 in tarnmap.ini is out of range: it must be 64 or more."},
        range_case{"map_view_h = 0\n",
                   "Setting map_view_h = 0 in tarnmap.ini is out of range: it must be 1 or more."},
        range_case{"tiles003 = 0\n",
                   "Setting tiles003 = 0 in tarnmap.ini is out of range: it must be 1 or more."},
        range_case{"threads = -1\n",
                   "Setting threads = -1 in tarnmap.ini is out of range: it must be 0 to 1024."},
        range_case{"threads = 1025\n",
                   "Setting threads = 1025 in tarnmap.ini is out of range: it must be 0 to 1024."},
        range_case{"tile_memory_mb = 0\n",
                   "Setting tile_memory_mb = 0 in tarnmap.ini is out of range: it must be 1 or more."}));

TEST(Ranges, BoundsThemselvesAreAccepted)
{
    EXPECT_EQ(check_settings(read_from("[tarnmap]\nmax_fps = 1\nidle_fps = 1\nmap_view_w = 64\n"
                                       "map_view_h = 1\ntiles003 = 1\nthreads = 0\ntile_memory_mb = 1\n")),
              "");
    EXPECT_EQ(check_settings(read_from("[tarnmap]\nthreads = 1024\n")), "");
    EXPECT_EQ(check_settings(read_from("[tarnmap]\nmax_fps = 60\nidle_fps = 60\n")), "");
}

} // namespace
