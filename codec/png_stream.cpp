#include "codec/png_stream.h"

#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "util/ordered_writer.h"

namespace {

void put32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// A chunk's length, type, data and CRC in one buffer, so it goes out in one write.
std::vector<std::uint8_t> chunk(const char type[4], const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> c(size + 12);
    put32(c.data(), static_cast<std::uint32_t>(size));
    std::memcpy(c.data() + 4, type, 4);
    if (size)
        std::memcpy(c.data() + 8, data, size);
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), c.data() + 4, static_cast<uInt>(size + 4));
    put32(c.data() + 8 + size, static_cast<std::uint32_t>(crc));
    return c;
}

// Written with selects only, so that the compiler can vectorise the loops around it.
inline int paeth(int a, int b, int c)
{
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    const int bc = pb <= pc ? b : c;
    return pa <= pb && pa <= pc ? a : bc;
}

#if defined(__SSE2__)
// The filters 16 bytes at a time. Every step is exact in bytes (the average without
// overflow, Paeth in 16 bits), so the sums and the bytes are the scalar loop's.
namespace simd {

inline __m128i load(const std::uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Each byte taken as signed, its magnitude (128 for -128, as an unsigned byte).
inline __m128i magnitude8(__m128i d)
{
    const __m128i negative = _mm_cmpgt_epi8(_mm_setzero_si128(), d);
    return _mm_sub_epi8(_mm_xor_si128(d, negative), negative);
}

inline __m128i magnitude16(__m128i v)
{
    return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
}

inline __m128i select(__m128i mask, __m128i yes, __m128i no)
{
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

inline __m128i paeth16(__m128i a, __m128i b, __m128i c)
{
    const __m128i ta = _mm_sub_epi16(b, c), tb = _mm_sub_epi16(a, c);
    const __m128i pa = magnitude16(ta), pb = magnitude16(tb), pc = magnitude16(_mm_add_epi16(ta, tb));
    const __m128i not_a = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    return select(not_a, select(_mm_cmpgt_epi16(pb, pc), c, b), a);
}

inline __m128i paeth(__m128i a, __m128i b, __m128i c)
{
    const __m128i z = _mm_setzero_si128();
    const __m128i lo = paeth16(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z), _mm_unpacklo_epi8(c, z));
    const __m128i hi = paeth16(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z), _mm_unpackhi_epi8(c, z));
    return _mm_packus_epi16(lo, hi);
}

inline __m128i average(__m128i a, __m128i b)
{
    return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

// Adds the five filters' sums of bytes [from, i) to s, i the last multiple of 16 past
// from that fits; gives i. from is at least 3, the pixel's bytes.
inline std::size_t add_sums(const std::uint8_t* row, const std::uint8_t* prior, std::size_t from, std::size_t bytes,
                            std::uint32_t s[5])
{
    const __m128i z = _mm_setzero_si128();
    __m128i sum[5] = {z, z, z, z, z};
    std::size_t i = from;
    for (; i + 16 <= bytes; i += 16) {
        const __m128i x = load(row + i), a = load(row + i - 3), b = load(prior + i), c = load(prior + i - 3);
        sum[0] = _mm_add_epi64(sum[0], _mm_sad_epu8(magnitude8(x), z));
        sum[1] = _mm_add_epi64(sum[1], _mm_sad_epu8(magnitude8(_mm_sub_epi8(x, a)), z));
        sum[2] = _mm_add_epi64(sum[2], _mm_sad_epu8(magnitude8(_mm_sub_epi8(x, b)), z));
        sum[3] = _mm_add_epi64(sum[3], _mm_sad_epu8(magnitude8(_mm_sub_epi8(x, average(a, b))), z));
        sum[4] = _mm_add_epi64(sum[4], _mm_sad_epu8(magnitude8(_mm_sub_epi8(x, paeth(a, b, c))), z));
    }
    for (int f = 0; f < 5; ++f) {
        alignas(16) std::uint64_t v[2];
        _mm_store_si128(reinterpret_cast<__m128i*>(v), sum[f]);
        // Modulo 2^32, as the scalar sums wrap.
        s[f] += static_cast<std::uint32_t>(v[0] + v[1]);
    }
    return i;
}

// Writes filter type's bytes [from, i) of the row into o, as add_sums goes; gives i.
inline std::size_t write_filtered(int type, const std::uint8_t* row, const std::uint8_t* prior, std::size_t from,
                                  std::size_t bytes, std::uint8_t* o)
{
    std::size_t i = from;
    for (; i + 16 <= bytes; i += 16) {
        const __m128i x = load(row + i), a = load(row + i - 3), b = load(prior + i);
        const __m128i p = type == 1 ? a : type == 2 ? b : type == 3 ? average(a, b) : paeth(a, b, load(prior + i - 3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), _mm_sub_epi8(x, p));
    }
    return i;
}

} // namespace simd
#endif

// One row filtered into out (1 + bytes): the filter whose bytes, taken as signed, have the
// smallest sum of magnitudes, which is libpng's own choice. The sums come first, in one
// pass without branches, and only the chosen filter is written.
void filter_row(const std::uint8_t* row, const std::uint8_t* prior, std::size_t bytes, std::uint8_t* out,
                std::vector<std::uint8_t>& zeros)
{
    constexpr std::size_t bpp = 3;
    if (!prior) {
        zeros.assign(bytes, 0);
        prior = zeros.data();
    }
    auto mag = [](int v) { return static_cast<std::uint32_t>(std::abs(static_cast<std::int8_t>(static_cast<std::uint8_t>(v)))); };
    auto avg_of = [](int a, int b) { return (a + b) >> 1; };
    std::uint32_t s[5] = {0, 0, 0, 0, 0};
    const std::size_t head = std::min(bpp, bytes);
    for (std::size_t i = 0; i < head; ++i) {
        const int x = row[i], b = prior[i];
        s[0] += mag(x);
        s[1] += mag(x);
        s[2] += mag(x - b);
        s[3] += mag(x - (b >> 1));
        s[4] += mag(x - b); // Paeth with a = c = 0 picks b
    }
    std::size_t from = bpp;
#if defined(__SSE2__)
    if (bytes > bpp)
        from = simd::add_sums(row, prior, bpp, bytes, s);
#endif
    for (std::size_t i = from; i < bytes; ++i) {
        const int x = row[i], a = row[i - bpp], b = prior[i], c = prior[i - bpp];
        s[0] += mag(x);
        s[1] += mag(x - a);
        s[2] += mag(x - b);
        s[3] += mag(x - avg_of(a, b));
        s[4] += mag(x - paeth(a, b, c));
    }
    int type = 0;
    for (int f = 1; f < 5; ++f)
        if (s[f] < s[type])
            type = f;
    out[0] = static_cast<std::uint8_t>(type);
    std::uint8_t* o = out + 1;
#if defined(__SSE2__)
    if (type != 0 && bytes > bpp) {
        // The first pixel has no left neighbour (0), so Paeth predicts the byte above.
        for (std::size_t i = 0; i < bpp; ++i)
            o[i] = static_cast<std::uint8_t>(row[i] - (type == 1 ? 0 : type == 3 ? prior[i] >> 1 : prior[i]));
        for (std::size_t i = simd::write_filtered(type, row, prior, bpp, bytes, o); i < bytes; ++i) {
            const int a = row[i - bpp], b = prior[i], c = prior[i - bpp];
            const int p = type == 1 ? a : type == 2 ? b : type == 3 ? avg_of(a, b) : paeth(a, b, c);
            o[i] = static_cast<std::uint8_t>(row[i] - p);
        }
        return;
    }
#endif
    switch (type) {
    case 0:
        std::memcpy(o, row, bytes);
        break;
    case 1:
        for (std::size_t i = 0; i < bytes; ++i)
            o[i] = static_cast<std::uint8_t>(row[i] - (i >= bpp ? row[i - bpp] : 0));
        break;
    case 2:
        for (std::size_t i = 0; i < bytes; ++i)
            o[i] = static_cast<std::uint8_t>(row[i] - prior[i]);
        break;
    case 3:
        for (std::size_t i = 0; i < bytes; ++i)
            o[i] = static_cast<std::uint8_t>(row[i] - avg_of(i >= bpp ? row[i - bpp] : 0, prior[i]));
        break;
    default:
        for (std::size_t i = 0; i < bytes; ++i)
            o[i] = static_cast<std::uint8_t>(
                row[i] - paeth(i >= bpp ? row[i - bpp] : 0, prior[i], i >= bpp ? prior[i - bpp] : 0));
        break;
    }
}

struct band {
    std::uint64_t index = 0;
    int rows = 0;
    bool last = false;
    std::vector<std::uint8_t> pixels;   // rows * stride
    std::vector<std::uint8_t> prior;    // the row above the first, empty for the top band
    std::vector<std::uint8_t> output;   // IDAT chunk(s), ready to write
    uLong adler = 1;
    uLong length = 0;                   // filtered bytes, for adler32_combine
    bool failed = false;
    bool out_of_memory = false;
};

} // namespace

