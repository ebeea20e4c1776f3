#include "export/pyramid.h"

#include "codec/png_file.h"
#include "render/reduce.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "util/ordered_writer.h"
#include "util/platform.h"

namespace pyramid {

int top_zoom(int width, int height)
{
    int zoom = 0;
    // Halving with rounding up never goes below one pixel, so this ends.
    for (int w = width, h = height; w > tile_size || h > tile_size; w = (w + 1) / 2, h = (h + 1) / 2)
        ++zoom;
    return zoom;
}

level_size size_at(int width, int height, int zoom)
{
    level_size s;
    s.width = width;
    s.height = height;
    for (int k = top_zoom(width, height); k > zoom; --k) {
        s.width = (s.width + 1) / 2;
        s.height = (s.height + 1) / 2;
    }
    s.columns = (s.width + tile_size - 1) / tile_size;
    s.rows = (s.height + tile_size - 1) / tile_size;
    return s;
}

} // namespace pyramid

namespace {

using pyramid::tile_size;

// Rows of one level waiting to be cut: always a whole band of tile_size rows except at
// the bottom of the picture. Shared by the encoding jobs that read it.
struct band {
    int zoom = 0;
    int row = 0;   // tile row
    int width = 0; // pixels
    int rows = 0;  // pixel rows held
    std::vector<uint8_t> rgb;
};

// The tile's bytes put at path whole; the error is the message the page export shows.
util::result<void> write_tile_file(const std::string& path, const std::vector<uint8_t>& bytes)
{
    if (auto written = util::platform::write_whole_file(path, bytes.data(), bytes.size()); !written)
        return util::error{"Can't write " + path + ": " + written.err().what, ""};
    return {};
}

std::string tile_path(const std::string& dir, int zoom, int column, int row)
{
    return dir + "/" + std::to_string(zoom) + "/" + std::to_string(column) + "/" + std::to_string(row) + ".png";
}

// Each tile of a finished band is encoded on the pool and written by the ordered writer,
// in the order the tiles were handed over. The caller waits while too many tiles are in
// flight, which bounds the bands alive at once.
class tile_writer {
public:
    tile_writer(std::string dir, util::thread_pool& pool, int compression)
        : dir_(std::move(dir)), pool_(pool), compression_(compression),
          // Enough tiles in flight to keep every worker busy, few enough that the bands
          // they hold stay a handful whatever the thread count.
          writer_(static_cast<std::size_t>(std::clamp(4 * pool.size() + 8, 16, 128)))
    {
    }

    // False once a tile failed (or could not be handed over); failure() says why.
    bool add(const std::shared_ptr<band>& b)
    {
        for (int column = 0; column * tile_size < b->width; ++column) {
            util::result<std::uint64_t> index = writer_.reserve();
            if (!index) {
                failure_ = index.err();
                return false;
            }
            pool_.post([this, b, column, i = *index] {
                util::ordered_writer::step made;
                try {
                    made = encode(*b, column);
                } catch (const std::bad_alloc&) {
                    made = [] { return util::result<void>(util::out_of_memory("Can't make tiles")); };
                }
                writer_.put(i, std::move(made));
            });
        }
        return true;
    }

    // Waits for every tile; the first failure.
    util::result<void> finish()
    {
        if (failure_)
            return *failure_;
        return writer_.finish();
    }

    pyramid_stats counts() const
    {
        pyramid_stats s;
        s.tiles_written = written_;
        s.tiles_skipped = skipped_;
        s.bytes_written = bytes_;
        return s;
    }

private:
    // The tile padded with black and encoded, on a worker; what the writer then does with it.
    util::ordered_writer::step encode(const band& b, int column)
    {
        thread_local std::vector<uint8_t> tile;
        const int x0 = column * tile_size;
        const int w = std::min(tile_size, b.width - x0);
        bool black = true;
        try {
            tile.assign(static_cast<size_t>(tile_size) * tile_size * 3, 0);
            const size_t row_bytes = static_cast<size_t>(w) * 3;
            for (int y = 0; y < b.rows; ++y) {
                const uint8_t* from = b.rgb.data() + (static_cast<size_t>(y) * b.width + x0) * 3;
                uint8_t* to = tile.data() + static_cast<size_t>(y) * tile_size * 3;
                std::memcpy(to, from, row_bytes);
                if (black)
                    black = std::all_of(from, from + row_bytes, [](uint8_t v) { return v == 0; });
            }
        } catch (const std::bad_alloc&) {
            return [] { return util::result<void>(util::out_of_memory("Can't make tiles")); };
        }
        if (black)
            return [this] {
                ++skipped_;
                return util::result<void>();
            };
        std::string path = tile_path(dir_, b.zoom, column, b.row);
        auto png = std::make_shared<util::result<std::vector<uint8_t>>>(
            encode_png(tile.data(), tile_size, tile_size, 3, compression_, true));
        return [this, path = std::move(path), png]() -> util::result<void> {
            if (!*png) {
                const util::error& e = png->err();
                return util::error{"Can't write " + path + ": " + (e.why.empty() ? e.what : e.why), "", e.kind};
            }
            if (util::result<void> put = write_tile_file(path, **png); !put)
                return put;
            ++written_;
            bytes_ += (*png)->size();
            return {};
        };
    }

