#include "tmx/tile_library.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "codec/png_file.h"
#include "gfx/colour.h"
#include "gfx/dib.h"
#include "gfx/dib_writer.h"
#include "gfx/library_path.h"
#include "gfx/pe.h"
#include "gfx/tile_set.h"
#include "tmx/tmx_file.h"
#include "tmx/tmx_format.h"
#include "util/byte_reader.h"
#include "util/file_bytes.h"
#include "util/path_text.h"
#include "util/platform.h"
#include "util/safe_output.h"

namespace fs = std::filesystem;

namespace {

// A tile picture file or a tileset above these is no tile of a library.
constexpr uint64_t tile_file_max_size = 64ull << 20;
constexpr uint64_t tile_max_pixels = 16ull << 20;
constexpr uint64_t tsx_max_size = 32ull << 20;
constexpr uint16_t first_tile_resource = 101;  // tile 1; tile 0 is the blank one

bool digits(const std::string& s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

bool is_bitmap(const pe_resource_info& r)
{
    return !r.type.named && r.type.id == pe_rt_bitmap && !r.name.named && !r.language.named && r.name.id <= 0xFFFF &&
           r.language.id <= 0xFFFF;
}

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Hidden by the key at some depth: black is keyed; pink, and what lands on it at 15 or
// 16 bits or on the 8-bit palette's index 0, is the mask colour.
bool hidden_somewhere(gfx::rgb8 c)
{
    return (c.r | c.g | c.b) == 0 || (c.r >= 248 && c.g <= 7 && c.b >= 248);
}

// The nearest colour that no depth hides; a 16-bit library's step is 8.
gfx::rgb8 nearest_shown(gfx::rgb8 c, bool sixteen)
{
    if ((c.r | c.g | c.b) == 0)
        return {0, 0, static_cast<uint8_t>(sixteen ? 8 : 1)};
    const int raise_green = 8 - c.g, lower_red = c.r - 247, lower_blue = c.b - 247;
    if (sixteen || (raise_green <= lower_red && raise_green <= lower_blue))
        return {c.r, 8, c.b};
    if (lower_red <= lower_blue)
        return {247, c.g, c.b};
    return {c.r, c.g, 247};
}

util::result<tile_rgba> rgba_of_tile(const tile& t, const gfx::pixel_format& format)
{
    tile_rgba p;
    p.width = t.width();
    p.height = t.height();
    p.rgba.assign(static_cast<size_t>(p.width) * static_cast<size_t>(p.height) * 4, 0);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            if (!t.sprite.opaque(x, y))
                continue;
            const gfx::rgb8 c = gfx::colour_parts(format, t.sprite.pixel(x, y));
            uint8_t* out = &p.rgba[(static_cast<size_t>(y) * static_cast<size_t>(p.width) + static_cast<size_t>(x)) * 4];
            out[0] = c.r, out[1] = c.g, out[2] = c.b, out[3] = 255;
        }
    return p;
}

// The BMP file's DIB: the file without its 14-byte header, whose pixels must follow the
// header, masks and palette as a bitmap resource's do.
util::result<std::span<const uint8_t>> dib_of_bmp(const std::vector<uint8_t>& file)
{
    try {
        const util::byte_reader r(file);
        if (r.u8(0, "file header") != 'B' || r.u8(1, "file header") != 'M')
            return util::error{"not a BMP file", ""};
        const uint64_t header = r.u32(14, "bitmap header"), bits = r.u16(header == 12 ? 24 : 28, "bitmap header");
        uint64_t palette = 0;
        if (bits <= 8) {
            const uint64_t used = header == 12 ? 0 : r.u32(46, "bitmap header");
            palette = (used ? used : uint64_t{1} << bits) * (header == 12 ? 3 : 4);
        }
        const uint64_t masks = header == 40 && r.u32(30, "bitmap header") == 3 ? 12 : 0;
        if (r.u32(10, "file header") != 14 + header + masks + palette)
            return util::error{"its pixels do not follow the header and palette", ""};
        return r.sub(14, r.size() - 14, "bitmap").bytes();
    } catch (const util::bounds_error& e) {
        return util::error{std::string("too short: ") + e.what, ""};
    }
}

} // namespace

