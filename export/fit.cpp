#include "export/fit.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "map/map_file.h"
#include "codec/bmp_writer.h"
#include "render/reduce.h"
#include "render/render_map.h"
#include "util/text.h"

fit_plan plan_fit(int width, int height, int n)
{
    fit_plan plan;
    const int longer = std::max(width, height);
    if (longer < n) {
        // Whole-pixel enlargement keeps the tiles' pixels sharp.
        const int times = n / longer;
        plan.width = width * times;
        plan.height = height * times;
        return plan;
    }
    // The largest box that leaves at least four blocks to an output pixel, so that the
    // exact step, which takes a block as even, is off by little inside blocks cut at its
    // edges; at least n blocks, and fewer than 2 x 2048 a side kept whatever n.
    const int target = std::min(4 * n, std::max(n, max_fit_size));
    for (int reduction = 32; reduction > 1; reduction /= 2)
        if (longer / reduction >= target) {
            plan.reduction = reduction;
            break;
        }
    const auto side = [&](int s) {
        // s * n / longer, rounded to nearest, at least one pixel; in 64 bits.
        const long long v = (static_cast<long long>(s) * n * 2 + longer) / (2LL * longer);
        return static_cast<int>(std::max<long long>(1, v));
    };
    plan.width = side(width);
    plan.height = side(height);
    return plan;
}

namespace {

// For each output pixel along one axis of a source of `source` pixels box-reduced by
// `reduction` (the last block partial): the reduced pixels it covers and the weight of
// each, in units of 1 / out of a source pixel, so that each output pixel's weights sum to
// source.
struct axis_weights {
    std::vector<int> first;  // first reduced pixel of each output pixel
    std::vector<int> count;  // how many
    std::vector<std::uint32_t> weight;
    std::vector<std::size_t> at; // where its weights begin

    axis_weights(int source, int reduction, int out)
    {
        const long long block = static_cast<long long>(reduction) * out;
        for (int o = 0; o < out; ++o) {
            const long long begin = static_cast<long long>(o) * source;
            const long long end = begin + source;
            const int i0 = static_cast<int>(begin / block);
            const int i1 = static_cast<int>((end - 1) / block);
            first.push_back(i0);
            count.push_back(i1 - i0 + 1);
            at.push_back(weight.size());
            for (int i = i0; i <= i1; ++i) {
                const long long lo = std::max(begin, i * block);
                const long long hi = std::min({end, (i + 1) * block, static_cast<long long>(source) * out});
                weight.push_back(static_cast<std::uint32_t>(hi - lo));
            }
        }
    }
};

} // namespace

std::vector<std::uint8_t> resample_rgb(const std::uint8_t* in, int width, int height, int out_w, int out_h)
{
    return resample_reduced_rgb(in, width, height, 1, out_w, out_h);
}