    std::string dir_;
    util::thread_pool& pool_;
    int compression_;
    std::optional<util::error> failure_;
    // Counted on the writer's thread, read once it is finished.
    uint64_t written_ = 0, skipped_ = 0, bytes_ = 0;
    util::ordered_writer writer_; // last: it waits for the tiles in flight before the rest goes
};

util::result<void> make_folder(const std::string& path)
{
    const util::result<void> made = util::platform::make_folder(path);
    if (!made && util::platform::errc_of(made.err()) != std::errc::file_exists)
        return util::error{"Can't create " + path, made.err().what};
    return {};
}

// The rows of one level still being gathered into a band, from the halves of the bands
// of the level above.
struct level_state {
    pyramid::level_size size;
    std::shared_ptr<band> open;
    int next_row = 0; // first pixel row of the open band within the level
};

} // namespace

namespace {

// The levels' sizes, each with its folders made: one per zoom, one per column in it.
util::result<std::vector<level_state>> make_levels(const std::string& dir, int width, int height, int top)
{
    std::vector<level_state> levels(static_cast<size_t>(top) + 1);
    for (int z = 0; z <= top; ++z) {
        levels[static_cast<size_t>(z)].size = pyramid::size_at(width, height, z);
        const std::string zoom_dir = dir + "/" + std::to_string(z);
        TRY(make_folder(zoom_dir));
        for (int c = 0; c < levels[static_cast<size_t>(z)].size.columns; ++c)
            TRY(make_folder(zoom_dir + "/" + std::to_string(c)));
    }
    return levels;
}

// The level's next band, empty, with room for the rows the level has left.
void open_band(level_state& l, int zoom)
{
    auto b = std::make_shared<band>();
    b->zoom = zoom;
    b->row = l.next_row / tile_size;
    b->width = l.size.width;
    b->rows = 0;
    const int rows = std::min(tile_size, l.size.height - l.next_row);
    b->rgb.resize(static_cast<size_t>(l.size.width) * 3 * static_cast<size_t>(rows));
    l.open = b;
}

// A finished band of one level: its tiles go to the writer, its half to the level
// below, band by band down to zoom 0. The 1:1 level's bands come from the main loop.
// Once the writer has refused a band, it is handed no more.
void band_done(std::vector<level_state>& levels, int zoom, int top, tile_writer& writer, bool& handed_over)
{
    for (int z = zoom; z >= 0; --z) {
        level_state& l = levels[static_cast<size_t>(z)];
        std::shared_ptr<band> b = std::move(l.open);
        l.next_row += b->rows;
        handed_over = handed_over && writer.add(b);
        if (z < top && l.next_row < l.size.height)
            open_band(l, z);
        if (z == 0)
            return;
        level_state& below = levels[static_cast<size_t>(z) - 1];
        const int half_rows = (b->rows + 1) / 2;
        uint8_t* to = below.open->rgb.data() + static_cast<size_t>(below.size.width) * 3 * below.open->rows;
        box_reducer(b->width, 2).reduce(b->rgb.data(), b->rows, to);
        below.open->rows += half_rows;
        const bool full = below.open->rows == tile_size || below.next_row + below.open->rows == below.size.height;
        if (!full)
            return;
    }
}

// Up to `group` bands of the 1:1 level from pixel row y, filled by the source: on the
// pool when there are several, each call told which of the group it fills.
util::result<std::vector<std::shared_ptr<band>>> fill_bands(level_state& top_level, int top, int y, int group,
                                                            int height, const row_source& source,
                                                            util::thread_pool& pool)
{
    std::vector<std::shared_ptr<band>> made;
    for (int i = 0; i < group && y + i * tile_size < height; ++i) {
        open_band(top_level, top);
        top_level.next_row += tile_size;
        made.push_back(std::move(top_level.open));
    }
    top_level.next_row = y;
    std::vector<util::result<void>> filled(made.size());
    auto fill = [&](size_t i) {
        const int from = y + static_cast<int>(i) * tile_size;
        made[i]->rows = std::min(tile_size, height - from);
        filled[i] = source(from, made[i]->rows, made[i]->rgb.data(), static_cast<int>(i));
    };
    if (made.size() == 1)
        fill(0);
    else
        pool.run(static_cast<int>(made.size()), [&](int i) { fill(static_cast<size_t>(i)); });
    for (util::result<void>& f : filled)
        TRY(f);
    return made;
}

util::result<pyramid_stats> write_levels(const std::string& dir, int width, int height, const row_source& source,
                                         const pyramid_options& options, util::thread_pool& pool)
{
    if (width <= 0 || height <= 0)
        return util::error{"Can't make tiles of an empty picture", ""};
    const int top = pyramid::top_zoom(width, height);
    std::vector<level_state> levels = TRY(make_levels(dir, width, height, top));

    tile_writer writer(dir, pool, options.compression);
    bool handed_over = true;
    for (int z = 0; z < top; ++z)
        open_band(levels[static_cast<size_t>(z)], z);

    const int group = std::max(1, options.bands_at_once);
    level_state& top_level = levels[static_cast<size_t>(top)];
    for (int y = 0; y < height; y += group * tile_size) {
        if (!handed_over)
            break;
        for (auto& b : TRY(fill_bands(top_level, top, y, group, height, source, pool))) {
            top_level.open = std::move(b);
            band_done(levels, top, top, writer, handed_over);
        }
        if (options.progress && !options.progress(static_cast<double>(top_level.next_row) / height))
            return util::cancelled_error();
    }
    TRY(writer.finish());
    pyramid_stats stats = writer.counts();
    stats.top_zoom = top;
    return stats;
}

} // namespace

util::result<pyramid_stats> write_pyramid(const std::string& dir, int width, int height, const row_source& source,
                                          const pyramid_options& options, util::thread_pool& pool)
{
    // Memory runs out on any thread; the pool and the writer hand the exception back here.
    try {
        return write_levels(dir, width, height, source, options, pool);
    } catch (const std::bad_alloc&) {
        return util::out_of_memory("Can't make tiles");
    }
}
