#include "gfx/tile_set.h"

#include <mutex>

#include "gfx/dib.h"
#include "gfx/key_tile.h"
#include "gfx/library_path.h"
#include "gfx/pe.h"
#include "util/text.h"

uint16_t tile_resource_id(int32_t id)
{
    // Unsigned, so that ids near the top of the range wrap instead of overflowing.
    return static_cast<uint16_t>(static_cast<uint32_t>(id) + 100u);
}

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

util::result<tile_set::library_entry*> tile_set::open_library(int32_t n)
{
    auto found = libraries_.find(n);
    if (found != libraries_.end())
        return &found->second;
    // "./gfx/gfx003.tkx" as named in messages; the same name under each folder searched.
    const std::string shown = library_path_in(options_.folders.front(), n);
    std::string why = "no such file; " + library_places_text(options_.folders);
    util::error_kind kind = util::error_kind::failed;
    for (const std::string& folder : options_.folders) {
        const std::string existing = find_path_ignoring_case(library_path_in(folder, n));
        if (existing.empty())
            continue;
        util::result<std::shared_ptr<pe_module>> module = pe_load(existing);
        if (!module) {
            why = module.err().why;
            kind = module.err().kind;
            break;
        }
        library_entry& entry = libraries_[n];
        entry.module = std::move(*module);
        entry.path = existing;
        return &entry;
    }
    return util::error{format_text("Failed to load library: %s", shown.c_str()), why, kind};
}

util::result<tile*> tile_set::make_tile(gfx::image_view picture, int32_t library, int32_t id,
                                       const std::string& library_path)
{
    auto over_budget = [&] {
        return util::error{format_text("Out of tile memory: tile %i/%i of %s", library, id, library_path.c_str()),
                           format_text("its %ix%i picture would take the tiles past %llu MiB (the tile_memory_mb setting)",
                                       picture.width(), picture.height(),
                                       static_cast<unsigned long long>(options_.memory_budget >> 20))};
    };
    // Checked before the copy is made, so that a picture too large for the budget is
    // never allocated a second time.
    const int depth = options_.format.depth;
    const uint64_t picture_bytes = static_cast<uint64_t>(picture.width()) * static_cast<uint64_t>(picture.height()) *
                                   static_cast<uint64_t>(gfx::bytes_per_pixel(depth));
    if (used_ + picture_bytes > options_.memory_budget)
        return over_budget();
    auto made = std::make_unique<tile>();
    if (picture.depth() == depth) {
        made->sprite = gfx::sprite(picture);
    } else {
        // At the tiles' depth, each pixel through its components.
        util::result<gfx::image> converted = gfx::image::make(picture.width(), picture.height(), depth);
        if (!converted)
            return util::error{format_text("Could not allocate memory for tile %i/%i", library, id), {}};
        gfx::pixel_format from;
        from.depth = picture.depth();
        from.layout = options_.format.layout;
        gfx::convert_pixels(picture, from, converted->view(), options_.format);
        made->sprite = gfx::sprite(converted->view());
    }
    const uint64_t bytes = made->sprite.bytes();
    if (used_ + bytes > options_.memory_budget)
        return over_budget();
    used_ += bytes;
    owned_.push_back(std::move(made));
    return owned_.back().get();
}

util::result<const tile*> tile_set::load(int32_t library, int32_t id)
{
    // The library comes first, so a missing file fails even for the blank tile.
    auto lib = open_library(library);
    if (!lib)
        return lib.err();
    library_entry& entry = **lib;

    if (id == 0) {
        util::result<gfx::image> blank = gfx::image::make(blank_tile_w, blank_tile_h, options_.format.depth);
        if (!blank)
            return util::error{format_text("Could not allocate memory for tile %i/%i", library, id), {}};
        auto made = make_tile(blank->view(), library, id, entry.path);
        if (!made)
            return made.err();
        by_id_[{library, id}] = *made;
        return *made;
    }

    const std::span<const uint8_t>* data = pe_find_bitmap(*entry.module, tile_resource_id(id));
    if (!data)
        return util::error{format_text("Failed to load tile: %i/%i", library, id),
                           format_text("%s has no bitmap resource %u", entry.path.c_str(), tile_resource_id(id))};
    auto shared = by_data_.find({library, data->data()});
    if (shared != by_data_.end()) {
        by_id_[{library, id}] = shared->second;
        return shared->second;
    }

    util::result<gfx::image> decoded = decode_dib(data->data(), data->size(), options_.format.layout);
    if (!decoded)
        return util::error{format_text("Failed to convert HBITMAP to BITMAP for tile %i/%i", library, id),
                           decoded.err().why, decoded.err().kind};
    gfx::image converted = std::move(*decoded);
    if (options_.key) {
        auto keyed = key_tile(converted.view(), library, id);
        if (!keyed)
            return keyed.err();
    }
    auto made = make_tile(converted.view(), library, id, entry.path);
    if (!made)
        return made.err();
    by_id_[{library, id}] = *made;
    by_data_[{library, data->data()}] = *made;
    return *made;
}