struct png_stream::state {
    FILE* out = nullptr;
    int width = 0, height = 0;
    std::size_t stride = 0;
    int level = 6;
    int band_rows = 1;
    std::size_t max_in_flight = 2;

    // Filled by write_rows until band_rows rows are in.
    std::unique_ptr<band> filling;
    std::vector<std::uint8_t> last_row;
    int rows_in = 0;
    std::uint64_t next_index = 0;
    bool finished = false;

    // Bands are compressed on the pool and written in order by the writer.
    util::thread_pool* pool = nullptr;
    uLong adler = 1; // on the writer's thread only
    std::unique_ptr<util::ordered_writer> writer;

    void compress(band& b) const
    {
        const std::size_t filtered_size = (stride + 1) * static_cast<std::size_t>(b.rows);
        std::vector<std::uint8_t> filtered(filtered_size);
        std::vector<std::uint8_t> scratch;
        for (int r = 0; r < b.rows; ++r) {
            const std::uint8_t* row = b.pixels.data() + stride * static_cast<std::size_t>(r);
            const std::uint8_t* prior = r > 0 ? row - stride : (b.prior.empty() ? nullptr : b.prior.data());
            filter_row(row, prior, stride, filtered.data() + (stride + 1) * static_cast<std::size_t>(r), scratch);
        }
        std::vector<std::uint8_t>().swap(b.pixels);
        b.adler = adler32(adler32(0L, Z_NULL, 0), filtered.data(), static_cast<uInt>(filtered_size));
        b.length = static_cast<uLong>(filtered_size);

        z_stream z{};
        // Raw deflate: the zlib header and the Adler-32 are written once for the whole file.
        if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_FILTERED) != Z_OK) {
            b.failed = true;
            return;
        }
        // Room for the chunk's length and type, and the zlib header before the first band.
        const std::size_t head = b.index == 0 ? 2 : 0;
        b.output.assign(8 + head, 0);
        z.next_in = filtered.data();
        z.avail_in = static_cast<uInt>(filtered_size);
        // Compressed a piece at a time into a small buffer: the output is usually far
        // smaller than the bound zlib would have us set aside.
        std::uint8_t piece[1 << 16];
        const int flush = b.last ? Z_FINISH : Z_SYNC_FLUSH;
        int rc = Z_OK;
        do {
            z.next_out = piece;
            z.avail_out = sizeof piece;
            rc = deflate(&z, flush);
            b.output.insert(b.output.end(), piece, piece + (sizeof piece - z.avail_out));
        } while (rc == Z_OK && (z.avail_in != 0 || z.avail_out == 0));
        deflateEnd(&z);
        if ((b.last && rc != Z_STREAM_END) || (!b.last && rc != Z_OK && rc != Z_BUF_ERROR) || z.avail_in != 0) {
            b.failed = true;
            return;
        }
        if (head) {
            // 32 K window, deflate; the check bits make the pair a multiple of 31.
            const int flevel = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
            const unsigned cmf = 0x78, flg0 = static_cast<unsigned>(flevel << 6);
            b.output[8] = static_cast<std::uint8_t>(cmf);
            b.output[9] = static_cast<std::uint8_t>(flg0 + (31 - (cmf * 256 + flg0) % 31) % 31);
        }
        // The Adler-32 after the last band, and the CRC: filled in by the writer.
        b.output.resize(b.output.size() + (b.last ? 4 : 0) + 4);
    }

    // A compressed band written after those before it, on the writer's thread.
    util::result<void> write_band(band& b)
    {
        if (b.failed)
            return util::output_error("Can't write PNG", b.out_of_memory ? "out of memory" : "the compressor failed");
        const uLong combined = b.index == 0 ? b.adler : adler32_combine(adler, b.adler, b.length);
        std::uint8_t* o = b.output.data();
        const std::size_t size = b.output.size() - 12;
        if (b.last)
            put32(o + 8 + size - 4, static_cast<std::uint32_t>(combined));
        put32(o, static_cast<std::uint32_t>(size));
        std::memcpy(o + 4, "IDAT", 4);
        put32(o + 8 + size, static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0), o + 4, static_cast<uInt>(size + 4))));
        errno = 0;
        if (std::fwrite(o, 1, b.output.size(), out) != b.output.size())
            return util::output_error("Can't write PNG", errno ? std::strerror(errno) : "the write failed");
        adler = combined;
        return {};
    }

    // Hands the filled band to the pool, waiting while too many are in flight.
    util::result<void> submit()
    {
        std::shared_ptr<band> b(std::move(filling));
        last_row.assign(b->pixels.end() - static_cast<std::ptrdiff_t>(stride), b->pixels.end());
        // The writer's indices count the bands, as their own indices do.
        const std::uint64_t index = TRY(writer->reserve());
        pool->post([this, b, i = index] {
            try {
                compress(*b);
            } catch (const std::bad_alloc&) {
                b->failed = true;
                b->out_of_memory = true;
            }
            writer->put(i, [this, b] { return write_band(*b); });
        });
        return {};
    }
};

