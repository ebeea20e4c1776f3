// The Tiled export never loses the older map and tilesets: a failed write (here the file
// size limit, as a full disk does) or Ctrl+C at any moment leaves either the older pair
// whole or the new one, and nothing else beside them.
#include <gtest/gtest.h>

#include <allegro.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "map/map_file.h"
#include "tmx/tmx_export.h"
#include "tests/support/image_bitmap.h"
#include "tests/support/test_support.h"
#include "tests/support/tkx_fixture.h"

namespace fs = std::filesystem;

namespace {

// Tall tiles, so that the export of a full map takes a while and most tiles become objects.
class tall_tiles {
public:
    tall_tiles()
    {
        start_allegro_headless(32);
        for (int id = 0; id < 4; ++id) {
            BITMAP* b = create_bitmap(64, id == 0 ? 32 : 160);
            clear_to_color(b, makecol(40 * id, 200, 90));
            putpixel(b, 0, 0, bitmap_mask_color(b));
            sprites_.emplace_back(to_image(b));
            destroy_bitmap(b);
        }
    }
    // Every library holds the tiles 0 to count - 1, the four pictures over and over.
    tmx_tile_source source(int count = 4)
    {
        return {allegro_format(32),
                [this](int, int id) -> util::result<const gfx::sprite*> {
                    return &sprites_.at(static_cast<size_t>(id % 4));
                },
                [count](int) -> util::result<std::vector<int>> {
                    std::vector<int> ids(static_cast<size_t>(count));
                    for (int id = 0; id < count; ++id)
                        ids[static_cast<size_t>(id)] = id;
                    return ids;
                }};
    }

private:
    std::vector<gfx::sprite> sprites_;
};

map_data full_map(int side)
{
    map_data m;
    m.max_x = m.max_y = static_cast<uint8_t>(side - 1);
    m.fill_tile = 1;
    for (int l = 0; l < 7; ++l)
        for (int y = 0; y < std::min(side, 252); ++y) {
            gfx_row row{static_cast<uint8_t>(y), {}};
            for (int x = 0; x < std::min(side, 252); ++x)
                row.tiles.push_back({static_cast<uint8_t>(x), static_cast<uint16_t>(1 + (x + y + l) % 3)});
            m.gfx_layers[static_cast<size_t>(l)].push_back(std::move(row));
        }
    return m;
}

// Every file below dir, with its bytes, to compare a pair before and after.
std::map<std::string, std::string> snapshot(const std::string& dir)
{
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            files[fs::relative(e.path(), dir).string()] = file_text(e.path().string());
    return files;
}

// The older pair: a map file and its tileset folder written by an earlier export.
void older_pair(const std::string& dir, tall_tiles& tiles)
{
    util::result<void> r = export_tmx(full_map(3), dir + "/world.tmx", tiles.source(), {});
    ASSERT_TRUE(r) << r.err().text();
}

// The export's message, or "succeeded", from a child under a file size limit of bytes.
std::string export_under_limit(const map_data& map, const std::string& tmx_path, const tmx_tile_source& source,
                               const tmx_export_options& options, rlim_t bytes)
{
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return "no pipe";
    pid_t child = fork();
    if (child < 0)
        return "no child";
    if (child == 0) {
        rlimit limit{bytes, bytes};
        setrlimit(RLIMIT_FSIZE, &limit);
        util::result<void> r = export_tmx(map, tmx_path, source, options);
        std::string text = r ? std::string("succeeded") : r.err().text();
        (void)!write(pipe_fds[1], text.data(), text.size());
        _exit(0);
    }
    close(pipe_fds[1]);
    std::string message;
    char buffer[512];
    for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        message.append(buffer, static_cast<size_t>(n));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return message;
}

TEST(tmx_export_safety, AFailedWriteKeepsTheOlderPairAndNamesTheReason)
{
    temp_dir dir;
    tall_tiles tiles;
    older_pair(dir.path(), tiles);
    const auto before = snapshot(dir.path());

    // Under a 64 KB file size limit: the map file is larger, its tiles are not.
    const std::string message = export_under_limit(full_map(60), dir.path() + "/world.tmx", tiles.source(), {},
                                                   64 * 1024);
    EXPECT_EQ(message, "Can't save " + dir.path() + "/world.tmx: File too large")
        << "a full disk left a 4,096-byte fragment in place of the older file, with no reason given";
    EXPECT_EQ(snapshot(dir.path()), before);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"world.tmx", "world-tiles"}));
}

