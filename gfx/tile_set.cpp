#include "gfx/tile_set.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>

#include "gfx/dib.h"
#include "gfx/key_tile.h"
#include "gfx/library_path.h"
#include "gfx/pe.h"
#include "util/parallel.h"
#include "util/path_text.h"
#include "util/text.h"

uint16_t tile_resource_id(int32_t id)
{
    // Unsigned, so that ids near the top of the range wrap instead of overflowing.
    return static_cast<uint16_t>(static_cast<uint32_t>(id) + 100u);
}

namespace {

uint64_t picture_bytes(const tile_set_options& o, int w, int h)
{
    return static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * static_cast<uint64_t>(gfx::bytes_per_pixel(o.format.depth));
}

util::error over_budget(const tile_set_options& o, int w, int h, int32_t library, int32_t id,
                        const std::string& library_path)
{
    return util::error{util::format_text("Out of tile memory: tile %i/%i of %s", library, id, library_path.c_str()),
                       util::format_text("its %ix%i picture would take the tiles past %llu MiB (the tile_memory_mb setting)",
                                   w, h, static_cast<unsigned long long>(o.memory_budget >> 20))};
}

// A library's bitmap decoded and keyed: the picture a tile is made from.
util::result<gfx::image> decode_picture(const tile_set_options& o, std::span<const uint8_t> data, int32_t library,
                                        int32_t id)
{
    util::result<gfx::image> decoded = decode_dib(data.data(), data.size(), o.format.layout);
    if (!decoded)
        return util::error{util::format_text("Failed to convert HBITMAP to BITMAP for tile %i/%i", library, id),
                           decoded.err().why, decoded.err().kind};
    if (o.key)
        TRY(key_tile(decoded->view(), library, id));
    return decoded;
}

// The tile of a picture, at the set's depth; nothing counted against the budget yet. The
// picture is let go as soon as its copy at that depth is made, so that a large one is
// not held three times over.
util::result<std::unique_ptr<tile>> build_tile(const tile_set_options& o, gfx::image picture, int32_t library,
                                               int32_t id)
{
    const int depth = o.format.depth;
    auto made = std::make_unique<tile>();
    if (picture.depth() == depth) {
        made->sprite = gfx::sprite(picture.view());
        return made;
    }
    // At the tiles' depth, each pixel through its components.
    util::result<gfx::image> converted = gfx::image::make(picture.width(), picture.height(), depth);
    if (!converted)
        return util::error{util::format_text("Could not allocate memory for tile %i/%i", library, id), {}};
    gfx::pixel_format from;
    from.depth = picture.depth();
    from.layout = o.format.layout;
    gfx::convert_pixels(picture, from, converted->view(), o.format);
    picture = gfx::image{};
    made->sprite = gfx::sprite(converted->view());
    return made;
}

} // namespace

util::result<std::unique_ptr<tile>> decode_tile(const tile_set_options& options, std::span<const uint8_t> data,
                                                int32_t library, int32_t id)
{
    return build_tile(options, TRY(decode_picture(options, data, library, id)), library, id);
}

// One picture of a get_all batch, decoded and made a tile off the lock; admit decides in
// the batch's order whether the set takes it.
struct tile_set::decoded {
    tile_key key;                       // the first of the batch to name the picture
    std::shared_ptr<pe_module> module;  // holds data while no lock is
    std::span<const uint8_t> data;
    std::string library_path;
    bool done = false;                  // false: left for load, as no earlier tile could fail
    std::exception_ptr thrown;
    std::optional<util::error> refused; // by decoding or keying
    int w = 0, h = 0;
    std::optional<util::error> unmade;  // the tile could not be made of the picture
    std::unique_ptr<tile> made;         // null when the picture alone is past the budget
};

struct tile_set::batch {
    std::vector<decoded> jobs;
    std::vector<int> job_of; // per wanted tile: its job, or -1 when admit has nothing to decode
};

tile_set::tile_set(tile_set_options options) : options_(std::move(options))
{
    if (options_.folders.empty())
        options_.folders.push_back(".");
}

tile_set::~tile_set() = default;

uint64_t tile_set::memory_used() const
{
    std::shared_lock lock(mutex_);
    return used_;
}

util::result<const tile*> tile_set::get(int32_t library, int32_t id)
{
    {
        std::shared_lock lock(mutex_);
        auto found = by_id_.find({library, id});
        if (found != by_id_.end())
            return found->second;
    }
    std::unique_lock lock(mutex_);
    auto found = by_id_.find({library, id});
    if (found != by_id_.end())
        return found->second;
    return load(library, id);
}

