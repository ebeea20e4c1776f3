// tarnmap-render --web run as a user runs it, in a folder holding gfx/ and tarnmap.ini:
// its tiles against the BMP the same program writes, the page's files, the layer mask,
// and replacing an older page or refusing to.
#include <allegro.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "export/web_page.h"
#include "tests/map/map_builder.h"
#include "tests/render/render_fixture.h"
#include "tests/support/test_support.h"
#include "tests/support/tkx_fixture.h"
#include "tests/export/web/pyramid_check.h"
#include "tests/export/web/web_fixture.h"
#include "util/base64.h"

namespace fs = std::filesystem;

namespace {

rgb_picture load_bmp_rgb(const std::string& path)
{
    BITMAP* b = load_bmp(path.c_str(), nullptr);
    if (!b)
        throw std::runtime_error("can't read " + path);
    rgb_picture p;
    p.w = b->w;
    p.h = b->h;
    for (int y = 0; y < b->h; ++y)
        for (int x = 0; x < b->w; ++x) {
            const int c = getpixel(b, x, y);
            const int d = bitmap_color_depth(b);
            p.rgb.push_back(static_cast<uint8_t>(getr_depth(d, c)));
            p.rgb.push_back(static_cast<uint8_t>(getg_depth(d, c)));
            p.rgb.push_back(static_cast<uint8_t>(getb_depth(d, c)));
        }
    destroy_bitmap(b);
    return p;
}

class web_command : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        world = new temp_dir;
        map = new map_data(make_web_fixture(world->path()));
        set_color_conversion(COLORCONV_NONE);
    }
    static void TearDownTestSuite()
    {
        delete map;
        delete world;
    }

    // Runs tarnmap-render in the fixture's folder; its standard error in *err.
    static int render(const std::string& args, std::string* err = nullptr)
    {
        const std::string log = world->file("stderr.txt");
        int status = 0;
        run_command("cd " + shell_quoted(world->path()) + " && " + shell_quoted(TARNMAP_RENDER) + " " + args +
                        " 2> " + shell_quoted(log),
                    &status);
        if (err)
            *err = file_text(log);
        return status;
    }

    // Names in the fixture's folder that start with prefix (temporary folders are hidden).
    static int leftovers(const std::string& prefix)
    {
        int n = 0;
        for (const auto& e : fs::directory_iterator(world->path()))
            n += e.path().filename().string().rfind(prefix, 0) == 0;
        return n;
    }

    static temp_dir* world;
    static map_data* map;
};

temp_dir* web_command::world = nullptr;
map_data* web_command::map = nullptr;

TEST_F(web_command, tiles_joined_back_equal_the_bmp_at_every_zoom)
{
    std::string err;
    ASSERT_EQ(render("fixture.tkz whole.bmp", &err), 0) << err;
    ASSERT_EQ(render("fixture.tkz --web page --quiet", &err), 0) << err;
    EXPECT_EQ(err, "");
    const rgb_picture whole = load_bmp_rgb(world->file("whole.bmp"));
    ASSERT_EQ(whole.w, 1344);
    ASSERT_EQ(whole.h, 800);
    const pyramid_census census = check_pyramid(world->file("page/tiles"), whole);
    EXPECT_EQ(census.first_fault, "");
    EXPECT_EQ(census.top_zoom, 3);
    // 6 x 4 + 3 x 2 + 2 x 1 + 1 tiles; the black margin and corners around the map's
    // diamond leave out 12 of the 24 tiles of the 1:1 level, none below it.
    EXPECT_EQ(census.tiles + census.black, 24u + 6u + 2u + 1u);
    EXPECT_EQ(census.black, 12u);
    for (const char* corner : {"0/0", "5/0", "0/3", "5/3"})
        EXPECT_FALSE(fs::exists(world->file("page/tiles/3/") + corner + ".png")) << corner;
    EXPECT_EQ(leftovers(".page.tmp"), 0);
}

TEST_F(web_command, the_page_carries_leaflet_its_licence_and_the_cell_table)
{
    std::string err;
    ASSERT_EQ(render("fixture.tkz --web page", &err), 0) << err;
    const std::string page = world->file("page/");
    EXPECT_NE(file_text(page + "index.html").find("<title>fixture.tkz</title>"), std::string::npos);
    EXPECT_NE(file_text(page + "leaflet/leaflet.js").find("Leaflet 1.9.4"), std::string::npos);
    EXPECT_NE(file_text(page + "leaflet/LICENSE").find("Copyright"), std::string::npos);
    EXPECT_TRUE(fs::exists(page + "leaflet/leaflet.css"));
    EXPECT_TRUE(fs::exists(page + "tarnmap.js"));
    const std::vector<uint8_t> cells = encode_cells(*map);
    EXPECT_EQ(file_text(page + "cells.bin"), std::string(cells.begin(), cells.end()));
    const std::string script = file_text(page + "map.js");
    EXPECT_NE(script.find("\"cells\": \"" + util::base64_encode(cells) + "\""), std::string::npos);
    EXPECT_NE(script.find("\"width\": 1344"), std::string::npos);
    EXPECT_NE(script.find("\"topZoom\": 3"), std::string::npos);
}