bool tile_rgba::operator==(const tile_rgba& o) const
{
    if (width != o.width || height != o.height || rgba.size() != o.rgba.size())
        return false;
    for (size_t i = 0; i < rgba.size(); i += 4)
        if (rgba[i + 3] != o.rgba[i + 3] || (rgba[i + 3] && !std::equal(&rgba[i], &rgba[i + 3], &o.rgba[i])))
            return false;
    return true;
}

util::result<tile_rgba> tile_picture(std::span<const uint8_t> dib)
{
    tile_set_options options;  // 32 bits, keyed as the viewer keys
    util::result<std::unique_ptr<tile>> t = decode_tile(options, dib, 0, 0);
    if (!t)
        return util::error{"Not a picture", t.err().why, t.err().kind};
    return rgba_of_tile(**t, options.format);
}

util::result<tile_rgba> read_tile_file(const std::string& path)
{
    util::result<std::vector<uint8_t>> bytes = util::read_regular_file(path, tile_file_max_size);
    if (!bytes)
        return util::error{"Can't read " + path, bytes.err().why};
    if (lower(util::text_of(util::path_of(path).extension())) == ".bmp") {
        util::result<std::span<const uint8_t>> dib = dib_of_bmp(*bytes);
        util::result<tile_rgba> p = dib ? tile_picture(*dib) : util::result<tile_rgba>(dib.err());
        if (!p)
            return util::error{"Can't read " + path, p.err().why.empty() ? p.err().what : p.err().why};
        return p;
    }
    util::result<packed_picture> png = read_png(*bytes, tile_max_pixels);
    if (!png)
        return util::error{"Can't read " + path, png.err().why};
    if (png->width > dib_max_side || png->height > dib_max_side)
        return util::error{"Can't read " + path, "larger than a bitmap may be"};
    tile_rgba p;
    p.width = png->width;
    p.height = png->height;
    p.rgba.resize(static_cast<size_t>(p.width) * static_cast<size_t>(p.height) * 4);
    const size_t channels = static_cast<size_t>(png->channels);
    for (size_t i = 0; i * 4 < p.rgba.size(); ++i) {
        const uint8_t* in = &png->data[i * channels];
        const bool drawn = channels == 3 || in[3] >= 128;
        for (int c = 0; c < 3; ++c)
            p.rgba[i * 4 + static_cast<size_t>(c)] = drawn ? in[c] : 0;
        p.rgba[i * 4 + 3] = drawn ? 255 : 0;
    }
    return p;
}

namespace {

// A level of a resource's path as the writer takes it, a name's UTF-16 units as stored.
pe_write_name write_name(const pe_module& module, const pe_resource_name& n)
{
    if (!n.named)
        return {false, n.id, {}};
    const util::byte_reader units =
        util::byte_reader(module.bytes).sub(n.text_offset, uint64_t{n.text_length} * 2, "resource name");
    pe_write_name out{true, 0, {}};
    for (uint64_t i = 0; i < n.text_length; ++i)
        out.text.push_back(static_cast<char16_t>(units.u16(i * 2, "resource name")));
    return out;
}

} // namespace

// Whatever is no bitmap by number (other types, bitmaps named by a text) goes into the
// new library as it was, whether or not the bitmaps are kept.
void library_builder::keep_others(const pe_module& module)
{
    for (const pe_resource_info& r : module.resources) {
        if (is_bitmap(r))
            continue;
        if (r.language.named || r.language.id > 0xFFFF) {
            unkept_ = "a resource in a language named by a text";
            continue;
        }
        others_.push_back({write_name(module, r.type), write_name(module, r.name), static_cast<uint16_t>(r.language.id),
                           r.data});
    }
}