util::result<tile_set::library_entry> tile_set::find_library(int32_t n) const
{
    // "./gfx/gfx003.tkx" as named in messages; the same name under each folder searched.
    const std::string shown = library_path_in(options_.folders.front(), n);
    const std::string existing = find_library_file(options_.folders, n);
    if (existing.empty())
        return util::error{util::format_text("Failed to load library: %s", shown.c_str()),
                           "no such file; " + library_places_text(options_.folders)};
    // A library is held whole in memory: its size is set aside before it is read, so that
    // a huge (or sparse) file cannot take gigabytes before the budget is asked.
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(util::path_of(existing), ec);
    const uint64_t held = ec || size > pe_max_file_size ? 0 : size;
    if (library_bytes_.fetch_add(held) + held > options_.library_budget) {
        library_bytes_.fetch_sub(held);
        return util::error{util::format_text("Failed to load library: %s", shown.c_str()),
                           util::format_text("it takes %llu MiB, past the %llu MiB the libraries may take (%s)",
                                       static_cast<unsigned long long>((held + (1 << 20) - 1) >> 20),
                                       static_cast<unsigned long long>(options_.library_budget >> 20),
                                       options_.library_budget_name.c_str())};
    }
    util::result<std::shared_ptr<pe_module>> module = pe_load(existing);
    if (!module) {
        library_bytes_.fetch_sub(held);
        return util::error{util::format_text("Failed to load library: %s", shown.c_str()), module.err().why,
                           module.err().kind};
    }
    return library_entry{std::move(*module), existing, held};
}

util::result<tile_set::library_entry*> tile_set::open_library(int32_t n)
{
    auto found = libraries_.find(n);
    if (found != libraries_.end())
        return &found->second;
    library_entry entry = TRY(find_library(n));
    return &(libraries_[n] = std::move(entry));
}

tile* tile_set::keep(std::unique_ptr<tile> made)
{
    used_ += made->sprite.bytes();
    owned_.push_back(std::move(made));
    return owned_.back().get();
}

util::result<tile*> tile_set::make_tile(gfx::image picture, int32_t library, int32_t id,
                                       const std::string& library_path)
{
    // Checked before the copy is made, so that a picture too large for the budget is
    // never allocated a second time.
    const int w = picture.width(), h = picture.height();
    if (used_ + picture_bytes(options_, w, h) > options_.memory_budget)
        return over_budget(options_, w, h, library, id, library_path);
    std::unique_ptr<tile> made = TRY(build_tile(options_, std::move(picture), library, id));
    if (used_ + made->sprite.bytes() > options_.memory_budget)
        return over_budget(options_, w, h, library, id, library_path);
    return keep(std::move(made));
}

util::result<const tile*> tile_set::load(int32_t library, int32_t id)
{
    // The library comes first, so a missing file fails even for the blank tile.
    library_entry& entry = *TRY(open_library(library));

    if (id == 0) {
        util::result<gfx::image> blank = gfx::image::make(blank_tile_w, blank_tile_h, options_.format.depth);
        if (!blank)
            return util::error{util::format_text("Could not allocate memory for tile %i/%i", library, id), {}};
        tile* made = TRY(make_tile(std::move(*blank), library, id, entry.path));
        by_id_[{library, id}] = made;
        return made;
    }

    const std::span<const uint8_t>* data = pe_find_bitmap(*entry.module, tile_resource_id(id));
    if (!data) {
        util::error e{util::format_text("Failed to load tile: %i/%i", library, id),
                      util::format_text("%s has no bitmap resource %u", entry.path.c_str(), tile_resource_id(id))};
        e.code = util::error_code::of(tile_refusal::no_such_tile);
        return e;
    }
    auto shared = by_data_.find({library, data->data()});
    if (shared != by_data_.end()) {
        by_id_[{library, id}] = shared->second;
        return shared->second;
    }

    // A picture past the budget by its header is refused before it is decoded.
    if (const util::result<dib_size> extent = read_dib_size(data->data(), data->size());
        extent && used_ + picture_bytes(options_, extent->width, extent->height) > options_.memory_budget)
        return over_budget(options_, extent->width, extent->height, library, id, entry.path);
    gfx::image picture = TRY(decode_picture(options_, *data, library, id));
    tile* made = TRY(make_tile(std::move(picture), library, id, entry.path));
    by_id_[{library, id}] = made;
    by_data_[{library, data->data()}] = made;
    return made;
}