TEST_F(web_command, a_layer_mask_draws_what_a_map_without_those_layers_draws)
{
    map_data ground = *map;
    for (int layer : {1, 3, 4, 5, 6})
        ground.gfx_layers[static_cast<size_t>(layer)].clear();
    write_file(world->file("ground.tkz"), encode_map(ground));
    std::string err;
    ASSERT_EQ(render("ground.tkz ground.bmp", &err), 0) << err;
    ASSERT_EQ(render("fixture.tkz --web layers --layers 0,2 --threads 3", &err), 0) << err;
    EXPECT_EQ(check_pyramid(world->file("layers/tiles"), load_bmp_rgb(world->file("ground.bmp"))).first_fault, "");
    // And the full map differs from it, so the mask did something.
    ASSERT_EQ(render("fixture.tkz --web all", &err), 0) << err;
    EXPECT_NE(file_text(world->file("all/tiles/3/2/1.png")), file_text(world->file("layers/tiles/3/2/1.png")));

    EXPECT_EQ(render("fixture.tkz --web bad --layers 0,7", &err), 2);
    EXPECT_NE(err.find("Bad --layers: 0,7"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(world->file("bad")));
}

TEST_F(web_command, an_8_bit_depth_setting_still_gives_true_colour_tiles_with_their_holes)
{
    std::string err;
    ASSERT_EQ(render("fixture.tkz --web at32", &err), 0) << err;
    const std::string ini = file_text(world->file("tarnmap.ini"));
    {
        std::ofstream eight(world->file("tarnmap.ini"));
        eight << "[tarnmap]\ndepth = 8\ntiles003 = 3\n";
    }
    const int status = render("fixture.tkz --web at8", &err);
    write_file(world->file("tarnmap.ini"), std::vector<uint8_t>(ini.begin(), ini.end()));
    ASSERT_EQ(status, 0) << err;
    // The tile with the layer 1 hole in it, and every other one, the same at both settings.
    int compared = 0;
    for (const auto& e : fs::recursive_directory_iterator(world->file("at32/tiles"))) {
        if (!e.is_regular_file())
            continue;
        const std::string rel = fs::relative(e.path(), world->file("at32")).string();
        EXPECT_EQ(file_text(world->file("at8/") + rel), file_text(e.path().string())) << rel;
        ++compared;
    }
    EXPECT_EQ(compared, 21);
}

TEST_F(web_command, a_settings_file_that_is_not_utf8_is_refused_before_allegro_reads_it)
{
    // The bytes that once kept Allegro's configuration reader looping for ever.
    const std::string ini = file_text(world->file("tarnmap.ini"));
    write_file(world->file("tarnmap.ini"), {'#', ' ', 0xfd, 0x91, 0x9b, 0x84, 0xa9, 0x90, '\n'});
    std::string err;
    const int status = render("fixture.tkz --web refused", &err);
    write_file(world->file("tarnmap.ini"), std::vector<uint8_t>(ini.begin(), ini.end()));
    EXPECT_EQ(status, 1);
    EXPECT_NE(err.find("Cannot read settings file tarnmap.ini\nit is not UTF-8 text: byte 0xFD at offset 2"),
              std::string::npos)
        << err;
    EXPECT_FALSE(fs::exists(world->file("refused")));
}

TEST_F(web_command, rerunning_replaces_the_older_page_whole)
{
    std::string err;
    ASSERT_EQ(render("fixture.tkz --web again", &err), 0) << err;
    EXPECT_TRUE(fs::is_regular_file(world->file("again/.tarnmap-web")));
    fs::create_directories(world->file("again/tiles/9/9"));
    ASSERT_EQ(render("fixture.tkz --web again/", &err), 0) << err;
    EXPECT_FALSE(fs::exists(world->file("again/tiles/9")));
    EXPECT_TRUE(fs::exists(world->file("again/index.html")));
    EXPECT_EQ(leftovers(".again.tarnmap-tmp"), 0);
}

TEST_F(web_command, a_failure_keeps_the_older_page_and_leaves_nothing_behind)
{
    std::string err;
    ASSERT_EQ(render("fixture.tkz --web kept", &err), 0) << err;
    const std::string before = file_text(world->file("kept/map.js"));
    // Tile 9 of layer 1 is in no library.
    map_data broken = *map;
    broken.gfx_layers[1].push_back(gfx_row{1, {gfx_tile{1, 9}}});
    write_file(world->file("broken.tkz"), encode_map(broken));
    EXPECT_EQ(render("broken.tkz --web kept", &err), 1);
    EXPECT_NE(err.find("Failed to load tile: 4/9"), std::string::npos) << err;
    EXPECT_EQ(file_text(world->file("kept/map.js")), before);
    EXPECT_EQ(leftovers(".kept.tarnmap-tmp"), 0);
}

TEST_F(web_command, a_failed_write_names_the_file_and_why_and_keeps_the_older_page)
{
    std::string err;
    ASSERT_EQ(render("fixture.tkz --web limited", &err), 0) << err;
    const std::string before = file_text(world->file("limited/map.js"));
    // Under a limit of 100 blocks of 512 or 1024 bytes (the shell's), leaflet/leaflet.js,
    // of 147,552, is the first of the page's files too large.
    const std::string log = world->file("stderr.txt");
    int status = 0;
    run_command("cd " + shell_quoted(world->path()) + " && ulimit -f 100 && " + shell_quoted(TARNMAP_RENDER) +
                    " fixture.tkz --web limited --quiet 2> " + shell_quoted(log),
                &status);
    err = file_text(log);
    EXPECT_EQ(status, 1);
    const std::string said = "Can't write the page to " + world->file("limited") + ": Can't write " +
                             world->file(".limited.tarnmap-tmp-");
    const std::string why = "/leaflet/leaflet.js\nFile too large\n";
    EXPECT_EQ(err.substr(0, said.size()), said) << err;
    EXPECT_TRUE(err.size() > why.size() && err.substr(err.size() - why.size()) == why) << err;
    EXPECT_EQ(file_text(world->file("limited/map.js")), before);
    EXPECT_EQ(leftovers(".limited.tarnmap-tmp"), 0);
}

// Ctrl+C, a hang-up, a closed pipe or a kill: the older page stays, the status is 128 +
// the signal as in the picture export, and no temporary folder is left, by this run or,
// for a kill, after the next one.
class web_signal : public web_command, public testing::WithParamInterface<int> {};

TEST_P(web_signal, stops_it_and_keeps_the_older_page)
{
    const int signal = GetParam();
    const std::string name = "stopped" + std::to_string(signal);
    std::string err;
    ASSERT_EQ(render("fixture.tkz --web " + name, &err), 0) << err;
    const std::string before = file_text(world->file(name + "/map.js"));
    // A map near the largest: about a second of work, long after its temporary folder appears.
    if (!fs::exists(world->file("large-signal.tkz")))
        write_file(world->file("large-signal.tkz"), encode_map(make_map(252, 252, 1, {})));
    const std::string log = world->file(name + ".txt");
    const std::string command = "cd " + shell_quoted(world->path()) + " && exec " + shell_quoted(TARNMAP_RENDER) +
                                " large-signal.tkz --web " + name + " 2> " + shell_quoted(log);
    const char* args[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(args), environ), 0);
    const std::string prefix = "." + name + ".tarnmap-tmp-";
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (leftovers(prefix) == 0 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(leftovers(prefix), 1) << "no temporary folder seen";
    kill(pid, signal);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(file_text(world->file(name + "/map.js")), before);
    if (signal == SIGKILL) {
        ASSERT_TRUE(WIFSIGNALED(status));
        ASSERT_EQ(leftovers(prefix), 1);
        // The next run into the same folder removes what the dead one left.
        ASSERT_EQ(render("fixture.tkz --web " + name, &err), 0) << err;
    } else {
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal) << "Ctrl+C exited 1 here and 130 in the picture export";
    }
    EXPECT_EQ(leftovers(prefix), 0) << "a hidden temporary folder of about 20 MB was left";
}

