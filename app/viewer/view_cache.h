// The map view's picture as square blocks per zoom level and set of layers shown, drawn
// when a frame first needs them and kept in a least-recently-used cache within a byte
// budget. Pure: which blocks a view needs, what each is drawn from and the cache itself;
// drawing and showing them is the viewer's. Generic over what holds a block's pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gfx/image.h"

// Side of a block, in pixels of its level.
inline constexpr int view_block_side = 256;

// The rectangles here (gfx::rect) are in pixels of a level's picture, or of the 1:1 picture.

// Block (bx, by) of the picture reduced 2^level times, with the layers in the mask.
struct block_key {
    int level = 0;
    unsigned layers = 0;
    int bx = 0, by = 0;
    bool operator==(const block_key&) const = default;
};

struct block_key_hash {
    std::size_t operator()(const block_key& k) const
    {
        std::uint64_t h = static_cast<std::uint64_t>(k.level) * 0x9E3779B97F4A7C15ull;
        h ^= (static_cast<std::uint64_t>(k.layers) + 0x7F4A7C15ull + (h << 6) + (h >> 2));
        h ^= (static_cast<std::uint64_t>(static_cast<std::uint32_t>(k.bx)) << 32 |
              static_cast<std::uint32_t>(k.by)) * 0xBF58476D1CE4E5B9ull;
        return static_cast<std::size_t>(h ^ (h >> 31));
    }
};

// The 1:1 picture's size.
struct picture_size {
    int w = 0, h = 0;
};

// The block's pixels in its level's picture: its square, cut at the picture's right and
// bottom edges (the level's size rounded up, as the box filter makes it).
gfx::rect block_area(const block_key& k, picture_size whole);

// The pixels of the 1:1 picture the block is the mean of: its area times 2^level, cut
// at the picture's edges.
gfx::rect block_source(const block_key& k, picture_size whole);

// The blocks that show in a view of view.w x view.h at view.x, view.y of the level's
// picture (negative where a small picture is centred), row by row from the top left.
std::vector<block_key> blocks_in_view(int level, unsigned layers, gfx::rect view, picture_size whole);

// One piece of a block to draw: out, within the block (its corner at 0, 0), is the box
// mean of source, of the 1:1 picture. Pieces of one block do not overlap and cover it.
struct block_piece {
    std::size_t block = 0;  // index into the blocks planned
    gfx::rect out;
    gfx::rect source;
};

// The pieces the blocks are drawn in, each drawing at most max_source_pixels of the 1:1
// picture (but always at least one level pixel's square): pieces small enough that every
// core gets work and each one's scratch rows stay small, whatever the level.
std::vector<block_piece> plan_pieces(const std::vector<block_key>& blocks, picture_size whole,
                                     std::int64_t max_source_pixels);

// A square of the 1:1 picture drawn once and reduced into blocks of several levels: each
// output is a block_piece of the blocks planned, whose source is this square.
struct shared_piece {
    gfx::rect source;
    std::vector<block_piece> outputs;
};

// The pieces that make the blocks (of any levels, none at 1:1) from squares of side x side
// pixels of the 1:1 picture, each square drawn once for every block it falls in; side a
// multiple of every level's factor and at most 512, so that a square lies within one
// block of each level. For the overview levels, whose whole pictures are made in one pass.
std::vector<shared_piece> plan_shared_pieces(const std::vector<block_key>& blocks, picture_size whole, int side);

// The least-recently-used blocks past the budget go first. The blocks the current frame
// has used are never evicted, so the cache may exceed its budget by one frame's blocks
// when the budget is smaller than a frame.
template <class Block>
class block_cache {
public:
    explicit block_cache(std::uint64_t budget_bytes) : budget_(budget_bytes) {}

    // Starts the next frame: what the last one used may go again.
    void next_frame() { ++frame_; }

    // The block when cached, now the most recently used and kept for this frame; else null.
    Block* find(const block_key& k)
    {
        auto it = index_.find(k);
        if (it == index_.end())
            return nullptr;
        entries_.splice(entries_.begin(), entries_, it->second);
        it->second->frame = frame_;
        return &it->second->block;
    }

    // Adds a block of `bytes` bytes (replacing one of the same key), first evicting the
    // least recently used ones the budget needs; the block is kept for this frame.
    Block& insert(const block_key& k, Block block, std::uint64_t bytes)
    {
        if (auto it = index_.find(k); it != index_.end())
            erase(it->second);
        while (!entries_.empty() && used_ + bytes > budget_ && entries_.back().frame != frame_)
            erase(std::prev(entries_.end()));
        entries_.push_front(entry{k, std::move(block), bytes, frame_});
        index_.emplace(k, entries_.begin());
        used_ += bytes;
        return entries_.front().block;
    }

    // Moves every block of this cache into other, as added there now, oldest first.
    void move_into(block_cache& other)
    {
        for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
            other.insert(it->key, std::move(it->block), it->bytes);
        clear();
    }

    void clear()
    {
        index_.clear();
        entries_.clear();
        used_ = 0;
    }

    std::uint64_t used() const { return used_; }
    std::uint64_t budget() const { return budget_; }
    std::size_t size() const { return entries_.size(); }
    bool contains(const block_key& k) const { return index_.count(k) != 0; }

private:
    struct entry {
        block_key key;
        Block block;
        std::uint64_t bytes;
        std::uint64_t frame;
    };
    using iterator = typename std::list<entry>::iterator;

    void erase(iterator it)
    {
        used_ -= it->bytes;
        index_.erase(it->key);
        entries_.erase(it);
    }

    std::uint64_t budget_;
    std::uint64_t used_ = 0;
    std::uint64_t frame_ = 1;
    std::list<entry> entries_;  // most recently used first
    std::unordered_map<block_key, iterator, block_key_hash> index_;
};

// The piece's pixels, packed R,G,B, from its source's rows (source.w x source.h, packed
// R,G,B): each the rounded mean of its 2^level square of the source, cut at the
// picture's edges, exactly as the whole picture's box filter makes it.
void reduce_piece(const std::uint8_t* source_rgb, const block_piece& piece, int level, std::uint8_t* out_rgb);