png_stream::png_stream(std::unique_ptr<state> s) : s_(std::move(s)) {}

png_stream::~png_stream()
{
    if (!s_)
        return;
    // Abandoned (a failure or a cancel elsewhere): nothing more reaches the file. The
    // writer waits for the bands still being compressed before it goes.
    if (!s_->finished)
        s_->writer->cancel();
    // Not reset: the bands in flight still reach it through the pointer.
    static_cast<void>(s_->writer->finish());
}

util::result<std::unique_ptr<png_stream>> png_stream::start(FILE* out, int width, int height, util::thread_pool& pool,
                                                            const png_stream_options& options)
{
    if (width <= 0 || height <= 0)
        return util::output_error("Can't write PNG", "the picture has no pixels");
    // PNG allows 2^31 - 1 in each direction; a row must also fit a band in memory.
    if (static_cast<std::uint64_t>(width) * 3 + 1 > (1u << 30))
        return util::output_error("Can't write PNG", "the picture is too wide");
    auto s = std::make_unique<state>();
    s->out = out;
    s->width = width;
    s->height = height;
    s->stride = static_cast<std::size_t>(width) * 3;
    s->level = std::clamp(options.level, 0, 9);
    s->pool = &pool;
    const int threads = s->pool->size();
    // Bands of about 1 MiB: large enough that restarting the compressor's window at each
    // costs nothing measurable, small enough that many fit the memory allowed.
    constexpr std::size_t band_bytes = 1 << 20;
    s->band_rows = static_cast<int>(std::clamp<std::size_t>(band_bytes / s->stride, 1, static_cast<std::size_t>(height)));
    const std::size_t band_size = s->stride * static_cast<std::size_t>(s->band_rows);
    // Each band in flight holds its pixels, then its filtered rows and their deflated
    // form: about twice its size at the worst moment.
    const std::uint64_t fits = options.memory / (2 * static_cast<std::uint64_t>(band_size));
    s->max_in_flight = static_cast<std::size_t>(std::clamp<std::uint64_t>(fits, 2, 2 * static_cast<std::uint64_t>(threads) + 2));

    std::uint8_t ihdr[13];
    put32(ihdr, static_cast<std::uint32_t>(width));
    put32(ihdr + 4, static_cast<std::uint32_t>(height));
    ihdr[8] = 8;  // bits per sample
    ihdr[9] = 2;  // truecolour
    ihdr[10] = 0; // deflate
    ihdr[11] = 0; // adaptive filtering
    ihdr[12] = 0; // not interlaced
    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> head(signature, signature + 8);
    const std::vector<std::uint8_t> header = chunk("IHDR", ihdr, sizeof ihdr);
    head.insert(head.end(), header.begin(), header.end());
    errno = 0;
    if (std::fwrite(head.data(), 1, head.size(), out) != head.size())
        return util::output_error("Can't write PNG", errno ? std::strerror(errno) : "the write failed");

    s->writer = std::make_unique<util::ordered_writer>(s->max_in_flight);
    return std::unique_ptr<png_stream>(new png_stream(std::move(s)));
}