library_builder::library_builder(std::shared_ptr<const pe_module> original, bool keep_original)
    : original_(std::move(original))
{
    if (!original_)
        return;
    std::map<std::pair<uint16_t, uint16_t>, std::span<const uint8_t>> all;
    for (const pe_resource_info& r : original_->resources)
        if (is_bitmap(r))
            all.emplace(std::pair<uint16_t, uint16_t>(static_cast<uint16_t>(r.name.id), static_cast<uint16_t>(r.language.id)),
                        r.data);
    // The usual form: the one most bitmaps have, the first of them on a tie.
    std::vector<std::pair<dib_storage, int>> forms;
    for (const auto& [key, data] : all) {
        std::optional<dib_storage> s = dib_storage_of(data);
        if (!s)
            continue;
        auto it = std::find_if(forms.begin(), forms.end(), [&](const auto& f) { return f.first == *s; });
        if (it == forms.end())
            forms.emplace_back(std::move(*s), 1);
        else
            ++it->second;
    }
    int best = 0;
    for (const auto& [form, count] : forms)
        if (count > best)
            usual_ = form, best = count;
    originals_ = std::move(all);
    keep_others(*original_);
    if (keep_original)
        kept_ = originals_;
}

uint16_t library_builder::only_language(uint16_t id) const
{
    auto it = originals_.lower_bound({id, 0});
    if (it == originals_.end() || it->first.first != id)
        return 0;
    auto next = std::next(it);
    return next != originals_.end() && next->first.first == id ? 0 : it->first.second;
}

util::result<void> library_builder::put(uint16_t id, uint16_t language, const tile_rgba& picture)
{
    const std::pair<uint16_t, uint16_t> key{id, language};
    made_.erase(key);
    kept_.erase(key);
    if (auto it = originals_.find(key); it != originals_.end()) {
        util::result<tile_rgba> was = tile_picture(it->second);
        if (was && *was == picture) {
            kept_.emplace(key, it->second);
            return {};
        }
    }
    if (picture.width < 1 || picture.height < 1 || picture.width > dib_max_side || picture.height > dib_max_side)
        return util::error{"Can't pack bitmap " + std::to_string(id), "a picture of no pixels or too many"};
    const bool sixteen = usual_.bits == 16;
    const size_t pixels = static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height);
    std::vector<uint8_t> rgb(pixels * 3, 0);  // left out: the key colour, black
    uint64_t moved = 0;
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t* in = &picture.rgba[i * 4];
        if (in[3] == 0)
            continue;
        gfx::rgb8 c{in[0], in[1], in[2]};
        if (hidden_somewhere(c))
            c = nearest_shown(c, sixteen), ++moved;
        rgb[i * 3] = c.r, rgb[i * 3 + 1] = c.g, rgb[i * 3 + 2] = c.b;
    }
    if (moved)
        reports_.push_back({id, language, moved});
    std::optional<std::vector<uint8_t>> dib = dib_encode(usual_, rgb.data(), picture.width, picture.height);
    if (!dib)
        dib = dib_encode(dib_storage{}, rgb.data(), picture.width, picture.height);  // 24 bits hold any colour
    made_.emplace(key, std::move(*dib));
    return {};
}

util::result<std::vector<uint8_t>> library_builder::write(pe_kind kind) const
{
    std::vector<pe_write_resource> resources = others_;
    const pe_write_name bitmap{false, pe_rt_bitmap, {}};
    for (const auto& [key, data] : kept_)
        resources.push_back({bitmap, {false, key.first, {}}, key.second, data});
    for (const auto& [key, data] : made_)
        resources.push_back({bitmap, {false, key.first, {}}, key.second, data});
    for (const pe_write_resource& r : resources)
        if (!r.name.named && r.name.id == 0)
            return util::error{"Can't write the graphics library", "bitmap id 0 cannot be loaded by id"};
    return pe_write_resources(resources, kind);
}

