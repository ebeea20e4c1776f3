// gfx/: pictures, colours and sprites; graphics libraries read as PE files, their DIB bitmaps, and the tile set.
// The tiles of the graphics libraries, each read, decoded, keyed and made drawable once,
// owned here and lent to whoever draws.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "gfx/colour.h"
#include "gfx/image.h"
#include "gfx/sprite.h"
#include "util/result.h"
#include "util/shared_mutex.h"

struct pe_module;

namespace util {
class thread_pool;
}

struct tile_set_options {
    // Folders holding gfx/, searched in order for each library; messages name the first.
    std::vector<std::string> folders{"."};
    // Depth and colour layout of every tile (and the palette at 8 bits).
    gfx::pixel_format format;
    bool key = true;               // false: black stays black (an 8-bit picture masks index 0 itself)
    uint64_t memory_budget = uint64_t{2} << 30;   // bytes of tile pictures before "Out of tile memory"
    // Bytes the library files, each held whole, may take together; refused before one is read.
    uint64_t library_budget = UINT64_MAX;
    std::string library_budget_name = "--tile-memory-mb"; // what sets it, for messages
};

// One tile as drawn: its opaque pixels at the set's depth.
struct tile {
    gfx::sprite sprite;
    int width() const { return sprite.width(); }
    int height() const { return sprite.height(); }
};

// Side of the blank tile 0 of every library.
inline constexpr int blank_tile_w = 64;
inline constexpr int blank_tile_h = 32;

// The resource id of a tile: id + 100, cut to 16 bits.
uint16_t tile_resource_id(int32_t id);

// The tile a library's bitmap makes, decoded, keyed and at the depth of options.format as
// the set makes it, counted against no budget; library and id name it in messages.
util::result<std::unique_ptr<tile>> decode_tile(const tile_set_options& options, std::span<const uint8_t> data,
                                                int32_t library, int32_t id);

// A tile as a map names it: its library and its id there.
struct tile_key {
    int32_t library = 0;
    int32_t id = 0;
};

// Why tile_set::get refused a tile, as the code of its error, for the callers that tell
// the library's own end of its tiles from a fault.
enum class tile_refusal { none, no_such_tile };

inline tile_refusal tile_refusal_of(const util::error& e)
{
    return e.code.as<tile_refusal>();
}

class tile_set {
public:
    explicit tile_set(tile_set_options options);
    ~tile_set();
    tile_set(const tile_set&) = delete;
    tile_set& operator=(const tile_set&) = delete;

    // Tile `id` of library `library`, loaded at its first request and kept as long as the
    // set; the same pointer for every later request. Safe to call from several threads.
    // When the library holds no resource for the tile, the error's code is
    // tile_refusal::no_such_tile.
    util::result<const tile*> get(int32_t library, int32_t id);

    // The tiles of `wanted`, as get would give them asked for one after another in that
    // order: the same pointers, the budget spent in that order and the failure of the first
    // that cannot be had. The pictures not yet held are decoded on the pool meanwhile.
    // poll as util::thread_pool::run's; its false gives "Cancelled".
    util::result<std::vector<const tile*>> get_all(std::span<const tile_key> wanted, util::thread_pool& pool,
                                                   const std::function<bool()>& poll = {});

    const tile_set_options& options() const { return options_; }
    // Bytes of tile pictures held, counted against the budget.
    uint64_t memory_used() const;

private:
    struct library_entry {
        std::shared_ptr<pe_module> module;
        std::string path;
        uint64_t bytes = 0; // the file's size, set aside from the budget
    };
    // A batch of get_all: the pictures it decodes off the lock, each a decoded.
    struct decoded;
    struct batch;
    util::result<library_entry> find_library(int32_t n) const;
    util::result<library_entry*> open_library(int32_t n);
    util::result<const tile*> load(int32_t library, int32_t id);
    util::result<tile*> make_tile(gfx::image picture, int32_t library, int32_t id, const std::string& library_path);
    tile* keep(std::unique_ptr<tile> made);
    void open_libraries(std::span<const tile_key> wanted, util::thread_pool& pool);
    batch plan(std::span<const tile_key> wanted) const;
    bool decode_all(batch& b, uint64_t used_then, util::thread_pool& pool, const std::function<bool()>& poll) const;
    util::result<const tile*> admit(decoded& d);

    tile_set_options options_;
    mutable util::shared_mutex mutex_;
    std::map<int32_t, library_entry> libraries_;
    std::map<std::pair<int32_t, int32_t>, const tile*> by_id_;
    // Ids whose resources share their bytes share one picture, so a library that points
    // many ids at one large picture costs that picture once.
    std::map<std::pair<int32_t, const uint8_t*>, const tile*> by_data_;
    std::vector<std::unique_ptr<tile>> owned_;
    uint64_t used_ = 0;
    mutable std::atomic<uint64_t> library_bytes_{0}; // of the libraries held or being read
};
