#include "app/viewer/view_cache.h"

#include <algorithm>

#include "render/view_maths.h"
#include "render/reduce.h"

namespace {

gfx::rect intersect(gfx::rect a, gfx::rect b)
{
    const int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const int x1 = std::min<std::int64_t>(std::int64_t{a.x} + a.w, std::int64_t{b.x} + b.w);
    const int y1 = std::min<std::int64_t>(std::int64_t{a.y} + a.h, std::int64_t{b.y} + b.h);
    if (x1 <= x0 || y1 <= y0)
        return {};
    return {x0, y0, x1 - x0, y1 - y0};
}


int ceil_div(int a, int n)
{
    return static_cast<int>((std::int64_t{a} + n - 1) / n);
}

} // namespace

gfx::rect block_area(const block_key& k, picture_size whole)
{
    const gfx::rect level{0, 0, zoomed_size(whole.w, k.level), zoomed_size(whole.h, k.level)};
    const gfx::rect square{k.bx * view_block_side, k.by * view_block_side, view_block_side, view_block_side};
    return intersect(square, level);
}

gfx::rect block_source(const block_key& k, picture_size whole)
{
    const gfx::rect area = block_area(k, whole);
    const int n = zoom_factor(k.level);
    const std::int64_t x = std::int64_t{area.x} * n, y = std::int64_t{area.y} * n;
    if (area.w == 0 || x >= whole.w || y >= whole.h)
        return {};
    return {static_cast<int>(x), static_cast<int>(y),
            static_cast<int>(std::min<std::int64_t>(std::int64_t{area.w} * n, whole.w - x)),
            static_cast<int>(std::min<std::int64_t>(std::int64_t{area.h} * n, whole.h - y))};
}

std::vector<block_key> blocks_in_view(int level, unsigned layers, gfx::rect view, picture_size whole)
{
    const gfx::rect shown = intersect(view, {0, 0, zoomed_size(whole.w, level), zoomed_size(whole.h, level)});
    std::vector<block_key> keys;
    if (shown.w == 0)
        return keys;
    const int bx0 = shown.x / view_block_side, by0 = shown.y / view_block_side;
    const int bx1 = (shown.x + shown.w - 1) / view_block_side, by1 = (shown.y + shown.h - 1) / view_block_side;
    keys.reserve(static_cast<std::size_t>(bx1 - bx0 + 1) * static_cast<std::size_t>(by1 - by0 + 1));
    for (int by = by0; by <= by1; ++by)
        for (int bx = bx0; bx <= bx1; ++bx)
            keys.push_back(block_key{level, layers, bx, by});
    return keys;
}

std::vector<block_piece> plan_pieces(const std::vector<block_key>& blocks, picture_size whole,
                                     std::int64_t max_source_pixels)
{
    std::vector<block_piece> pieces;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const block_key& k = blocks[i];
        const gfx::rect area = block_area(k, whole);
        const gfx::rect source = block_source(k, whole);
        if (area.w == 0)
            continue;
        const int n = zoom_factor(k.level);
        // The largest square of level pixels within the bound, at least one.
        const std::int64_t per_pixel = std::int64_t{n} * n;
        int side = 1;
        while (side < view_block_side && std::int64_t{side * 2} * (side * 2) * per_pixel <= max_source_pixels)
            side *= 2;
        for (int y = 0; y < area.h; y += side)
            for (int x = 0; x < area.w; x += side) {
                const gfx::rect out{x, y, std::min(side, area.w - x), std::min(side, area.h - y)};
                const gfx::rect from =
                    intersect({source.x + x * n, source.y + y * n, out.w * n, out.h * n}, source);
                pieces.push_back(block_piece{i, out, from});
            }
    }
    return pieces;
}

std::vector<shared_piece> plan_shared_pieces(const std::vector<block_key>& blocks, picture_size whole, int side)
{
    std::vector<shared_piece> pieces;
    if (side <= 0 || whole.w <= 0 || whole.h <= 0)
        return pieces;
    // The square at each corner of the grid, found by position.
    const int across = (whole.w + side - 1) / side, down = (whole.h + side - 1) / side;
    std::vector<std::ptrdiff_t> at(static_cast<std::size_t>(across) * static_cast<std::size_t>(down), -1);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const block_key& k = blocks[i];
        const gfx::rect source = block_source(k, whole);
        const gfx::rect area = block_area(k, whole);
        if (source.w == 0)
            continue;
        const int n = zoom_factor(k.level);
        for (int sy = source.y / side; sy * side < source.y + source.h; ++sy)
            for (int sx = source.x / side; sx * side < source.x + source.w; ++sx) {
                const gfx::rect square = intersect({sx * side, sy * side, side, side}, {0, 0, whole.w, whole.h});
                std::ptrdiff_t& slot = at[static_cast<std::size_t>(sy) * static_cast<std::size_t>(across) +
                                          static_cast<std::size_t>(sx)];
                if (slot < 0) {
                    slot = static_cast<std::ptrdiff_t>(pieces.size());
                    pieces.push_back(shared_piece{square, {}});
                }
                const gfx::rect out{square.x / n - area.x, square.y / n - area.y, ceil_div(square.w, n),
                                     ceil_div(square.h, n)};
                pieces[static_cast<std::size_t>(slot)].outputs.push_back(block_piece{i, out, square});
            }
    }
    return pieces;
}

void reduce_piece(const std::uint8_t* source_rgb, const block_piece& piece, int level, std::uint8_t* out_rgb)
{
    const box_reducer box(piece.source.w, zoom_factor(level));
    box.reduce(source_rgb, piece.source.h, out_rgb);
}