namespace {

// A tile picture in the folder being built, written straight: the folder is the
// temporary, put in place whole at its commit.
util::result<void> write_png_to(const fs::path& path, const tile_rgba& p)
{
    const std::string name = util::text_of(path);
    util::result<std::vector<uint8_t>> png = encode_png(p.rgba.data(), p.width, p.height, 4);
    if (!png)
        return util::error{"Can't save " + name, png.err().text()};
    std::unique_ptr<FILE, int (*)(FILE*)> file(util::platform::open_file(name, "wb"), std::fclose);
    const bool written = file && std::fwrite(png->data(), 1, png->size(), file.get()) == png->size();
    if (!written || std::fclose(file.release()) != 0)
        return util::error{"Can't save " + name + ": " + std::strerror(errno), ""};
    return {};
}

// "gfx003" gives 3; a name of no library gives 0.
int library_number(const std::string& stem)
{
    const std::string s = lower(stem);
    if (s.size() != 6 || s.compare(0, 3, "gfx") != 0 || !digits(s.substr(3)))
        return 0;
    return std::stoi(s.substr(3));
}

// "101.png", "101-1033.png": a name unpacking gives a picture.
bool id_named(const std::string& name)
{
    const size_t dot = name.find('.');
    return dot > 0 && dot != std::string::npos &&
           std::all_of(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(dot),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '-'; });
}

std::string picture_name(uint32_t id, uint32_t language, bool several)
{
    std::string name = std::to_string(id);
    if (several) {
        name += '-';
        name += std::to_string(language);
    }
    name += ".png";
    return name;
}

// An existing folder is replaced only when it holds nothing but what unpacking writes
// (pictures named by id, tilesets): never a folder of other files named by mistake.
util::result<void> replaceable(const std::string& folder)
{
    std::error_code ec;
    const fs::path path = util::path_of(folder);
    if (!fs::is_directory(fs::symlink_status(path, ec)))
        return {};
    for (const fs::directory_entry& e : fs::directory_iterator(path, ec)) {
        const fs::path name = e.path().filename();
        const std::string ext = lower(util::text_of(name.extension()));
        const bool ours = e.is_regular_file(ec) && (ext == ".tsx" || (ext == ".png" && id_named(util::text_of(name))));
        if (!ours)
            return util::error{"Can't save " + folder, "the folder holds other files (" + util::text_of(name) +
                                                           "); name a new folder or one made by unpacking"};
    }
    return {};
}

} // namespace

util::result<void> unpack_library(const std::string& library_path, const std::string& folder)
{
    util::result<std::shared_ptr<pe_module>> loaded = pe_load(library_path);
    if (!loaded)
        return util::error{"Failed to load library: " + library_path, loaded.err().why, loaded.err().kind};
    const pe_module& module = **loaded;
    std::map<uint32_t, int> languages;
    for (const pe_resource_info& r : module.resources)
        if (is_bitmap(r))
            ++languages[r.name.id];
    if (util::result<void> r = replaceable(folder); !r)
        return r;
    util::install_output_signal_handlers();
    util::result<std::unique_ptr<util::output_folder>> made = util::output_folder::make(folder, true);
    if (!made)
        return util::error{"Can't save " + folder + ": " + made.err().what, ""};
    const fs::path building = util::path_of((*made)->path());
    const std::string stem = util::text_of(util::path_of(library_path).stem());
    tmx_tileset tileset;
    tileset.library = library_number(stem);
    std::error_code ec;
    const fs::path from = fs::relative(fs::absolute(util::path_of(library_path), ec),
                                       fs::absolute(util::path_of(folder), ec), ec);
    if (!ec)
        tileset.library_file = util::text_of(from);
    for (const pe_resource_info& r : module.resources) {
        if (!is_bitmap(r))
            continue;
        util::result<tile_rgba> p = tile_picture(r.data);
        if (!p)
            return util::error{"Can't unpack bitmap " + std::to_string(r.name.id) + " of " + library_path, p.err().why};
        const std::string name = picture_name(r.name.id, r.language.id, languages[r.name.id] > 1);
        if (util::result<void> w = write_png_to(building / util::path_of(name), *p); !w)
            return w;
        // The tileset holds the tiles the viewer draws: each id's bitmap that it takes.
        const std::span<const uint8_t>* drawn = pe_find_bitmap(module, r.name.id);
        if (r.name.id >= first_tile_resource && drawn && drawn->data() == r.data.data())
            tileset.tiles[static_cast<int>(r.name.id) - 100] = {name, p->width, p->height};
    }
    const std::string tsx = util::text_of(building / util::path_of(stem + ".tsx"));
    if (util::result<void> w = util::save_file(tsx, write_tsx(tileset)); !w)
        return w;
    if (util::result<void> r = (*made)->commit(); !r)
        return util::error{"Can't save " + folder + ": " + r.err().what, ""};
    return {};
}

