#include "gfx/tile_set.h"

#include <allegro.h>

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

namespace {

struct bitmap_deleter {
    void operator()(BITMAP* b) const { destroy_bitmap(b); }
};
using bitmap_ptr = std::unique_ptr<BITMAP, bitmap_deleter>;

uint64_t picture_bytes(const BITMAP* b)
{
    const int depth = bitmap_color_depth(const_cast<BITMAP*>(b));
    return static_cast<uint64_t>(b->w) * static_cast<uint64_t>(b->h) * static_cast<uint64_t>((depth + 7) / 8);
}

} // namespace

tile_set::tile_set(tile_set_options options) : options_(std::move(options))
{
    if (options_.folders.empty())
        options_.folders.push_back(".");
}

tile_set::~tile_set()
{
    for (auto& t : owned_) {
        if (t->sprite)
            destroy_rle_sprite(t->sprite);
        destroy_bitmap(t->bitmap);
    }
}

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

util::result<tile_set::library_entry*> tile_set::library(int32_t n)
{
    auto found = libraries_.find(n);
    if (found != libraries_.end())
        return &found->second;
    // "./gfx/gfx003.tkx" as named in messages; the same name under each folder searched.
    const std::string shown = library_path_in(options_.folders.front(), n);
    std::string why = "no such file; " + library_places_text(options_.folders);
    for (const std::string& folder : options_.folders) {
        const std::string existing = find_path_ignoring_case(library_path_in(folder, n));
        if (existing.empty())
            continue;
        std::string reason;
        std::shared_ptr<pe_module> module = pe_load(existing, &reason);
        if (!module) {
            why = reason;
            break;
        }
        library_entry& entry = libraries_[n];
        entry.module = std::move(module);
        entry.path = existing;
        return &entry;
    }
    return util::error{format_text("Failed to load library: %s", shown.c_str()), why};
}

util::result<tile*> tile_set::make_tile(BITMAP* picture, int32_t file, int32_t id, const std::string& library_path)
{
    auto over_budget = [&] {
        return util::error{format_text("Out of tile memory: tile %i/%i of %s", file, id, library_path.c_str()),
                           format_text("its %ix%i picture would take the tiles past %llu MiB (the tile_memory_mb setting)",
                                       picture->w, picture->h,
                                       static_cast<unsigned long long>(options_.memory_budget >> 20))};
    };
    // Checked before the copy is made, so that a picture too large for the budget is
    // never allocated a second time.
    const uint64_t bitmap_bytes = static_cast<uint64_t>(picture->w) * static_cast<uint64_t>(picture->h) *
                                  static_cast<uint64_t>((options_.depth + 7) / 8);
    if (used_ + bitmap_bytes > options_.memory_budget)
        return over_budget();
    // A factory makes bitmaps at the screen's depth, which is the tiles' depth.
    bitmap_ptr final_bitmap(options_.factory ? options_.factory(picture->w, picture->h)
                                             : create_bitmap_ex(options_.depth, picture->w, picture->h));
    if (!final_bitmap)
        return util::error{format_text("Could not allocate memory for tile %i/%i", file, id), {}};
    blit(picture, final_bitmap.get(), 0, 0, 0, 0, picture->w, picture->h);

    uint64_t bytes = picture_bytes(final_bitmap.get());
    RLE_SPRITE* sprite = is_memory_bitmap(final_bitmap.get()) ? get_rle_sprite(final_bitmap.get()) : nullptr;
    if (sprite)
        bytes += static_cast<uint64_t>(sprite->size);
    if (used_ + bytes > options_.memory_budget) {
        if (sprite)
            destroy_rle_sprite(sprite);
        return over_budget();
    }
    used_ += bytes;
    auto made = std::make_unique<tile>();
    made->bitmap = final_bitmap.release();
    made->sprite = sprite;
    owned_.push_back(std::move(made));
    return owned_.back().get();
}

util::result<const tile*> tile_set::load(int32_t file, int32_t id)
{
    // The library comes first, so a missing file fails even for the blank tile.
    auto lib = library(file);
    if (!lib)
        return lib.err();
    library_entry& entry = **lib;

    if (id == 0) {
        bitmap_ptr blank(create_bitmap_ex(options_.depth, blank_tile_w, blank_tile_h));
        if (!blank)
            return util::error{format_text("Could not allocate memory for tile %i/%i", file, id), {}};
        clear_bitmap(blank.get());
        auto made = make_tile(blank.get(), file, id, entry.path);
        if (!made)
            return made.err();
        by_id_[{file, id}] = *made;
        return *made;
    }

    const std::span<const uint8_t>* data = pe_find_bitmap(*entry.module, tile_resource_id(id));
    if (!data)
        return util::error{format_text("Failed to load tile: %i/%i", file, id),
                           format_text("%s has no bitmap resource %u", entry.path.c_str(), tile_resource_id(id))};
    auto shared = by_data_.find({file, data->data()});
    if (shared != by_data_.end()) {
        by_id_[{file, id}] = shared->second;
        return shared->second;
    }

    std::string why;
    bitmap_ptr converted(decode_dib(data->data(), data->size(), &why));
    if (!converted)
        return util::error{format_text("Failed to convert HBITMAP to BITMAP for tile %i/%i", file, id), why};
    if (options_.key) {
        auto keyed = key_tile(converted.get(), options_.safe_pixel_funcs, file, id);
        if (!keyed)
            return keyed.err();
    }
    auto made = make_tile(converted.get(), file, id, entry.path);
    if (!made)
        return made.err();
    by_id_[{file, id}] = *made;
    by_data_[{file, data->data()}] = *made;
    return *made;
}