void tile_set::open_libraries(std::span<const tile_key> wanted, util::thread_pool& pool)
{
    std::vector<int32_t> missing;
    {
        std::shared_lock lock(mutex_);
        for (const tile_key& k : wanted)
            if (!libraries_.contains(k.library) && std::find(missing.begin(), missing.end(), k.library) == missing.end())
                missing.push_back(k.library);
    }
    std::vector<std::optional<library_entry>> found(missing.size());
    pool.run(static_cast<int>(missing.size()), [&](int i) {
        // A library that cannot be opened here is opened again by load, when the batch's
        // order reaches it and only if nothing before it failed: its failure is told there.
        try {
            if (auto entry = find_library(missing[static_cast<size_t>(i)]))
                found[static_cast<size_t>(i)] = std::move(*entry);
        } catch (...) {
        }
    });
    std::unique_lock lock(mutex_);
    for (size_t i = 0; i < missing.size(); ++i)
        if (found[i] && !libraries_.try_emplace(missing[i], std::move(*found[i])).second)
            library_bytes_.fetch_sub(found[i]->bytes);  // opened meanwhile by another caller
}

tile_set::batch tile_set::plan(std::span<const tile_key> wanted) const
{
    batch b;
    b.job_of.assign(wanted.size(), -1);
    // One job per picture: ids sharing their bytes are decoded once, as load shares them.
    std::set<std::pair<int32_t, const uint8_t*>> planned;
    for (size_t i = 0; i < wanted.size(); ++i) {
        const tile_key k = wanted[i];
        // The blank tile costs nothing to make, and what cannot be found fails in load.
        if (k.id == 0 || by_id_.contains({k.library, k.id}))
            continue;
        auto lib = libraries_.find(k.library);
        if (lib == libraries_.end())
            continue;
        const std::span<const uint8_t>* data = pe_find_bitmap(*lib->second.module, tile_resource_id(k.id));
        if (!data || by_data_.contains({k.library, data->data()}) || !planned.insert({k.library, data->data()}).second)
            continue;
        b.job_of[i] = static_cast<int>(b.jobs.size());
        decoded& d = b.jobs.emplace_back();
        d.key = k;
        d.module = lib->second.module;
        d.data = *data;
        d.library_path = lib->second.path;
    }
    return b;
}

namespace {

// The memory a get_all batch's pictures may take while they are made, set aside in the
// batch's order before each is decoded. A job holds the most its making can take (the
// decoded picture, its copy at the set's depth and the sprite) until it is made, then the
// sprite's own bytes. A job starts when the budget holds what the jobs before it hold and
// its own, or else alone once those are all made, so the set never takes much more than
// its budget plus one picture in the making, however many threads decode.
class reservations {
public:
    reservations(uint64_t used, uint64_t budget) : used_(used), budget_(budget) {}

    // Waits for job j's turn and its memory. False when j is not to be decoded: an earlier
    // job is sure to fail (stop_at), or j's own tile is past the budget with every tile
    // before it made.
    bool take(int j, uint64_t most, uint64_t tile_least)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return turn_ == j || j > stop_at_; });
        if (j > stop_at_)
            return false;
        changed_.wait(lock, [&] { return j > stop_at_ || used_ + held_ + most <= budget_ || in_flight_ == 0; });
        const bool go = j <= stop_at_ && (in_flight_ > 0 || used_ + held_ + tile_least <= budget_);
        if (go) {
            held_ += most;
            ++in_flight_;
        } else {
            stop_at_ = std::min(stop_at_, j);
        }
        ++turn_;
        changed_.notify_all();
        return go;
    }

    // Job j is over: it holds made bytes now instead of most; sure_to_fail stops the jobs
    // after it.
    void settle(int j, uint64_t most, uint64_t made, bool sure_to_fail)
    {
        std::lock_guard lock(mutex_);
        held_ = held_ - most + made;
        --in_flight_;
        if (sure_to_fail)
            stop_at_ = std::min(stop_at_, j);
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t used_, budget_, held_ = 0;
    int turn_ = 0, in_flight_ = 0, stop_at_ = INT_MAX;
};

// The most the making of a w x h tile at the set's depth can take: the decoded picture (at
// most 4 bytes a pixel), its copy at the set's depth, and the sprite, whose spans may take
// 8 bytes for every second pixel.
uint64_t making_bytes(const tile_set_options& o, dib_size e)
{
    const uint64_t pixels = static_cast<uint64_t>(e.width) * static_cast<uint64_t>(e.height);
    const uint64_t at_depth = picture_bytes(o, e.width, e.height);
    const uint64_t sprite = at_depth + (static_cast<uint64_t>(e.width) + 1) / 2 * static_cast<uint64_t>(e.height) * 8 +
                            (static_cast<uint64_t>(e.height) + 1) * 4;
    return pixels * 4 + at_depth + sprite;
}

} // namespace

