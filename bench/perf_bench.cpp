// The viewer's stages on the largest map, each beside the plain memory or file operation
// that bounds it; scripts/bench puts each stage next to its bound in one table.
#include <allegro.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/viewer/screen_image.h"
#include "bench/perf_fixture.h"
#include "gfx/colour.h"
#include "gfx/tile_set.h"
#include "map/cells.h"
#include "map/map_file.h"
#include "export/export_picture.h"
#include "map/geometry.h"
#include "render/render_map.h"
#include "render/tile_sheet.h"
#include "tests/support/image_bitmap.h"
#include "tests/support/test_support.h"
#include "util/parallel.h"
#include "util/safe_output.h"

namespace {

// The fixture lives beside the benchmark so that it is linked once, not per run.
const std::string& fixture()
{
    static const std::string dir = std::filesystem::absolute("perf-fixture").string();
    make_perf_fixture(dir);
    // The tile cache opens "./gfx/gfx00N.tkx".
    if (chdir(dir.c_str()) != 0)
        std::perror("chdir");
    return dir;
}

std::vector<uint8_t> read_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int bytes_per_pixel(int depth)
{
    return (depth + 7) / 8;
}

std::unique_ptr<tile_set>& current_tiles()
{
    static std::unique_ptr<tile_set> tiles;
    return tiles;
}

tile_set& tiles()
{
    return *current_tiles();
}

// Tiles are made at one depth, so a change of depth starts a new tile set.
void use_depth(int depth)
{
    static int current = 0;
    // Making the fixture sets a depth of its own, so it must come first.
    fixture();
    start_allegro_headless(depth);
    if (current != depth || !current_tiles()) {
        tile_set_options o;
        o.format = allegro_format(depth);
        current_tiles() = std::make_unique<tile_set>(o);
        current = depth;
    }
}

const tile* tile_of(int library, int id)
{
    auto t = tiles().get(library, id);
    if (!t) {
        std::fprintf(stderr, "%s\n", t.err().text().c_str());
        std::exit(1);
    }
    return *t;
}

map_data* largest_map()
{
    static map_data* map = nullptr;
    if (!map) {
        auto loaded = load_map(fixture() + "/largest.tkz");
        if (!loaded) {
            std::fprintf(stderr, "%s\n", loaded.err().text().c_str());
            std::exit(1);
        }
        map = new map_data(std::move(*loaded));
    }
    return map;
}

gfx::image render_largest(util::thread_pool& pool)
{
    auto picture = render_whole_map(*largest_map(), tiles(), render_options{}, pool);
    if (!picture) {
        std::fprintf(stderr, "%s\n", picture.err().text().c_str());
        std::exit(1);
    }
    return std::move(*picture);
}

// Area of r clipped to a w x h picture.
int64_t clipped_area(int x, int y, int tw, int th, int w, int h)
{
    const int64_t cw = std::min(x + tw, w) - std::max(x, 0);
    const int64_t ch = std::min(y + th, h) - std::max(y, 0);
    return cw > 0 && ch > 0 ? cw * ch : 0;
}

// Pixels that build_map_image's draw_sprite calls cover (mask pixels included: the
// sprite routine visits them too), counted with the renderer's own placement.
int64_t pixels_drawn(const map_data& map)
{
    using namespace geo;
    const int max_x = map.max_x;
    const int max_y = map.max_y;
    const int w = picture_width(max_x, max_y);
    const int h = picture_height(max_x, max_y);
    std::vector<int32_t> cells((static_cast<size_t>(max_x) + 1) * (static_cast<size_t>(max_y) + 1) * 8, 0);
    for (int l = 0; l < 7; ++l)
        for (const gfx_row& row : map.gfx_layers[l])
            for (const gfx_tile& t : row.tiles)
                if (t.x <= max_x && row.y <= max_y)
                    cells[cell_layer_index(t.x, row.y, l, max_x)] = t.id;
    const tile* fill = tile_of(3, map.fill_tile);
    int64_t total = 0;
    for (int y = 0; y <= max_y; ++y)
        for (int x = 0; x <= max_x; ++x) {
            const int x0 = cell_origin_x(x, y, max_y);
            const int y0 = cell_origin_y(x, y);
            total += clipped_area(x0, y0, fill->width(), fill->height(), w, h);
            for (int l = 0; l < 7; ++l) {
                const int32_t id = cells[cell_layer_index(x, y, l, max_x)];
                if (id == 0)
                    continue;
                const tile* t = tile_of(layer_library(l), id);
                total += clipped_area(layer_tile_x(l, x0, t->width()), layer_tile_y(l, y0, t->height()), t->width(),
                                      t->height(), w, h);
            }
        }
    return total;
}

void parse_map_largest(benchmark::State& state)
{
    const auto bytes = read_bytes(fixture() + "/largest.tkz");
    for (auto _ : state) {
        util::result<map_data> map = parse_map(bytes.data(), bytes.size());
        benchmark::DoNotOptimize(map);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// Bound: one pass that reads every byte of the file into a new buffer.
void parse_map_bound_copy(benchmark::State& state)
{
    const auto bytes = read_bytes(fixture() + "/largest.tkz");
    for (auto _ : state) {
        std::vector<uint8_t> copy(bytes.size());
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void tiles_cold(benchmark::State& state)
{
    use_depth(static_cast<int>(state.range(0)));
    const int depth = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        tile_set_options o;
        o.format = allegro_format(depth);
        auto cold = std::make_unique<tile_set>(o);
        state.ResumeTiming();
        for (int id = 0; id < perf_sheet_tiles; ++id)
            benchmark::DoNotOptimize(cold->get(3, id));
        state.PauseTiming();
        cold.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * perf_sheet_tiles);
}

// The exporter's start on the largest map: every tile the map names loaded into a fresh
// set and the cells resolved to them, all before the first band is drawn. On the
// program's one pool, as the exporter runs it; threads 0: every core.
void prepare_largest_cold(benchmark::State& state)
{
    const int depth = 32;
    use_depth(depth);
    std::unique_ptr<util::thread_pool> pool = util::thread_pool::start(static_cast<int>(state.range(0))).value();
    render_options o;
    tile_set_options cold_options;
    cold_options.format = allegro_format(depth);
    for (auto _ : state) {
        state.PauseTiming();
        auto cold = std::make_unique<tile_set>(cold_options);
        state.ResumeTiming();
        {
            util::result<prepared_map> prepared = prepare_map(*largest_map(), *cold, o, *pool);
            if (!prepared) {
                std::fprintf(stderr, "%s\n", prepared.err().text().c_str());
                std::exit(1);
            }
            state.PauseTiming();
        }
        cold.reset();
        state.ResumeTiming();
    }
    state.counters["threads"] = pool->size();
}

// The whole picture, a fresh bitmap each time as a render makes it; threads 0: every core.
void build_map_image_largest(benchmark::State& state)
{
    const int depth = static_cast<int>(state.range(0));
    util::thread_pool pool(thread_count(static_cast<int>(state.range(1))));
    use_depth(depth);
    const int64_t pixels = pixels_drawn(*largest_map());
    // The first build loads the tiles, as the viewer's first frame does.
    render_largest(pool);
    for (auto _ : state) {
        gfx::image picture = render_largest(pool);
        state.PauseTiming();
        picture = gfx::image();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * pixels);
    state.SetBytesProcessed(state.iterations() * pixels * bytes_per_pixel(depth));
    state.counters["pixels"] = static_cast<double>(pixels);
    state.counters["threads"] = pool.size();
}

// The whole largest map drawn on one thread into a picture made beforehand, so that only
// the drawing is timed: engine 0 copies our span sprites (render_map, one thread), engine
// 1 walks the same cells in the same order and draws each tile with Allegro's
// draw_rle_sprite, the drawing the exporter spent most of its time in before. The two
// pictures are compared once, outside the timing.
void draw_largest_one_thread(benchmark::State& state)
{
    const int depth = static_cast<int>(state.range(0));
    const bool allegro = state.range(1) != 0;
    use_depth(depth);
    const map_data& map = *largest_map();
    const int64_t pixels = pixels_drawn(map);
    const gfx::rect whole = whole_picture(map);
    gfx::image ours = gfx::image::make(whole.w, whole.h, depth).value();
    // No workers: every band drawn on this thread.
    util::thread_pool one(0);
    if (!render_map(map, tiles(), render_options{}, one, whole, ours))
        state.SkipWithError("render_map failed");

    // Allegro's drawing: run-length sprites made once per tile, the picture's order kept.
    using namespace geo;
    const int max_x = map.max_x, max_y = map.max_y;
    std::map<const tile*, RLE_SPRITE*> sprites;
    auto rle = [&](const tile* t) {
        RLE_SPRITE*& s = sprites[t];
        if (!s) {
            BITMAP* b = sprite_bitmap(t->sprite);
            s = get_rle_sprite(b);
            destroy_bitmap(b);
        }
        return s;
    };
    std::vector<const tile*> cells((static_cast<size_t>(max_x) + 1) * (static_cast<size_t>(max_y) + 1) * 8, nullptr);
    for (int l = 0; l < 7; ++l)
        for (const gfx_row& row : map.gfx_layers[static_cast<size_t>(l)])
            for (const gfx_tile& t : row.tiles)
                if (t.x <= max_x && row.y <= max_y)
                    cells[cell_layer_index(t.x, row.y, l, max_x)] = t.id ? tile_of(layer_library(l), t.id) : nullptr;
    const tile* fill = tile_of(3, map.fill_tile);
    RLE_SPRITE* fill_rle = rle(fill);
    for (const tile* t : cells)
        if (t)
            rle(t);
    std::unique_ptr<BITMAP, void (*)(BITMAP*)> theirs(create_bitmap_ex(depth, whole.w, whole.h), destroy_bitmap);
    auto draw_with_allegro = [&] {
        BITMAP* b = theirs.get();
        clear_bitmap(b);
        for (int y = 0; y <= max_y; ++y)
            for (int x = 0; x <= max_x; ++x)
                draw_rle_sprite(b, fill_rle, cell_origin_x(x, y, max_y), cell_origin_y(x, y));
        for (const std::vector<int>& pass : {std::vector<int>{0, 2}, std::vector<int>{1, 3, 4, 5, 6}})
            for_each_cell_in_screen_order(max_x, max_y, [&](int x, int y) {
                for (int l : pass) {
                    const tile* t = cells[cell_layer_index(x, y, l, max_x)];
                    if (!t)
                        continue;
                    draw_rle_sprite(b, sprites[t], layer_tile_x(l, cell_origin_x(x, y, max_y), t->width()),
                                    layer_tile_y(l, cell_origin_y(x, y), t->height()));
                }
            });
    };
    draw_with_allegro();
    const size_t row_bytes = static_cast<size_t>(whole.w) * static_cast<size_t>(gfx::bytes_per_pixel(depth));
    for (int y = 0; y < whole.h; ++y)
        if (std::memcmp(ours.view().row(y), theirs->line[y], row_bytes) != 0) {
            state.SkipWithError("the two drawings differ");
            break;
        }

    for (auto _ : state) {
        if (allegro)
            draw_with_allegro();
        else
            benchmark::DoNotOptimize(render_map(map, tiles(), render_options{}, one, whole, ours));
        benchmark::ClobberMemory();
    }
    for (auto& [t, s] : sprites)
        destroy_rle_sprite(s);
    state.SetItemsProcessed(state.iterations() * pixels);
    state.counters["pixels"] = static_cast<double>(pixels);
}

// Bound: a fresh bitmap of the picture's size filled with memset by the same number of
// threads, each its own rows, so that its pages are first touched across the cores as
// the render's are: the least any render of a new picture can cost. Third argument 0:
// in ordinary pages; 1: made as the render makes it, in huge pages where allowed.
void build_map_image_bound_memset(benchmark::State& state)
{
    const int depth = static_cast<int>(state.range(0));
    const int threads = thread_count(static_cast<int>(state.range(1)));
    use_depth(depth);
    const map_data& map = *largest_map();
    const int w = geo::picture_width(map.max_x, map.max_y), h = geo::picture_height(map.max_x, map.max_y);
    const size_t row_bytes = static_cast<size_t>(w) * bytes_per_pixel(depth);
    int value = 0;
    util::thread_pool pool(threads);
    for (auto _ : state) {
        gfx::image bmp = gfx::image::make(w, h, depth, state.range(2) != 0).value();
        ++value;
        pool.run((h + 63) / 64, [&](int band) {
            for (int y = band * 64; y < std::min(h, band * 64 + 64); ++y)
                std::memset(bmp.view().row(y), value & 0xFF, row_bytes);
        });
        benchmark::ClobberMemory();
        state.PauseTiming();
        bmp = gfx::image();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(row_bytes) * h);
    state.counters["threads"] = threads;
}

void render_tile_sheet_724(benchmark::State& state)
{
    use_depth(static_cast<int>(state.range(0)));
    for (int id = 0; id < perf_sheet_tiles; ++id)
        tile_of(3, id);
    for (auto _ : state) {
        auto sheet = render_tile_sheet(tiles(), perf_sheet_tiles, sheet_columns_for(800), 800);
        state.PauseTiming();
        if (!sheet)
            state.SkipWithError(sheet.err().text().c_str());
        sheet = util::error{};
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * perf_sheet_tiles);
}

// One frame's work as the viewer does it, with a memory bitmap in place of the screen.
void draw_frame_800x600(benchmark::State& state)
{
    const int depth = static_cast<int>(state.range(0));
    start_allegro_headless(depth);
    BITMAP* screen_bmp = create_bitmap_ex(depth, 800, 600);
    BITMAP* back = create_bitmap_ex(depth, 800, 600);
    gfx::image picture = gfx::image::make(16640, 8448, depth).value();
    gfx::image sheet = gfx::image::make(800, 4000, depth).value();
    const gfx::pixel_format f = allegro_format(depth);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.view().put(x, y, gfx::make_colour(f, 10, 200, 30));
    for (int y = 0; y < sheet.height(); ++y)
        for (int x = 0; x < sheet.width(); ++x)
            sheet.view().put(x, y, gfx::make_colour(f, 200, 10, 30));
    const int white = makecol_depth(depth, 255, 255, 255);
    for (auto _ : state) {
        clear_bitmap(back);
        blit_image(picture, back, 7900, 4000, 0, 0, 800, 384);
        blit_image(sheet, back, 0, 100, 0, 384, 800, 384);
        textprintf_ex(back, font, 0, 0, white, 0, "%i/%i FPS", 30, 30);
        blit(back, screen_bmp, 0, 0, 0, 0, 800, 600);
        benchmark::ClobberMemory();
    }
    // clear 800x600, windows 800x384 and 800x216 (clipped), copy 800x600
    const int64_t frame_bytes = int64_t{800} * (600 + 384 + 216 + 600) * bytes_per_pixel(depth);
    state.SetBytesProcessed(state.iterations() * frame_bytes);
    state.SetItemsProcessed(state.iterations());
    destroy_bitmap(back);
    destroy_bitmap(screen_bmp);
}

// Bound: copying the same bytes with memcpy between buffers of a frame's size.
void draw_frame_bound_memcpy(benchmark::State& state)
{
    const int depth = static_cast<int>(state.range(0));
    const size_t frame = size_t{800} * 600 * bytes_per_pixel(depth);
    const size_t window = size_t{800} * 384 * bytes_per_pixel(depth);
    std::vector<char> a(frame * 2), b(frame * 2);
    for (auto _ : state) {
        std::memset(b.data(), 0, frame);
        std::memcpy(b.data(), a.data() + frame, window);
        std::memcpy(b.data() + window, a.data(), frame - window);
        std::memcpy(b.data() + frame, b.data(), frame);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (frame * 2 + frame)));
    state.SetItemsProcessed(state.iterations());
}

// The pool of every core the save benchmarks run on, started once as the viewer starts its own.
util::thread_pool& every_core()
{
    static util::thread_pool pool(util::available_cores());
    return pool;
}

// The picture saved by F9, built once per depth.
gfx::image_view saved_picture(int depth)
{
    static gfx::image picture;
    static int picture_depth = 0;
    if (picture_depth != depth) {
        picture = gfx::image();
        use_depth(depth);
        picture = render_largest(every_core());
        picture_depth = depth;
    }
    return picture;
}

// Bytes of a row of the 24-bit BMP file of picture (8-bit pictures are not saved here).
size_t bmp_stride(gfx::image_view picture)
{
    return (static_cast<size_t>(picture.width()) * 3 + 3) & ~size_t{3};
}

int64_t bmp_file_size(gfx::image_view picture)
{
    return 54 + static_cast<int64_t>(bmp_stride(picture)) * picture.height();
}

void remove_file(const std::string& path)
{
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// The options F9 saves with: a BMP in the tile set's format, on the pool of every core.
export_options saved_options()
{
    export_options options;
    options.format = picture_format::bmp;
    options.pixels = tiles().options().format;
    return options;
}

// The exporter alone, into a stream on a file of the map's folder.
void save_export_bmp_largest(benchmark::State& state)
{
    const gfx::image_view picture = saved_picture(static_cast<int>(state.range(0)));
    const export_options options = saved_options();
    const std::string path = fixture() + "/largest.tkz.bmp";
    for (auto _ : state) {
        FILE* out = std::fopen(path.c_str(), "wb");
        const util::result<void> written = export_image(picture, options, every_core(), out);
        if (std::fclose(out) != 0 || !written)
            state.SkipWithError("export_image failed");
        state.PauseTiming();
        remove_file(path);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * bmp_file_size(picture));
}

// The exporter's own work: converting rows, with the file system's share taken away.
void save_export_bmp_dev_null(benchmark::State& state)
{
    const gfx::image_view picture = saved_picture(static_cast<int>(state.range(0)));
    const export_options options = saved_options();
    FILE* out = std::fopen("/dev/null", "wb");
    for (auto _ : state)
        if (!export_image(picture, options, every_core(), out))
            state.SkipWithError("export_image failed");
    std::fclose(out);
    state.SetBytesProcessed(state.iterations() * bmp_file_size(picture));
}

// The save as F9 makes it: the exporter into a temporary beside the target, put on the
// disk and renamed over it.
void save_output_file_largest(benchmark::State& state)
{
    const gfx::image_view picture = saved_picture(static_cast<int>(state.range(0)));
    const export_options options = saved_options();
    const std::string path = fixture() + "/largest.tkz.bmp";
    for (auto _ : state) {
        auto out = util::output_file::open(path);
        if (!out) {
            state.SkipWithError(out.err().text().c_str());
            break;
        }
        util::result<void> done = export_image(picture, options, every_core(), (*out)->stream());
        if (done)
            done = (*out)->commit();
        if (!done)
            state.SkipWithError(done.err().text().c_str());
        state.PauseTiming();
        out->reset();
        remove_file(path);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * bmp_file_size(picture));
}

// The same number of bytes as the BMP file written to the map's folder, one fwrite per
// BMP row; durable: then fsync, as the save does before its rename.
void plain_write(benchmark::State& state, bool durable)
{
    const gfx::image_view picture = saved_picture(static_cast<int>(state.range(0)));
    const size_t stride = bmp_stride(picture);
    std::vector<char> row(stride, 'x');
    const std::string path = fixture() + "/plain.bin";
    for (auto _ : state) {
        FILE* out = std::fopen(path.c_str(), "wb");
        std::fwrite(row.data(), 1, 54, out);
        for (int y = 0; y < picture.height(); ++y)
            std::fwrite(row.data(), 1, stride, out);
        const bool synced = !durable || (std::fflush(out) == 0 && fsync(fileno(out)) == 0);
        if (std::fclose(out) != 0 || !synced)
            state.SkipWithError("write failed");
        state.PauseTiming();
        remove_file(path);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * bmp_file_size(picture));
}

// Bound with the save's durability.
void save_bound_plain_write_fsync(benchmark::State& state)
{
    plain_write(state, true);
}

// What the save replaced: Allegro's own writer, which goes through the stream a byte at a time.
void save_bmp_largest(benchmark::State& state)
{
    const gfx::image_view image = saved_picture(static_cast<int>(state.range(0)));
    std::unique_ptr<BITMAP, void (*)(BITMAP*)> bitmap(to_bitmap(image), destroy_bitmap);
    BITMAP* picture = bitmap.get();
    const std::string path = fixture() + "/allegro.bmp";
    for (auto _ : state) {
        if (save_bmp(path.c_str(), picture, nullptr) != 0)
            state.SkipWithError("save_bmp failed");
        state.PauseTiming();
        remove_file(path);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * bmp_file_size(image));
}

// Bound: the plain write alone.
void save_bound_plain_write(benchmark::State& state)
{
    plain_write(state, false);
}

} // namespace

// The largest map drawn and written as a 24-bit BMP to /dev/null, its tiles already
// loaded, on a pool of N threads: the exporter's own work, start to finish of the rows.
void export_largest_dev_null(benchmark::State& state)
{
    const int threads = static_cast<int>(state.range(0));
    use_depth(32);
    util::thread_pool pool(threads);
    render_options render;
    export_options options = saved_options();
    const map_data& map = *largest_map();
    const gfx::rect r = whole_picture(map);
    FILE* out = std::fopen("/dev/null", "wb");
    for (auto _ : state)
        if (!export_map(map, tiles(), render, r, options, pool, out))
            state.SkipWithError("export_map failed");
    std::fclose(out);
    const int64_t stride = (static_cast<int64_t>(r.w) * 3 + 3) & ~int64_t{3};
    state.SetBytesProcessed(state.iterations() * (54 + stride * r.h));
    state.counters["threads"] = pool.size();
}

// The exporter's drawing alone: the largest map drawn on N threads in the BMP rows' layout
// into a picture already touched, resolved beforehand; what the export's drawing costs
// without its pages first touched or its rows written.
void draw_largest_bmp_rows(benchmark::State& state)
{
    use_depth(32);
    util::thread_pool pool(static_cast<int>(state.range(0)));
    render_options render;
    render.layout = drawn_layout::bmp;
    const map_data& map = *largest_map();
    const gfx::rect r = whole_picture(map);
    util::result<prepared_map> prepared = prepare_map(map, tiles(), render, pool);
    gfx::image picture = gfx::image::make(r.w, r.h, drawn_depth(render.layout, 32)).value();
    if (!prepared || !render_prepared(*prepared, render, pool, r, picture))
        state.SkipWithError("render_prepared failed");
    for (auto _ : state) {
        benchmark::DoNotOptimize(render_prepared(*prepared, render, pool, r, picture));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(r.w) * 3 * r.h);
    state.counters["threads"] = pool.size();
}

// Bound: the picture's bytes written once on N threads, in memory already touched: the
// whole 32-bit picture set with memset, then copied once into padded BMP rows, each
// thread its own bands of 64 rows. No exporter that draws every pixel and writes BMP
// rows can do less.
void export_bound_write_once(benchmark::State& state)
{
    const int threads = static_cast<int>(state.range(0));
    const map_data& map = *largest_map();
    const int w = geo::picture_width(map.max_x, map.max_y), h = geo::picture_height(map.max_x, map.max_y);
    const size_t picture_row = static_cast<size_t>(w) * 4, bmp_row = (static_cast<size_t>(w) * 3 + 3) & ~size_t{3};
    constexpr int rows = 64;
    std::vector<uint8_t> picture(picture_row * static_cast<size_t>(h)), bmp(bmp_row * static_cast<size_t>(h));
    util::thread_pool pool(threads);
    const int bands = (h + rows - 1) / rows;
    int value = 0;
    auto write = [&](int band) {
        for (int y = band * rows; y < std::min(h, band * rows + rows); ++y) {
            uint8_t* from = picture.data() + picture_row * static_cast<size_t>(y);
            std::memset(from, value & 0xFF, picture_row);
            std::memcpy(bmp.data() + bmp_row * static_cast<size_t>(y), from, bmp_row);
        }
    };
    pool.run(bands, write); // warm: every page touched before the timing
    for (auto _ : state) {
        ++value;
        pool.run(bands, write);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bmp_row) * h);
    state.counters["threads"] = pool.size();
}

BENCHMARK(parse_map_largest)->Unit(benchmark::kMillisecond);
BENCHMARK(parse_map_bound_copy)->Unit(benchmark::kMillisecond);
BENCHMARK(tiles_cold)->Arg(32)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(prepare_largest_cold)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(build_map_image_largest)->ArgsProduct({{16, 32}, {1, 0}})->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(draw_largest_one_thread)->ArgsProduct({{16, 32}, {0, 1}})->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(render_tile_sheet_724)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(build_map_image_bound_memset)->ArgsProduct({{16, 32}, {1, 0}, {0, 1}})->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(draw_frame_800x600)->Arg(16)->Arg(32)->Unit(benchmark::kMicrosecond);
BENCHMARK(draw_frame_bound_memcpy)->Arg(16)->Arg(32)->Unit(benchmark::kMicrosecond);
BENCHMARK(save_output_file_largest)->Arg(32)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(save_export_bmp_dev_null)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(save_export_bmp_largest)->Arg(32)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(save_bmp_largest)->Arg(32)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(save_bound_plain_write_fsync)->Arg(32)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(export_largest_dev_null)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(7)->UseRealTime();
BENCHMARK(draw_largest_bmp_rows)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(7)->UseRealTime();
BENCHMARK(export_bound_write_once)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(7)->UseRealTime();
BENCHMARK(save_bound_plain_write)->Arg(32)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

BENCHMARK_MAIN();