namespace {

struct picture_entry {
    uint16_t id = 0;
    std::optional<uint16_t> language;  // none: the original's only one, else neutral
};

std::optional<uint32_t> small_number(const std::string& s, uint32_t most)
{
    if (s.empty() || s.size() > 5 || !digits(s))
        return std::nullopt;
    const uint32_t n = static_cast<uint32_t>(std::stoul(s));
    return n <= most ? std::optional<uint32_t>(n) : std::nullopt;
}

// "105.png", "105-1033.bmp": the bitmap a file's name says it is, in any case.
std::optional<picture_entry> entry_of_name(const std::string& file_name)
{
    const fs::path p = util::path_of(file_name);
    const std::string ext = lower(util::text_of(p.extension())), stem = util::text_of(p.stem());
    if (ext != ".png" && ext != ".bmp")
        return std::nullopt;
    const size_t dash = stem.find('-');
    std::optional<uint32_t> id = small_number(stem.substr(0, dash), 0xFFFF);
    if (!id || *id == 0)
        return std::nullopt;
    picture_entry e{static_cast<uint16_t>(*id), std::nullopt};
    if (dash != std::string::npos) {
        std::optional<uint32_t> language = small_number(stem.substr(dash + 1), 0xFFFF);
        if (!language)
            return std::nullopt;
        e.language = static_cast<uint16_t>(*language);
    }
    return e;
}

using entry_files = std::map<std::pair<uint16_t, std::optional<uint16_t>>, fs::path>;

struct folder_pictures {
    entry_files files;
    std::vector<fs::path> sources;  // libraries the tilesets say their pictures came from
};

// The tiles of a Tiled tileset of separate images: tile id + 100 is the bitmap's id.
util::result<void> add_tileset(const fs::path& tsx, folder_pictures& found)
{
    entry_files& files = found.files;
    const std::string name = util::text_of(tsx);
    util::result<std::vector<uint8_t>> bytes = util::read_regular_file(name, tsx_max_size);
    if (!bytes)
        return util::error{"Can't read " + name, bytes.err().why};
    pugi::xml_document doc;
    if (!doc.load_buffer(bytes->data(), bytes->size()) || !doc.child("tileset"))
        return util::error{"Can't read " + name, "no tileset"};
    for (pugi::xml_node p : doc.child("tileset").child("properties").children("property"))
        if (std::string(p.attribute("name").value()) == tmx_format::library_file_property && *p.attribute("value").value())
            found.sources.push_back(tsx.parent_path() / util::path_of(p.attribute("value").value()));
    for (pugi::xml_node t : doc.child("tileset").children("tile")) {
        std::optional<uint32_t> id = small_number(t.attribute("id").value(), 0xFFFF - 100);
        const std::string source = t.child("image").attribute("source").value();
        if (!id || source.empty())
            return util::error{"Can't read " + name, "tile \"" + std::string(t.attribute("id").value()) +
                                                         "\" is no tile id with an image of its own"};
        if (*id == 0)
            continue;  // the blank tile has no bitmap
        picture_entry e{static_cast<uint16_t>(*id + 100), std::nullopt};
        const std::optional<picture_entry> named = entry_of_name(util::text_of(util::path_of(source).filename()));
        if (named && named->id == e.id)
            e.language = named->language;
        for (auto it = files.begin(); it != files.end();)  // the tileset's picture wins
            it = it->first.first == e.id && it->first.second == e.language ? files.erase(it) : std::next(it);
        files[{e.id, e.language}] = tsx.parent_path() / util::path_of(source);
    }
    return {};
}

util::result<folder_pictures> pictures_of(const std::string& in)
{
    const fs::path given = util::path_of(in);
    std::error_code ec;
    const bool tsx = lower(util::text_of(given.extension())) == ".tsx";
    const fs::path folder = tsx ? given.parent_path() : given;
    if (!tsx && !fs::is_directory(folder, ec))
        return util::error{"Can't pack " + in, "no folder of pictures or .tsx tileset"};
    folder_pictures found;
    entry_files& files = found.files;
    std::vector<fs::path> tilesets;
    for (const fs::directory_entry& e : fs::directory_iterator(folder.empty() ? "." : folder, ec)) {
        const std::string file_name = util::text_of(e.path().filename());
        if (std::optional<picture_entry> p = entry_of_name(file_name))
            files[{p->id, p->language}] = e.path();
        else if (!tsx && lower(util::text_of(e.path().extension())) == ".tsx")
            tilesets.push_back(e.path());
    }
    if (ec)
        return util::error{"Can't pack " + in, ec.message()};
    if (tsx)
        tilesets = {given};
    std::sort(tilesets.begin(), tilesets.end());
    for (const fs::path& t : tilesets)
        TRY(add_tileset(t, found));
    if (files.empty())
        return util::error{"Can't pack " + in, "no pictures named by id (101.png, 101-1033.bmp) and no tiles"};
    return found;
}

// The library already at path, if there is one; a file there that is none is refused.
util::result<std::shared_ptr<pe_module>> existing_library(const std::string& path)
{
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(util::path_of(path), ec)))
        return std::shared_ptr<pe_module>();
    util::result<std::shared_ptr<pe_module>> loaded = pe_load(path);
    if (!loaded)
        return util::error{"Can't pack into " + path, "it is no graphics library (" + loaded.err().why +
                                                          "); name a new file or a library"};
    return loaded;
}

} // namespace

