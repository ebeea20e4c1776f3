// Library file names, and finding them when a copy from another system changed their case.
#include "gfx/library_path.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/support/test_support.h"
#include "tests/support/tkx_fixture.h"

namespace {

namespace fs = std::filesystem;

// The file name (which the TMX tilesets and make-demo's lists take too) and the path.
TEST(library_path, formats_three_characters_of_the_number)
{
    // The number is padded to three characters and then cut to its first three, sign included:
    // 1234 gives 123, -5 gives -05, -100 gives -10. Different numbers can therefore share a name,
    // as 123 and 1234 do.
    const struct {
        int32_t n;
        const char *name, *path;
    } cases[] = {
        {3, "gfx003", "./gfx/gfx003.tkx"},        {7, "gfx007", "./gfx/gfx007.tkx"},
        {42, "gfx042", "./gfx/gfx042.tkx"},       {0, "gfx000", "./gfx/gfx000.tkx"},
        {999, "gfx999", "./gfx/gfx999.tkx"},      {1234, "gfx123", "./gfx/gfx123.tkx"},
        {-5, "gfx-05", "./gfx/gfx-05.tkx"},       {-99, "gfx-99", "./gfx/gfx-99.tkx"},
        {-100, "gfx-10", "./gfx/gfx-10.tkx"},     {INT32_MIN, "gfx-21", "./gfx/gfx-21.tkx"},
        {INT32_MAX, "gfx214", "./gfx/gfx214.tkx"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(library_file_name(c.n), c.name) << c.n;
        EXPECT_EQ(library_path(c.n), c.path) << c.n;
    }
}

TEST(library_path, inside_a_folder_and_the_places_named_in_messages)
{
    EXPECT_EQ(library_path_in(".", 3), "./gfx/gfx003.tkx");
    EXPECT_EQ(library_path_in("/maps/north", 5), "/maps/north/gfx/gfx005.tkx");
    // Two places are joined by "and"; from three on, commas come before it.
    EXPECT_EQ(library_places_text({"."}), "looked in ./gfx/");
    EXPECT_EQ(library_places_text({".", "/maps"}), "looked in ./gfx/ and /maps/gfx/");
    EXPECT_EQ(library_places_text({".", "a", "b"}), "looked in ./gfx/, a/gfx/ and b/gfx/");
}

// Makes the folders as needed. The stream is a temporary, so the file is closed when its statement
// ends.
void touch(const std::string& path)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << "x";
}

// Runs in a fresh working directory, as the viewer does beside its gfx folder.
class in_temp_dir : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved = fs::current_path();
        fs::current_path(dir.path());
    }
    // Runs before the members are destroyed, so the process has left the folder by the time dir
    // goes.
    void TearDown() override { fs::current_path(saved); }
    temp_dir dir;
    fs::path saved;
};

TEST_F(in_temp_dir, exact_name_is_taken_as_it_is)
{
    // Both files exist at once, which takes a file system that tells case apart. The exact name
    // wins although the other sorts first.
    touch("gfx/gfx003.tkx");
    touch("gfx/GFX003.TKX");
    EXPECT_EQ(find_path_ignoring_case("./gfx/gfx003.tkx"), "./gfx/gfx003.tkx");
}

TEST_F(in_temp_dir, folder_and_file_found_in_another_case)
{
    // Two folders match "gfx", and each file is in just one of them, so the search cannot settle
    // on the first folder.
    touch("GFX/GFX003.TKX");
    touch("Gfx/gfx004.Tkx");
    EXPECT_EQ(find_path_ignoring_case("./gfx/gfx003.tkx"), "./GFX/GFX003.TKX");
    EXPECT_EQ(find_path_ignoring_case("./gfx/gfx004.tkx"), "./Gfx/gfx004.Tkx");
    EXPECT_EQ(find_path_ignoring_case(dir.file("gfx/gfx003.tkx")), dir.file("GFX/GFX003.TKX"));
}

TEST_F(in_temp_dir, several_matches_give_the_first_in_name_order)
{
    touch("gfx/Gfx003.tkx");
    touch("gfx/GFX003.tkx");
    // Neither name is exact, and "F" sorts before "f", so GFX003 comes first although it was
    // created last.
    EXPECT_EQ(find_path_ignoring_case("./gfx/gfx003.TKX"), "./gfx/GFX003.tkx");
}

TEST_F(in_temp_dir, nothing_found_gives_empty)
{
    touch("GFX/GFX004.TKX");
    fs::create_directories("GFX/GFX005.TKX");
    // In turn: no such file, a folder with the library's name, a file used as a folder, and no
    // such folder.
    EXPECT_EQ(find_path_ignoring_case("./gfx/gfx003.tkx"), "");
    EXPECT_EQ(find_path_ignoring_case("./gfx/gfx005.tkx"), "") << "a folder is no library";
    EXPECT_EQ(find_path_ignoring_case("./gfx/gfx004.tkx/x"), "");
    EXPECT_EQ(find_path_ignoring_case("./none/gfx004.tkx"), "");
}

} // namespace
