// The thumbnails of the map shown, in the desktop's cache, as GLib (which file managers
// read the cache through) finds them.
#include "tests/app/viewer/session.h"

namespace {

// What GLib says of file's thumbnail in the cache under cache_home: "PATH VALID", VALID
// TRUE or FALSE; empty when it finds none.
std::string glib_thumbnail(const std::string& file, const std::string& cache_home)
{
    return run_command("XDG_CACHE_HOME=" + shell_quoted(cache_home) +
                       " gio info -a thumbnail::path,thumbnail::is-valid " + shell_quoted(file) +
                       " 2>/dev/null | sed -n 's/^  thumbnail::[a-z-]*: //p' | tr '\\n' ' ' | sed 's/ $//'");
}

// The normal-size thumbnail's path: its name the MD5 (Python's) of the URI GLib gives the file.
std::string normal_thumbnail(const std::string& file, const std::string& cache_home)
{
    const std::string uri = run_command("gio info " + shell_quoted(file) + " | sed -n 's/^uri: //p' | tr -d '\\n'");
    const std::string md5 =
        run_command("python3 -c 'import hashlib, sys; print(hashlib.md5(sys.argv[1].encode()).hexdigest(), end=\"\")' " +
                    shell_quoted(uri));
    return cache_home + "/thumbnails/normal/" + md5 + ".png";
}

TEST_F(viewer, the_map_shown_gets_thumbnails_file_managers_take_as_current_and_f5_makes_them_anew)
{
    const std::string cache = dir.file("cache");
    const std::string map = dir.file("world.tkz");
    write_file(dir.file("changed.tkz"), changed_world_map());
    rgb_picture picture = rendered("world.tkz");
    rgb_picture changed = rendered("changed.tkz");
    start({"world.tkz"}, {{"XDG_CACHE_HOME", cache}});
    ASSERT_TRUE(find_window());
    ASSERT_TRUE(wait_map_view(picture, {{112, 128}}));
    const std::string large = cache + "/thumbnails/large/";
    ASSERT_TRUE(eventually([&] { return glib_thumbnail(map, cache).rfind(" TRUE") != std::string::npos; }, 60))
        << glib_thumbnail(map, cache);
    EXPECT_EQ(glib_thumbnail(map, cache).rfind(large, 0), 0u) << glib_thumbnail(map, cache);
    EXPECT_TRUE(file_exists(normal_thumbnail(map, cache)));

    // A later second: the thumbnails no longer match, until F5 shows the map again.
    write_file(map, changed_world_map());
    std::filesystem::last_write_time(map, std::filesystem::last_write_time(map) + std::chrono::seconds(5));
    EXPECT_NE(glib_thumbnail(map, cache).rfind(" FALSE"), std::string::npos) << glib_thumbnail(map, cache);
    hold_key("F5");
    ASSERT_TRUE(wait_map_view(changed, {{112, 128}}));
    EXPECT_TRUE(eventually([&] { return glib_thumbnail(map, cache).rfind(" TRUE") != std::string::npos; }, 60))
        << glib_thumbnail(map, cache);
    EXPECT_EQ(quit_with_escape(), 0);
}

// Turned off by the option or the setting: nothing in the cache, even a while after the
// map shows (a thumbnail of this map takes milliseconds).
struct thumbnails_off_case {
    std::vector<std::string> args;
    std::string settings;
};

class viewer_thumbnails_off : public viewer, public testing::WithParamInterface<thumbnails_off_case> {};

TEST_P(viewer_thumbnails_off, leaves_the_cache_alone)
{
    const std::string cache = dir.file("cache");
    if (!GetParam().settings.empty())
        write_text(dir.file("tarnmap.ini"), GetParam().settings);
    rgb_picture picture = rendered("world.tkz");
    start(GetParam().args, {{"XDG_CACHE_HOME", cache}});
    ASSERT_TRUE(find_window());
    ASSERT_TRUE(wait_map_view(picture, {{112, 128}}));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(quit_with_escape(), 0);
    EXPECT_FALSE(std::filesystem::exists(cache + "/thumbnails"));
}

INSTANTIATE_TEST_SUITE_P(, viewer_thumbnails_off,
                         testing::Values(thumbnails_off_case{{"--no-thumbnails", "world.tkz"}, ""},
                                         thumbnails_off_case{{"world.tkz"}, "[tarnmap]\nthumbnails = no\n"}));

} // namespace
