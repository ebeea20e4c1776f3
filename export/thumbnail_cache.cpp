#include "export/thumbnail_cache.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "codec/png_file.h"
#include "export/fit.h"
#include "util/md5.h"
#include "util/path_text.h"
#include "util/safe_output.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* map_mime_type = "application/x-tarnmap-map";

// True when a byte stands for itself in a file URI's path.
bool kept_in_uri(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::strchr("-._~!$&'()*+,=:@/", c) != nullptr;
}

// Whether the lexically normal absolute path inside lies in folder, or is it.
bool under(const fs::path& folder, const fs::path& inside)
{
    auto f = folder.begin(), i = inside.begin();
    for (; f != folder.end(); ++f, ++i) {
        if (f->empty())
            continue; // the empty last part of a folder written with a trailing slash
        if (i == inside.end() || *f != *i)
            return false;
    }
    return true;
}

fs::path normal_absolute(const std::string& path)
{
    std::error_code ec;
    fs::path p = fs::absolute(util::path_of(path), ec);
    return (ec ? util::path_of(path) : p).lexically_normal();
}

// The value of key among texts, or null.
const std::string* text_of(const png_texts& texts, const char* key)
{
    for (const auto& [k, v] : texts)
        if (k == key)
            return &v;
    return nullptr;
}

// The folder and any missing folders above it, each made for the owner alone; folders that
// are there already are left as they are.
util::result<void> make_private_folder(const fs::path& folder)
{
    std::error_code ec;
    if (folder.empty() || fs::is_directory(folder, ec))
        return {};
    if (auto above = make_private_folder(folder.parent_path()); !above)
        return above;
    if (fs::create_directory(folder, ec))
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec)
        return util::output_error("Can't make the thumbnail folder " + util::text_of(folder), ec.message());
    return {};
}

util::result<void> write_one(const std::string& path, const packed_picture& picture, const png_texts& texts)
{
    if (auto made = make_private_folder(util::path_of(path).parent_path()); !made)
        return made;
    const std::vector<std::uint8_t> bytes =
        TRY(encode_png(picture.data.data(), picture.width, picture.height, 3, 9, false, texts));
    const std::unique_ptr<util::output_file> out = TRY(util::output_file::open(path));
    // Owner only before it takes the name: a thumbnail shows what the map holds.
    std::error_code ec;
    fs::permissions(util::path_of(out->temporary()), fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace, ec);
    if (ec)
        return util::output_error("Can't save " + path, ec.message());
    if (std::fwrite(bytes.data(), 1, bytes.size(), out->stream()) != bytes.size())
        return out->failure(std::strerror(errno));
    return out->commit();
}

} // namespace

std::string file_uri(const std::string& absolute_path)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : absolute_path) {
        if (kept_in_uri(c)) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri;
}

util::result<thumbnail_stamp> stamp_of(const std::string& path)
{
    thumbnail_stamp stamp;
    const fs::path absolute = normal_absolute(path);
    std::error_code ec;
    const auto status = fs::status(absolute, ec);
    if (ec || !fs::is_regular_file(status))
        return util::error{"Can't make a thumbnail of " + path, ec ? ec.message() : "it is not a file"};
    const auto written = fs::last_write_time(absolute, ec);
    const std::uintmax_t size = ec ? 0 : fs::file_size(absolute, ec);
    if (ec)
        return util::error{"Can't make a thumbnail of " + path, ec.message()};
    stamp.path = util::text_of(absolute);
    stamp.uri = file_uri(stamp.path);
    const auto since_1970 = std::chrono::file_clock::to_sys(written).time_since_epoch();
    stamp.mtime = std::chrono::floor<std::chrono::seconds>(since_1970).count();
    stamp.size = size;
    return stamp;
}

std::string thumbnail_path(const std::string& cache, const thumbnail_stamp& stamp, int size)
{
    const char* folder = size <= thumbnail_normal_size ? "normal" : "large";
    return util::text_of(util::path_of(cache) / folder / (util::md5_hex(stamp.uri) + ".png"));
}

bool inside_cache(const std::string& cache, const thumbnail_stamp& stamp)
{
    if (under(normal_absolute(cache), util::path_of(stamp.path)))
        return true;
    // The same folders reached through links.
    std::error_code ec, ec2;
    const fs::path real_cache = fs::weakly_canonical(util::path_of(cache), ec);
    const fs::path real_map = fs::weakly_canonical(util::path_of(stamp.path), ec2);
    return !ec && !ec2 && under(real_cache, real_map);
}

bool thumbnails_current(const std::string& cache, const thumbnail_stamp& stamp)
{
    const std::string mtime = std::to_string(stamp.mtime);
    for (int size : {thumbnail_normal_size, thumbnail_large_size}) {
        auto texts = read_png_texts(thumbnail_path(cache, stamp, size));
        if (!texts)
            return false;
        const std::string* uri = text_of(*texts, "Thumb::URI");
        const std::string* written = text_of(*texts, "Thumb::MTime");
        if (!uri || !written || *uri != stamp.uri || *written != mtime)
            return false;
    }
    return true;
}

util::result<void> write_thumbnails(const std::string& cache, const thumbnail_stamp& stamp, const map_data& map,
                                    tile_set& tiles, const render_options& render, const export_options& options,
                                    util::thread_pool& pool, const std::string& software)
{
    const packed_picture large = TRY(fit_map(map, tiles, render, thumbnail_large_size, options, pool));
    packed_picture normal = large;
    if (std::max(large.width, large.height) > thumbnail_normal_size) {
        const fit_plan plan = plan_fit(large.width, large.height, thumbnail_normal_size);
        normal.width = plan.width;
        normal.height = plan.height;
        normal.data = resample_rgb(large.data.data(), large.width, large.height, plan.width, plan.height);
    }
    const png_texts texts{{"Thumb::URI", stamp.uri},
                          {"Thumb::MTime", std::to_string(stamp.mtime)},
                          {"Thumb::Size", std::to_string(stamp.size)},
                          {"Thumb::Mimetype", map_mime_type},
                          {"Software", software}};
    // The large one last: a reader that finds it finds the normal one current too.
    if (auto written = write_one(thumbnail_path(cache, stamp, thumbnail_normal_size), normal, texts); !written)
        return written;
    return write_one(thumbnail_path(cache, stamp, thumbnail_large_size), large, texts);
}
