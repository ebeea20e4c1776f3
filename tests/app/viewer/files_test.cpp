// The viewer's file commands: F9 saves, F5 reloads, F6 opens another map.
#include "tests/app/viewer/session.h"

namespace {

TEST_F(viewer, f9_writes_the_same_picture_as_the_renderer)
{
    std::string reference = dir.file("reference.bmp");
    std::string err;
    ASSERT_EQ(render(dir.path(), {"world.tkz", reference}, &err), 0) << err;
    start({"world.tkz"});
    ASSERT_TRUE(find_window());
    ASSERT_TRUE(wait_map_view(load_picture(reference), {{112, 128}}));
    hold_key("F9");
    std::string saved = dir.file("world.tkz.bmp");
    ASSERT_TRUE(eventually([&] { return file_exists(saved); }, 60));
    EXPECT_EQ(quit_with_escape(), 0);
    EXPECT_EQ(file_text(saved), file_text(reference));
    EXPECT_EQ(message(), "<none>");
}

TEST_F(viewer, f9_that_cannot_write_shows_a_message_and_carries_on)
{
    std::filesystem::create_directory(dir.file("ro"));
    write_file(dir.file("ro/world.tkz"), world_map());
    rgb_picture picture = rendered("world.tkz");
    ASSERT_NO_FATAL_FAILURE(start_centred(picture, {"ro/world.tkz"}));
    // A folder in the picture's place cannot be replaced by a file.
    std::filesystem::create_directory(dir.file("ro/world.tkz.bmp"));
    std::filesystem::create_directory(dir.file("ro/world.tkz.bmp/keep"));
    hold_key("F9");
    ASSERT_TRUE(eventually([&] { return file_exists(message_file); }, 60));
    EXPECT_NE(message().find("ro/world.tkz.bmp"), std::string::npos) << message();
    // Still running and scrolling.
    ASSERT_NO_FATAL_FAILURE(wheel_down_from_centre(picture));
    EXPECT_EQ(quit_with_escape(), 0);
}

// MAP.bmp that is a link to the map (or a library) is refused: F9 never writes over what
// the viewer reads.
TEST_F(viewer, f9_whose_picture_is_the_map_itself_refuses_and_keeps_the_map)
{
    rgb_picture picture = rendered("world.tkz");
    const std::string map = file_text(dir.file("world.tkz"));
    std::filesystem::create_symlink("world.tkz", dir.file("world.tkz.bmp"));
    ASSERT_NO_FATAL_FAILURE(start_centred(picture, {"world.tkz"}));
    hold_key("F9");
    ASSERT_TRUE(eventually([&] { return file_exists(message_file); }, 60));
    EXPECT_NE(message().find("it is the map world.tkz, which this run reads"), std::string::npos) << message();
    EXPECT_EQ(quit_with_escape(), 0);
    EXPECT_TRUE(file_text(dir.file("world.tkz")) == map) << "the map was replaced by its picture";
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("world.tkz.bmp")));
}

TEST_F(viewer, f9_held_down_saves_once_and_shows_one_message)
{
    std::filesystem::create_directory(dir.file("ro"));
    write_file(dir.file("ro/world.tkz"), world_map());
    rgb_picture picture = rendered("world.tkz");
    ASSERT_NO_FATAL_FAILURE(start_centred(picture, {"ro/world.tkz"}));
    std::filesystem::create_directory(dir.file("ro/world.tkz.bmp"));
    // Held for a second: dozens of logic ticks see the key down.
    hold_key("F9", 1000);
    ASSERT_TRUE(eventually([&] { return file_exists(message_file); }, 60));
    ASSERT_NO_FATAL_FAILURE(wheel_down_from_centre(picture));
    EXPECT_EQ(file_text(message_file + ".count"), "x");
    // A second press is a second save.
    hold_key("F9", 300);
    ASSERT_TRUE(eventually([&] { return file_text(message_file + ".count") == "xx"; }, 60));
    EXPECT_EQ(quit_with_escape(), 0);
}