bool tile_set::decode_all(batch& b, uint64_t used_then, util::thread_pool& pool,
                          const std::function<bool()>& poll) const
{
    // Jobs past the first that is sure to fail are not needed: admit stops there. A refused
    // picture is one; so is a tile that would pass the budget after every tile before it,
    // as they would all be admitted before it.
    const uint64_t budget = options_.memory_budget;
    reservations ledger(used_then, budget);
    auto job = [&](int j) {
        decoded& d = b.jobs[static_cast<size_t>(j)];
        const util::result<dib_size> extent = read_dib_size(d.data.data(), d.data.size());
        // A header the decoder refuses costs nothing to refuse.
        const uint64_t most = extent ? making_bytes(options_, *extent) : 0;
        const uint64_t least = extent ? picture_bytes(options_, extent->width, extent->height) : 0;
        if (!ledger.take(j, most, least))
            return;
        d.done = true;
        uint64_t made_bytes = 0;
        bool fails = true;
        try {
            util::result<gfx::image> picture = decode_picture(options_, d.data, d.key.library, d.key.id);
            if (!picture) {
                d.refused = picture.err();
            } else {
                d.w = picture->width();
                d.h = picture->height();
                // Already past the budget alone: admit refuses it without the copy being made.
                if (used_then + picture_bytes(options_, d.w, d.h) <= budget) {
                    util::result<std::unique_ptr<tile>> made =
                        build_tile(options_, std::move(*picture), d.key.library, d.key.id);
                    if (!made) {
                        d.unmade = made.err();
                    } else {
                        d.made = std::move(*made);
                        made_bytes = d.made->sprite.bytes();
                        fails = false;
                    }
                }
            }
        } catch (...) {
            d.thrown = std::current_exception();
        }
        ledger.settle(j, most, made_bytes, fails);
    };
    return pool.run(static_cast<int>(b.jobs.size()), job, poll);
}

util::result<const tile*> tile_set::admit(decoded& d)
{
    const int32_t library = d.key.library, id = d.key.id;
    // Not decoded, as an earlier tile was sure to fail: should it be reached after all (a
    // tile held meanwhile by another caller), load meets it as get would.
    if (!d.done)
        return load(library, id);
    auto shared = by_data_.find({library, d.data.data()});
    if (shared != by_data_.end()) {
        by_id_[{library, id}] = shared->second;
        return shared->second;
    }
    if (d.thrown)
        std::rethrow_exception(d.thrown);
    if (d.refused)
        return *d.refused;
    if (used_ + picture_bytes(options_, d.w, d.h) > options_.memory_budget)
        return over_budget(options_, d.w, d.h, library, id, d.library_path);
    if (d.unmade)
        return *d.unmade;
    if (!d.made)
        return load(library, id);
    if (used_ + d.made->sprite.bytes() > options_.memory_budget)
        return over_budget(options_, d.w, d.h, library, id, d.library_path);
    const tile* kept = keep(std::move(d.made));
    by_id_[{library, id}] = kept;
    by_data_[{library, d.data.data()}] = kept;
    return kept;
}

util::result<std::vector<const tile*>> tile_set::get_all(std::span<const tile_key> wanted, util::thread_pool& pool,
                                                       const std::function<bool()>& poll)
{
    open_libraries(wanted, pool);
    batch b;
    uint64_t used_then = 0;
    {
        std::shared_lock lock(mutex_);
        b = plan(wanted);
        used_then = used_;
    }
    if (!decode_all(b, used_then, pool, poll))
        return util::cancelled_error();
    // In the order asked, on this thread alone: the budget and the first failure are
    // decided exactly as one get after another would decide them.
    std::vector<const tile*> tiles(wanted.size());
    std::unique_lock lock(mutex_);
    for (size_t i = 0; i < wanted.size(); ++i) {
        auto found = by_id_.find({wanted[i].library, wanted[i].id});
        util::result<const tile*> t = found != by_id_.end() ? util::result<const tile*>(found->second)
                                      : b.job_of[i] >= 0    ? admit(b.jobs[static_cast<size_t>(b.job_of[i])])
                                                            : load(wanted[i].library, wanted[i].id);
        tiles[i] = TRY(t);
    }
    return tiles;
}