INSTANTIATE_TEST_SUITE_P(signals, web_signal, testing::Values(SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGKILL),
                         [](const testing::TestParamInfo<int>& info) {
                             switch (info.param) {
                             case SIGINT: return std::string("sigint");
                             case SIGTERM: return std::string("sigterm");
                             case SIGHUP: return std::string("sighup");
                             case SIGPIPE: return std::string("sigpipe");
                             default: return std::string("sigkill");
                             }
                         });

TEST_F(web_command, a_progress_line_on_a_terminal_only_and_wiped_at_the_end)
{
    // script(1) gives the program a terminal and hands on what it writes there.
    auto on_terminal = [](const std::string& args) {
        return run_command("cd " + shell_quoted(world->path()) + " && script -qec " +
                           shell_quoted(shell_quoted(TARNMAP_RENDER) + " " + args) + " /dev/null");
    };
    const std::string shown = on_terminal("fixture.tkz --web progress");
    EXPECT_NE(shown.find("100%  rows 800/800  "), std::string::npos) << shown;
    EXPECT_EQ(shown.substr(0, 1), "\r");
    EXPECT_EQ(shown.size() >= 4 ? shown.substr(shown.size() - 4) : shown, "\r\033[K") << shown;
    EXPECT_EQ(on_terminal("fixture.tkz --web progress --quiet"), "");
    // Not a terminal: nothing, as every other test here shows on its standard error.
    std::string err;
    ASSERT_EQ(render("fixture.tkz --web progress", &err), 0);
    EXPECT_EQ(err, "");
}

