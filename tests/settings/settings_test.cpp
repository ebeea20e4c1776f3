#include <allegro.h>

#include <cstdio>
#include <string>

#include "app/settings.h"
#include "tests/support/test_support.h"

namespace {

// Points Allegro's configuration at an INI text and reads the settings from it.
settings_t read_from(const std::string& ini)
{
    start_allegro_headless(32);
    set_config_data(ini.data(), static_cast<int>(ini.size()));
    read_settings();
    return settings;
}

TEST(Settings, DefaultsWithoutAFile)
{
    start_allegro_headless(32);
    set_config_file("no-such-folder/tarnmap.ini");
    read_settings();
    const settings_t d;
    EXPECT_TRUE(settings.windowed);
    EXPECT_EQ(settings.width, 800);
    EXPECT_EQ(settings.height, 600);
    EXPECT_EQ(settings.depth, 0);
    EXPECT_EQ(settings.idle_fps, 30);
    EXPECT_EQ(settings.max_fps, 30);
    EXPECT_FALSE(settings.uncap_fps);
    EXPECT_TRUE(settings.frame_skip);
    EXPECT_EQ(settings.scroll_speed, 2);
    EXPECT_EQ(settings.scroll_speed_fast, 5);
    EXPECT_EQ(settings.mouse_scroll_speed, 8);
    EXPECT_EQ(settings.rest, 1);
    EXPECT_EQ(settings.map_view_w, 800);
    EXPECT_EQ(settings.map_view_h, 384);
    EXPECT_EQ(settings.bitmap_type, "memory");
    EXPECT_EQ(settings.tiles003, 724);
    EXPECT_TRUE(settings.safe_pixel_funcs);
    EXPECT_EQ(check_settings(settings), "");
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
                             "tiles003 = 50\nsafe_pixel_funcs = no\n");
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
    EXPECT_TRUE(choose_bitmap_factory("video"));
    EXPECT_EQ(bitmap_factory, &create_video_bitmap);
    EXPECT_TRUE(choose_bitmap_factory("system"));
    EXPECT_EQ(bitmap_factory, &create_system_bitmap);
    EXPECT_TRUE(choose_bitmap_factory("memory"));
    EXPECT_EQ(bitmap_factory, &create_bitmap);
    for (const char* bad : {"Memory", "", "memory ", "VIDEO"})
        EXPECT_FALSE(choose_bitmap_factory(bad)) << bad;
    EXPECT_EQ(bitmap_factory, &create_bitmap);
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
                   "Setting tiles003 = 0 in tarnmap.ini is out of range: it must be 1 or more."}));

TEST(Ranges, BoundsThemselvesAreAccepted)
{
    EXPECT_EQ(check_settings(read_from("[tarnmap]\nmax_fps = 1\nidle_fps = 1\nmap_view_w = 64\n"
                                       "map_view_h = 1\ntiles003 = 1\n")),
              "");
    EXPECT_EQ(check_settings(read_from("[tarnmap]\nmax_fps = 60\nidle_fps = 60\n")), "");
}

} // namespace