TEST(tmx_export_safety, AFailedTilesetWriteKeepsTheOlderPairAndNamesTheFile)
{
    temp_dir dir;
    tall_tiles tiles;
    older_pair(dir.path(), tiles);
    const auto before = snapshot(dir.path());

    // Every one of 100 tiles: the first tileset file (about 8 KB) is larger than a 4 KB
    // limit, each tile's picture (a few hundred bytes) is not.
    tmx_export_options all;
    all.all_tiles = true;
    const std::string message = export_under_limit(full_map(3), dir.path() + "/world.tmx", tiles.source(100), all,
                                                   4 * 1024);
    const std::string said = "Can't save " + dir.path() + "/.world-tiles.tarnmap-tmp-";
    const std::string why = "/gfx003.tsx: File too large";
    EXPECT_EQ(message.substr(0, said.size()), said) << message;
    EXPECT_TRUE(message.size() > why.size() && message.substr(message.size() - why.size()) == why) << message;
    EXPECT_EQ(snapshot(dir.path()), before);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"world.tmx", "world-tiles"}));
}

TEST(tmx_export_safety, CtrlCLeavesTheOlderPairOrTheNewOneAndNothingElse)
{
    temp_dir dir;
    tall_tiles tiles;
    older_pair(dir.path(), tiles);
    const auto before = snapshot(dir.path());

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        util::result<void> r = export_tmx(full_map(255), dir.path() + "/world.tmx", tiles.source(), {});
        _exit(r ? 0 : 1);
    }
    // Interrupted once its temporary tileset folder is there, in the middle of the work.
    bool started = false;
    for (int i = 0; i < 6000 && !started; ++i) {
        for (const auto& e : fs::directory_iterator(dir.path()))
            started = started || e.path().filename().string().rfind(".world-tiles.tarnmap-tmp-", 0) == 0;
        if (!started)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(started);
    kill(child, SIGINT);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    const auto after = snapshot(dir.path());
    RecordProperty("exit_status", WEXITSTATUS(status));
    if (WEXITSTATUS(status) == 130) {
        EXPECT_EQ(after, before) << "Ctrl+C left part of a 75 MB file with the older file gone";
    } else {
        // Done before the signal came: then the new pair is whole.
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_NE(after, before);
    }
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"world.tmx", "world-tiles"}));
}

TEST(tmx_export_safety, TemporariesOfADeadExportAreSweptByTheNext)
{
    temp_dir dir;
    tall_tiles tiles;
    // What a killed export leaves: a pid that no longer runs.
    pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    waitpid(gone, nullptr, 0);
    const std::string stale = dir.path() + "/.world-tiles.tarnmap-tmp-" + std::to_string(gone) + ".0";
    fs::create_directories(stale + "/gfx003");
    write_file(stale + "/gfx003/1.png", {1, 2, 3});
    older_pair(dir.path(), tiles);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"world.tmx", "world-tiles"}));
}

} // namespace

namespace {

// The map file as the export's input: neither the map file written nor the tileset folder
// may be it or hold it, by any name or link; the map and the older pair are kept.
TEST(tmx_export_safety, AnOutputThatIsOrHoldsTheMapIsRefused)
{
    temp_dir dir;
    tall_tiles tiles;
    older_pair(dir.path(), tiles);
    fs::create_directories(dir.file("maps-tiles/sub"));
    std::ofstream(dir.file("maps-tiles/sub/world.tkz")) << "the map";
    std::ofstream(dir.file("map.tkz")) << "the map";
    fs::create_symlink("map.tkz", dir.file("linked.tmx"));
    // Named through a link beside the pair, the map itself lies in the tileset folder.
    std::ofstream(dir.file("world-tiles/real.tkz")) << "the map";
    fs::create_symlink("world-tiles/real.tkz", dir.file("linked.tkz"));
    const auto before = snapshot(dir.path());
    struct clash {
        std::string map, tmx, message;
    };
    const clash cases[] = {
        {dir.file("map.tkz"), dir.file("linked.tmx"),
         "Can't save " + dir.file("linked.tmx") + ": it is the map map.tkz, which this run reads"},
        {dir.file("maps-tiles/sub/world.tkz"), dir.file("maps.tmx"),
         "Can't save " + dir.file("maps-tiles") + ": it holds the map map.tkz, which this run reads"},
        {dir.file("linked.tkz"), dir.file("world.tmx"),
         "Can't save " + dir.file("world-tiles") + ": it holds the map map.tkz, which this run reads"},
    };
    for (const clash& c : cases) {
        SCOPED_TRACE(c.tmx);
        tmx_export_options options;
        options.inputs = {{c.map, "the map map.tkz"}};
        util::result<void> r = export_tmx(full_map(3), c.tmx, tiles.source(), options);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.err().text(), c.message);
        EXPECT_EQ(snapshot(dir.path()), before);
    }
}

} // namespace
