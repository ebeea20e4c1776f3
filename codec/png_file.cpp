#include "codec/png_file.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstring>

#include "util/platform.h"

namespace {

// libpng reports through longjmp; the message is kept here so the caller can name it.
// Only plain data lives in the frames that libpng may jump across.
struct png_failure {
    char message[256] = "";
};

void on_error(png_structp png, png_const_charp message)
{
    auto* failure = static_cast<png_failure*>(png_get_error_ptr(png));
    std::snprintf(failure->message, sizeof failure->message, "%s", message);
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

struct memory_sink {
    std::vector<std::uint8_t>* bytes;
};

void write_to_memory(png_structp png, png_bytep data, png_size_t size)
{
    auto* sink = static_cast<memory_sink*>(png_get_io_ptr(png));
    sink->bytes->insert(sink->bytes->end(), data, data + size);
}

void flush_nothing(png_structp) {}

struct memory_source {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at;
};

void read_from_memory(png_structp png, png_bytep out, png_size_t size)
{
    auto* src = static_cast<memory_source*>(png_get_io_ptr(png));
    if (size > src->size - src->at)
        png_error(png, "the file ends early");
    std::memcpy(out, src->data + src->at, size);
    src->at += size;
}

bool valid_shape(int width, int height, int channels)
{
    return width > 0 && height > 0 && (channels == 3 || channels == 4) && width <= 0x7FFFFFFF / 4;
}

// Returns false with failure set; the rows pointer array is the caller's.
struct encoding {
    int level = png_default_level;
    bool quick_filters = false;
    const png_texts* texts = nullptr;
};

// libpng's text records for texts, pointing into its strings.
std::vector<png_text> text_records(const png_texts& texts)
{
    std::vector<png_text> records(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        records[i].compression = PNG_TEXT_COMPRESSION_NONE;
        records[i].key = const_cast<char*>(texts[i].first.c_str());
        records[i].text = const_cast<char*>(texts[i].second.c_str());
        records[i].text_length = texts[i].second.size();
    }
    return records;
}

bool encode(png_structp png, png_infop info, const std::uint8_t* pixels, int width, int height, int channels,
            const encoding& how, png_text* texts, int text_count, png_failure* failure)
{
    const int level = how.level;
    const bool quick_filters = how.quick_filters;
    if (setjmp(png_jmpbuf(png)))
        return false;
    if (text_count > 0)
        png_set_text(png, info, texts, text_count);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (level >= 0)
        png_set_compression_level(png, level);
    // Map pictures are mostly flat runs and repeated tiles: the Up and Sub filters catch
    // nearly all of that at a fraction of the cost of trying every filter on every row.
    if (quick_filters)
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB | PNG_FILTER_UP);
    png_write_info(png, info);
    const std::size_t stride = static_cast<std::size_t>(width) * channels;
    for (int y = 0; y < height; ++y)
        png_write_row(png, pixels + stride * static_cast<std::size_t>(y));
    png_write_end(png, info);
    (void)failure;
    return true;
}

util::result<void> write_with(void (*setup)(png_structp, void*), void* io, const std::uint8_t* pixels, int width,
                              int height, int channels, const encoding& how = {})
{
    if (!valid_shape(width, height, channels))
        return util::output_error("Can't write PNG", "the picture has no pixels or an unknown layout");
    std::vector<png_text> texts = how.texts ? text_records(*how.texts) : std::vector<png_text>();
    png_failure failure;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, on_error, on_warning);
    if (!png)
        return util::output_error("Can't write PNG", "out of memory");
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return util::output_error("Can't write PNG", "out of memory");
    }
    setup(png, io);
    errno = 0;
    const bool ok = encode(png, info, pixels, width, height, channels, how, texts.data(), static_cast<int>(texts.size()),
                           &failure);
    const int error = errno;
    png_destroy_write_struct(&png, &info);
    if (!ok) {
        // A failed write of the stream shows as libpng's "Write Error"; errno says why.
        std::string why = error != 0 ? std::strerror(error) : failure.message;
        return util::output_error("Can't write PNG", why);
    }
    return {};
}

struct decoded_header {
    png_uint_32 width = 0, height = 0;
    int channels = 0;
};

bool read_header(png_structp png, png_infop info, decoded_header* header, std::uint64_t max_pixels,
                 png_failure* failure)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info);
    const png_uint_32 h = png_get_image_height(png, info);
    if (static_cast<std::uint64_t>(w) * h > max_pixels) {
        std::snprintf(failure->message, sizeof failure->message, "the picture (%u x %u) is too large", w, h);
        return false;
    }
    const int type = png_get_color_type(png, info);
    const bool alpha = (type & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    header->width = w;
    header->height = h;
    header->channels = alpha ? 4 : 3;
    if (png_get_channels(png, info) != header->channels || png_get_bit_depth(png, info) != 8) {
        std::snprintf(failure->message, sizeof failure->message, "unexpected pixel layout after conversion");
        return false;
    }
    return true;
}