TEST_F(web_command, a_map_near_the_largest_stays_under_256_mib)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory is not the program's";
#endif
    write_file(world->file("large.tkz"), encode_map(make_map(252, 252, 1, {{0, 10, 10, 2}, {5, 200, 100, 1}})));
    // Its whole picture, 16384 x 8320 at 32 bits, would be 520 MiB.
    const std::string log = world->file("time.txt");
    int status = 0;
    const std::string out = run_command("cd " + shell_quoted(world->path()) + " && /usr/bin/time -f 'peak %M' -o " +
                                            shell_quoted(log) + " " + shell_quoted(TARNMAP_RENDER) +
                                            " large.tkz --web large --quiet 2>&1",
                                        &status);
    ASSERT_EQ(status, 0) << out;
    const std::string err = file_text(log);
    const size_t at = err.rfind("peak ");
    ASSERT_NE(at, std::string::npos) << err;
    const long kib = std::stol(err.substr(at + 5));
    EXPECT_LT(kib, 256 * 1024) << kib << " KiB";
    EXPECT_GT(kib, 16 * 1024) << "too little to be the whole run";
}

TEST_F(web_command, refuses_to_replace_what_it_did_not_write)
{
    fs::create_directories(world->file("mine"));
    std::ofstream(world->file("mine/notes.txt")) << "keep me";
    std::ofstream(world->file("plain-file")) << "keep me too";
    std::string err;
    EXPECT_EQ(render("fixture.tkz --web mine", &err), 1);
    EXPECT_NE(err.find("the folder holds other files"), std::string::npos) << err;
    EXPECT_EQ(file_text(world->file("mine/notes.txt")), "keep me");
    // A user's project that happens to hold a tarnmap.js and a tiles/ is no page.
    fs::create_directories(world->file("project/tiles"));
    fs::create_directories(world->file("project/src"));
    std::ofstream(world->file("project/tarnmap.js")) << "// mine";
    std::ofstream(world->file("project/NOTES.md")) << "keep me";
    EXPECT_EQ(render("fixture.tkz --web project", &err), 1) << "it was replaced: NOTES.md and src/ deleted";
    EXPECT_NE(err.find("the folder holds other files"), std::string::npos) << err;
    EXPECT_EQ(file_text(world->file("project/NOTES.md")), "keep me");
    EXPECT_TRUE(fs::is_directory(world->file("project/src")));
    // A page, and a file the user put beside its files.
    ASSERT_EQ(render("fixture.tkz --web page", &err), 0) << err;
    std::ofstream(world->file("page/NOTES.md")) << "keep me";
    EXPECT_EQ(render("fixture.tkz --web page", &err), 1);
    EXPECT_NE(err.find("the folder holds other files (NOTES.md)"), std::string::npos) << err;
    EXPECT_EQ(file_text(world->file("page/NOTES.md")), "keep me");
    // Only the page's own names, but no marker: not written by --web.
    fs::remove(world->file("page/NOTES.md"));
    fs::remove(world->file("page/.tarnmap-web"));
    EXPECT_EQ(render("fixture.tkz --web page", &err), 1);
    EXPECT_NE(err.find("the folder holds no .tarnmap-web, so --web did not write it"), std::string::npos) << err;
    EXPECT_TRUE(fs::exists(world->file("page/index.html")));
    // A symbolic link to a page is named as what it is.
    ASSERT_EQ(render("fixture.tkz --web linked-page", &err), 0) << err;
    fs::create_directory_symlink("linked-page", world->file("link"));
    EXPECT_EQ(render("fixture.tkz --web link", &err), 1);
    EXPECT_NE(err.find("it is a symbolic link; name the folder it leads to"), std::string::npos)
        << "it said \"not a folder\"\n" << err;
    EXPECT_TRUE(fs::is_symlink(world->file("link")));
    EXPECT_EQ(render("fixture.tkz --web plain-file", &err), 1);
    EXPECT_NE(err.find("it exists and is not a folder"), std::string::npos) << err;
    EXPECT_EQ(file_text(world->file("plain-file")), "keep me too");
    // An empty folder is taken.
    fs::create_directories(world->file("empty"));
    EXPECT_EQ(render("fixture.tkz --web empty", &err), 0) << err;
    EXPECT_TRUE(fs::exists(world->file("empty/index.html")));
}

} // namespace