TEST_F(viewer, f5_reloads_the_changed_file_without_recentring)
{
    write_file(dir.file("changed.tkz"), changed_world_map());
    rgb_picture picture = rendered("world.tkz");
    rgb_picture changed = rendered("changed.tkz");
    ASSERT_NO_FATAL_FAILURE(start_centred(picture));
    ASSERT_NO_FATAL_FAILURE(wheel_down_from_centre(picture));
    write_file(dir.file("world.tkz"), changed_world_map());
    hold_key("F5");
    ASSERT_TRUE(wait_map_view(changed, {{112, 144}})) << "the reload re-centred or did not happen";
    EXPECT_EQ(quit_with_escape(), 0);
}

// The new map is read before the old one goes: a reload that fails shows why and the
// map shown stays, still scrolling.
TEST_F(viewer, f5_of_a_file_that_became_no_map_shows_the_message_and_goes_on)
{
    rgb_picture picture = rendered("world.tkz");
    ASSERT_NO_FATAL_FAILURE(start_centred(picture));
    write_text(dir.file("world.tkz"), "TKX");
    hold_key("F5");
    ASSERT_TRUE(eventually([&] { return file_exists(message_file); }, 60));
    EXPECT_EQ(message(), "Not an TKZ file: world.tkz");
    ASSERT_NO_FATAL_FAILURE(wheel_down_from_centre(picture));
    EXPECT_EQ(quit_with_escape(), 0);
    // Once on standard error too, and one box for the press.
    EXPECT_EQ(standard_error().find("Not an TKZ file: world.tkz\n"), standard_error().rfind("Not an TKZ file"))
        << standard_error();
    EXPECT_NE(standard_error().find("Not an TKZ file: world.tkz\n"), std::string::npos) << standard_error();
    EXPECT_EQ(messages_shown(), 1);
}

TEST_F(viewer, f6_opens_the_file_typed_in_the_dialog_and_centres_it)
{
    write_file(dir.file("other.tkz"), other_map());
    rgb_picture picture = rendered("world.tkz");
    rgb_picture other = rendered("other.tkz");
    ASSERT_NO_FATAL_FAILURE(start_centred(picture));
    ASSERT_NO_FATAL_FAILURE(wheel_down_from_centre(picture));
    hold_key("F6");
    // The dialog covers the views. It starts in the working folder (no path was
    // chosen before), so the name alone completes the path.
    ASSERT_TRUE(eventually([&] { return !map_view_shows(screenshot(), picture, 112, 144); }, 60));
    xdotool("type --delay 50 other.tkz");
    hold_key("Return");
    ASSERT_TRUE(wait_map_view(other, {{80, 112}})) << "the other map is not shown centred";
    // F9 now writes beside the other map.
    hold_key("F9");
    EXPECT_TRUE(eventually([&] { return file_exists(dir.file("other.tkz.bmp")); }, 60));
    EXPECT_EQ(quit_with_escape(), 0);
}

// A map given on the command line: F6 starts in its folder, not the working one.
TEST_F(viewer, f6_starts_in_the_folder_of_the_map_shown)
{
    std::filesystem::create_directory(dir.file("elsewhere"));
    write_file(dir.file("elsewhere/world.tkz"), world_map());
    write_file(dir.file("elsewhere/other.tkz"), other_map());
    rgb_picture picture = rendered("world.tkz");
    rgb_picture other = rendered("elsewhere/other.tkz");
    ASSERT_NO_FATAL_FAILURE(start_centred(picture, {"elsewhere/world.tkz"}));
    hold_key("F6");
    ASSERT_TRUE(eventually([&] { return !map_view_shows(screenshot(), picture, 112, 128); }, 60));
    xdotool("type --delay 50 other.tkz");
    hold_key("Return");
    ASSERT_TRUE(wait_map_view(other, {{80, 112}})) << "other.tkz beside the map was not opened; message: "
                                                    << message();
    EXPECT_EQ(quit_with_escape(), 0);
}