std::vector<std::uint8_t> resample_reduced_rgb(const std::uint8_t* in, int source_w, int source_h, int reduction,
                                               int out_w, int out_h)
{
    const int width = reduced_size(source_w, reduction), height = reduced_size(source_h, reduction);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(out_w) * out_h * 3);
    if (reduction == 1 && out_w >= width && out_h >= height) {
        // Growth by whole factors: nearest pixel.
        for (int y = 0; y < out_h; ++y) {
            const std::uint8_t* src = in + static_cast<std::size_t>(y * height / out_h) * width * 3;
            std::uint8_t* dst = out.data() + static_cast<std::size_t>(y) * out_w * 3;
            for (int x = 0; x < out_w; ++x)
                std::memcpy(dst + 3 * x, src + 3 * (static_cast<long long>(x) * width / out_w), 3);
        }
        return out;
    }
    const axis_weights across(source_w, reduction, out_w), down(source_h, reduction, out_h);
    // Each row reduced across first (sums of at most 255 * source_w), then rows summed down.
    std::vector<std::uint64_t> row(static_cast<std::size_t>(out_w) * 3);
    std::vector<std::uint64_t> sum(static_cast<std::size_t>(out_w) * 3);
    const std::uint64_t total = static_cast<std::uint64_t>(source_w) * static_cast<std::uint64_t>(source_h);
    for (int oy = 0; oy < out_h; ++oy) {
        std::fill(sum.begin(), sum.end(), 0);
        for (int k = 0; k < down.count[oy]; ++k) {
            const std::uint64_t wy = down.weight[down.at[oy] + k];
            const std::uint8_t* src = in + static_cast<std::size_t>(down.first[oy] + k) * width * 3;
            for (int ox = 0; ox < out_w; ++ox) {
                std::uint64_t r = 0, g = 0, b = 0;
                const std::uint8_t* p = src + static_cast<std::size_t>(across.first[ox]) * 3;
                const std::uint32_t* w = &across.weight[across.at[ox]];
                for (int j = 0; j < across.count[ox]; ++j, p += 3) {
                    r += w[j] * p[0];
                    g += w[j] * p[1];
                    b += w[j] * p[2];
                }
                row[3 * ox] = r;
                row[3 * ox + 1] = g;
                row[3 * ox + 2] = b;
            }
            for (std::size_t i = 0; i < sum.size(); ++i)
                sum[i] += wy * row[i];
        }
        std::uint8_t* dst = out.data() + static_cast<std::size_t>(oy) * out_w * 3;
        for (std::size_t i = 0; i < sum.size(); ++i)
            dst[i] = static_cast<std::uint8_t>((sum[i] + total / 2) / total);
    }
    return out;
}

util::result<packed_picture> fit_map(const map_data& map, tile_set& tiles, const render_options& render, int n,
                                 const export_options& options, util::thread_pool& pool)
{
    if (n < 1 || n > max_fit_size)
        return util::error{util::format_text("Bad --fit: %i", n), util::format_text("give 1 to %i pixels", max_fit_size)};
    const gfx::rect whole = whole_picture(map);
    if (whole.w <= 0 || whole.h <= 0)
        return util::output_error("Can't write the picture", "it has no pixels");
    const fit_plan plan = plan_fit(whole.w, whole.h, n);
    export_options o = options;
    o.reduction = plan.reduction;
    const int reduced_w = reduced_size(whole.w, plan.reduction);
    const int reduced_h = reduced_size(whole.h, plan.reduction);
    std::vector<std::uint8_t> reduced;
    reduced.reserve(static_cast<std::size_t>(reduced_w) * reduced_h * 3);
    TRY(export_map_rows(map, tiles, render, whole, o, pool, [&](const std::uint8_t* rows, int count) {
        reduced.insert(reduced.end(), rows, rows + static_cast<std::size_t>(reduced_w) * count * 3);
        return util::result<void>();
    }));
    packed_picture picture;
    picture.width = plan.width;
    picture.height = plan.height;
    picture.channels = 3;
    picture.data = resample_reduced_rgb(reduced.data(), whole.w, whole.h, plan.reduction, plan.width, plan.height);
    return picture;
}

util::result<void> write_rgb_picture(FILE* out, const packed_picture& picture, picture_format format)
{
    if (format == picture_format::png)
        return write_png(out, picture.data.data(), picture.width, picture.height, 3);
    const std::vector<unsigned char> header = bmp_header(picture.width, picture.height, 24, nullptr);
    const std::size_t stride = bmp_row_bytes(picture.width, 24);
    std::vector<unsigned char> row(stride, 0);
    errno = 0;
    bool ok = !header.empty() && std::fwrite(header.data(), 1, header.size(), out) == header.size();
    for (int y = picture.height - 1; ok && y >= 0; --y) {
        const std::uint8_t* src = picture.row(y);
        for (int x = 0; x < picture.width; ++x) {
            row[3 * x] = src[3 * x + 2];
            row[3 * x + 1] = src[3 * x + 1];
            row[3 * x + 2] = src[3 * x];
        }
        ok = std::fwrite(row.data(), 1, stride, out) == stride;
    }
    if (!ok || std::fflush(out) != 0)
        return util::output_error("Can't write the picture", errno ? std::strerror(errno) : "the write failed");
    return {};
}