bool read_rows(png_structp png, png_infop info, png_bytep* rows, png_failure*)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_image(png, rows);
    png_read_end(png, info);
    return true;
}

util::result<packed_picture> read_with(void (*setup)(png_structp, void*), void* io, std::uint64_t max_pixels)
{
    png_failure failure;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &failure, on_error, on_warning);
    if (!png)
        return util::out_of_memory("Can't read PNG");
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return util::out_of_memory("Can't read PNG");
    }
    setup(png, io);
    // Dimensions up to PNG's own limit; the caller's limit is checked in read_header.
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    decoded_header header;
    if (!read_header(png, info, &header, max_pixels, &failure)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return util::error{"Can't read PNG", failure.message};
    }
    packed_picture pixels;
    pixels.width = static_cast<int>(header.width);
    pixels.height = static_cast<int>(header.height);
    pixels.channels = header.channels;
    const std::size_t stride = static_cast<std::size_t>(header.width) * header.channels;
    std::vector<png_bytep> rows;
    try {
        pixels.data.resize(stride * header.height);
        rows.resize(header.height);
    } catch (const std::bad_alloc&) {
        png_destroy_read_struct(&png, &info, nullptr);
        return util::out_of_memory("Can't read PNG");
    }
    for (png_uint_32 y = 0; y < header.height; ++y)
        rows[y] = pixels.data.data() + stride * y;
    const bool ok = read_rows(png, info, rows.data(), &failure);
    png_destroy_read_struct(&png, &info, nullptr);
    if (!ok)
        return util::error{"Can't read PNG", failure.message};
    return pixels;
}

} // namespace

util::result<void> write_png(FILE* out, const std::uint8_t* pixels, int width, int height, int channels, int level)
{
    util::result<void> r = write_with([](png_structp png, void* io) { png_init_io(png, static_cast<FILE*>(io)); },
                                      out, pixels, width, height, channels, encoding{level});
    if (r && std::fflush(out) != 0)
        return util::output_error("Can't write PNG", std::strerror(errno));
    return r;
}

util::result<std::vector<std::uint8_t>> encode_png(const std::uint8_t* pixels, int width, int height, int channels,
                                                   int level, bool quick_filters, const png_texts& texts)
{
    std::vector<std::uint8_t> bytes;
    memory_sink sink{&bytes};
    TRY(write_with([](png_structp png, void* io) { png_set_write_fn(png, io, write_to_memory, flush_nothing); },
                   &sink, pixels, width, height, channels, encoding{level, quick_filters, &texts}));
    return bytes;
}

util::result<packed_picture> read_png(FILE* in, std::uint64_t max_pixels)
{
    return read_with([](png_structp png, void* io) { png_init_io(png, static_cast<FILE*>(io)); }, in, max_pixels);
}

util::result<packed_picture> read_png(const std::vector<std::uint8_t>& bytes, std::uint64_t max_pixels)
{
    memory_source src{bytes.data(), bytes.size(), 0};
    return read_with([](png_structp png, void* io) { png_set_read_fn(png, io, read_from_memory); }, &src,
                     max_pixels);
}

util::result<packed_picture> read_png_file(const std::string& path, std::uint64_t max_pixels)
{
    FILE* in = util::platform::open_file(path, "rb");
    if (!in)
        return util::error{"Can't read PNG " + path, std::strerror(errno)};
    util::result<packed_picture> r = read_png(in, max_pixels);
    std::fclose(in);
    if (!r)
        return util::error{"Can't read PNG " + path, r.err().why};
    return r;
}

namespace {

bool read_texts(png_structp png, png_infop info, png_texts* texts, png_failure*)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_info(png, info);
    png_textp records = nullptr;
    const int count = png_get_text(png, info, &records, nullptr);
    for (int i = 0; i < count; ++i)
        texts->emplace_back(records[i].key, std::string(records[i].text, records[i].text_length));
    return true;
}

} // namespace

util::result<png_texts> read_png_texts(const std::string& path)
{
    FILE* in = util::platform::open_file(path, "rb");
    if (!in)
        return util::error{"Can't read PNG " + path, std::strerror(errno)};
    png_failure failure;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &failure, on_error, on_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        std::fclose(in);
        return util::out_of_memory("Can't read PNG " + path);
    }
    png_init_io(png, in);
    png_texts texts;
    const bool ok = read_texts(png, info, &texts, &failure);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(in);
    if (!ok)
        return util::error{"Can't read PNG " + path, failure.message};
    return texts;
}