TEST_F(viewer, esc_in_the_f6_dialog_cancels_it_and_the_viewer_goes_on)
{
    rgb_picture picture = rendered("world.tkz");
    ASSERT_NO_FATAL_FAILURE(start_centred(picture));
    hold_key("F6");
    ASSERT_TRUE(eventually([&] { return !map_view_shows(screenshot(), picture, 112, 128); }, 60));
    hold_key("Escape", 300);
    ASSERT_TRUE(wait_map_view(picture, {{112, 128}})) << map_view_position(picture, 112, 128);
    pointer_at(10, 10);
    ASSERT_NO_FATAL_FAILURE(wheel_down_from_centre(picture));
    EXPECT_EQ(quit_with_escape(), 0);
}

TEST_F(viewer, f6_of_a_path_that_cannot_be_opened_keeps_the_map_and_a_long_path_is_typed_whole)
{
    rgb_picture picture = rendered("world.tkz");
    ASSERT_NO_FATAL_FAILURE(start_centred(picture));
    hold_key("F6");
    ASSERT_TRUE(eventually([&] { return !map_view_shows(screenshot(), picture, 112, 128); }, 60));
    xdotool("type --delay 30 nothere.tkz");
    hold_key("Return");
    ASSERT_TRUE(eventually([&] { return file_exists(message_file); }, 60));
    // The dialog completes the name with the folder it shows.
    EXPECT_EQ(message(), "Failed to load map: " + dir.path() + "/nothere.tkz\nNo such file or directory");
    ASSERT_TRUE(wait_map_view(picture, {{112, 128}})) << map_view_position(picture, 112, 128);

    // A name without an extension is opened as typed, with nothing added to it.
    std::filesystem::remove(message_file);
    hold_key("F6");
    ASSERT_TRUE(eventually([&] { return !map_view_shows(screenshot(), picture, 112, 128); }, 60));
    for (int i = 0; i < 11; ++i)
        xdotool("key BackSpace");
    xdotool("type --delay 30 zz");
    hold_key("Return");
    ASSERT_TRUE(eventually([&] { return file_exists(message_file); }, 60));
    EXPECT_EQ(message(), "Failed to load map: " + dir.path() + "/zz\nNo such file or directory");
    ASSERT_TRUE(wait_map_view(picture, {{112, 128}})) << map_view_position(picture, 112, 128);

    // A path of 120 characters, far past the 41 the field once held.
    const std::string folder = std::string(100, 'd');
    std::filesystem::create_directory(dir.file(folder));
    write_file(dir.file(folder + "/other_map.tkz"), other_map());
    rgb_picture other = rendered(folder + "/other_map.tkz");
    const std::string typed = dir.path() + "/" + folder + "/other_map.tkz";
    ASSERT_GT(typed.size(), 120u);
    hold_key("F6");
    ASSERT_TRUE(eventually([&] { return !map_view_shows(screenshot(), picture, 112, 128); }, 60));
    // The field starts with the last choice: its name ("zz") goes, its folder stays.
    for (int i = 0; i < 2; ++i)
        xdotool("key BackSpace");
    xdotool("type --delay 10 " + shell_quoted(folder + "/other_map.tkz"));
    hold_key("Return");
    ASSERT_TRUE(wait_map_view(other, {{80, 112}})) << "the long path was not opened";
    EXPECT_EQ(quit_with_escape(), 0);
}

TEST_F(viewer, a_map_opened_from_another_folder_finds_the_libraries_beside_it)
{
    // The map and its gfx/ in a folder of their own, the viewer started elsewhere.
    std::filesystem::create_directory(dir.file("elsewhere"));
    std::filesystem::create_directory(dir.file("world"));
    std::filesystem::create_directory_symlink(tile_libraries(), dir.file("world/gfx"));
    write_file(dir.file("world/world.tkz"), world_map());
    rgb_picture picture = rendered("world.tkz");
    std::vector<std::string> argv = {viewer_program(), "../world/world.tkz"};
    app = spawn(dir.file("elsewhere"), argv,
                viewer_env());
    ASSERT_TRUE(find_window());
    ASSERT_TRUE(wait_map_view(picture, {{112, 128}})) << map_view_position(picture, 112, 128) << message();
    EXPECT_EQ(quit_with_escape(), 0);
    EXPECT_EQ(message(), "<none>");
}

} // namespace
