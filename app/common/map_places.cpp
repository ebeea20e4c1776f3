#include "app/common/map_places.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "gfx/library_path.h"
#include "gfx/pe.h"
#include "util/path_text.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace {

std::string folder_of(const std::string& map_path)
{
    const fs::path beside = util::path_of(map_path).parent_path();
    return beside.empty() ? std::string(".") : util::text_of(beside);
}

} // namespace

std::string settings_path_for(const std::string& map_path)
{
    std::error_code ec;
    // Anything by that name here counts, even what cannot be read: it is refused with its
    // name rather than passed over for another file.
    if (map_path.empty() || fs::exists(fs::symlink_status(config_file_name, ec)))
        return config_file_name;
    const fs::path beside = util::path_of(folder_of(map_path)) / config_file_name;
    if (fs::exists(fs::symlink_status(beside, ec)))
        return util::text_of(beside);
    return config_file_name;
}

util::result<settings_t> settings_for_chosen_map(const settings_t& window, const std::string& map_path)
{
    const std::string file = settings_path_for(map_path);
    // The working folder's file, or none beside the map either: read already.
    if (file == config_file_name)
        return window;
    return with_window_of(TRY(load_settings_file(file.c_str())), window);
}

std::vector<std::string> library_folders_for(const std::string& map_path)
{
    std::vector<std::string> folders{"."};
    const std::string beside = map_path.empty() ? "." : folder_of(map_path);
    std::error_code ec;
    if (beside != "." && !fs::equivalent(util::path_of(beside), ".", ec))
        folders.push_back(beside);
    return folders;
}

tile_set_options tile_options_beside(const settings_t& s, const gfx::pixel_format& format,
                                     const std::string& map_path)
{
    tile_set_options o = tile_options_for(s, format);
    o.folders = library_folders_for(map_path);
    return o;
}

util::error explain_sheet_failure(const util::error& e, tile_set& tiles, int tiles003)
{
    std::string path;
    for (const std::string& folder : tiles.options().folders)
        if (path = find_path_ignoring_case(library_path_in(folder, 3)); !path.empty())
            break;
    if (path.empty())
        return e;
    const util::result<std::shared_ptr<pe_module>> loaded = pe_load(path);
    if (!loaded)
        return e;
    const std::shared_ptr<pe_module>& module = *loaded;
    auto held = [&](int id) { return id == 0 || pe_find_bitmap(*module, tile_resource_id(id)) != nullptr; };
    int first_missing = 0;
    while (first_missing < tiles003 && held(first_missing))
        ++first_missing;
    if (first_missing == tiles003)
        return e;  // every tile asked for is there: the sheet failed for another reason
    // The sheet may have failed before it came to that tile (its own size, a tile before
    // it that cannot be decoded): only the missing tile's own refusal is explained.
    const util::result<const tile*> missing = tiles.get(3, first_missing);
    if (missing || missing.err().what != e.what || missing.err().why != e.why)
        return e;
    // Ids past this one wrap around to the resources of low ids.
    constexpr int max_id = 65536 - 100;
    int count = 0;
    while (count < max_id && held(count))
        ++count;
    int total = 0;
    for (int id = 0; id < max_id; ++id)
        total += held(id) ? 1 : 0;
    if (total == count)
        return util::error{e.what, util::format_text("the tiles003 setting is %i, but %s holds %i tiles (0 to %i); "
                                               "set tiles003 = %i in tarnmap.ini",
                                               tiles003, path.c_str(), count, count - 1, count)};
    return util::error{e.what, util::format_text("the tiles003 setting is %i, but %s holds %i tiles and no tile %i; "
                                           "set tiles003 = %i in tarnmap.ini",
                                           tiles003, path.c_str(), total, first_missing, first_missing)};
}

util::input_files inputs_of_map(const std::string& map_path, const std::string& settings_path,
                                const std::vector<std::string>& library_folders)
{
    util::input_files inputs{{map_path, "the map " + map_path}, {settings_path, "the settings file " + settings_path}};
    // The libraries a map draws from: gfx003 .. gfx007.
    for (int n = 3; n <= 7; ++n)
        if (const std::string path = find_library_file(library_folders, n); !path.empty())
            inputs.push_back({path, "the graphics library " + path});
    return inputs;
}