util::result<void> png_stream::write_rows(const std::uint8_t* rows, int count)
{
    state& s = *s_;
    if (count < 0 || count > s.height - s.rows_in)
        return util::output_error("Can't write PNG", "more rows than the picture has");
    while (count > 0) {
        if (!s.filling) {
            s.filling = std::make_unique<band>();
            band& b = *s.filling;
            b.index = s.next_index++;
            b.prior = s.last_row;
            b.pixels.reserve(s.stride * static_cast<std::size_t>(std::min(s.band_rows, s.height - s.rows_in)));
        }
        band& b = *s.filling;
        const int take = std::min(count, s.band_rows - b.rows);
        b.pixels.insert(b.pixels.end(), rows, rows + s.stride * static_cast<std::size_t>(take));
        b.rows += take;
        s.rows_in += take;
        rows += s.stride * static_cast<std::size_t>(take);
        count -= take;
        if (b.rows == s.band_rows || s.rows_in == s.height) {
            b.last = s.rows_in == s.height;
            util::result<void> r = s.submit();
            if (!r)
                return r;
        }
    }
    return {};
}

util::result<void> png_stream::finish()
{
    state& s = *s_;
    if (s.rows_in != s.height)
        return util::output_error("Can't write PNG", "the picture is missing rows");
    s.finished = true;
    if (util::result<void> written = s.writer->finish(); !written)
        return written;
    const std::vector<std::uint8_t> end = chunk("IEND", nullptr, 0);
    errno = 0;
    if (std::fwrite(end.data(), 1, end.size(), s.out) != end.size() || std::fflush(s.out) != 0)
        return util::output_error("Can't write PNG", errno ? std::strerror(errno) : "the write failed");
    return {};
}

int png_stream::band_rows() const
{
    return s_->band_rows;
}