util::result<std::vector<key_colour_report>> pack_library(const std::string& in, const std::string& out_path,
                                                          pe_kind kind)
{
    const folder_pictures found = TRY(pictures_of(in));
    std::shared_ptr<pe_module> original = TRY(existing_library(out_path));
    // A new library takes its forms and unchanged bytes from the one the pictures came
    // from, when that is still there.
    for (size_t i = 0; !original && i < found.sources.size(); ++i)
        if (util::result<std::shared_ptr<pe_module>> source = pe_load(util::text_of(found.sources[i])))
            original = std::move(*source);
    library_builder builder(original, false);
    if (!builder.unkept().empty() && fs::exists(fs::symlink_status(util::path_of(out_path))))
        return util::error{"Can't pack into " + out_path, "it holds " + builder.unkept() +
                                                              ", which a packed library cannot keep; name a new file"};
    for (const auto& [key, path] : found.files) {
        const tile_rgba picture = TRY(read_tile_file(util::text_of(path)));
        const uint16_t language = key.second ? *key.second : builder.only_language(key.first);
        TRY(builder.put(key.first, language, picture));
    }
    const std::vector<uint8_t> bytes = TRY(builder.write(kind));
    TRY(util::save_file(out_path, {reinterpret_cast<const char*>(bytes.data()), bytes.size()}));
    return builder.reports();
}
