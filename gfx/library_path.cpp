#include "gfx/library_path.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "util/path_text.h"

namespace fs = std::filesystem;

std::string library_file_name(int32_t n)
{
    // Four bytes keep three characters: a number above 999 or below -99 is cut.
    char number[4];
    std::snprintf(number, sizeof number, "%03i", static_cast<int>(n));
    return std::string("gfx") + number;
}

namespace {

// Paths in messages use the system's own separator, as its other paths do.
#ifdef _WIN32
constexpr char separator = '\\';
#else
constexpr char separator = '/';
#endif

// "gfx/" inside folder, with the system's separators.
std::string gfx_folder_in(const std::string& folder)
{
    return folder + separator + "gfx" + separator;
}

} // namespace

std::string library_path(int32_t n)
{
    return gfx_folder_in(".") + library_file_name(n) + ".tkx";
}

std::string library_path_in(const std::string& folder, int32_t n)
{
    return gfx_folder_in(folder) + library_file_name(n) + ".tkx";
}

std::string library_places_text(const std::vector<std::string>& folders)
{
    std::string text = "looked in ";
    for (size_t i = 0; i < folders.size(); ++i) {
        if (i > 0)
            text += i + 1 == folders.size() ? " and " : ", ";
        text += gfx_folder_in(folders[i]);
    }
    return text;
}

namespace {

bool same_ignoring_case(const std::string& a, const std::string& b)
{
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// The entries of folder whose names equal name without regard to case, in name order, so that
// the choice does not depend on the order the folder lists them in.
std::vector<std::string> matching_entries(const fs::path& folder, const std::string& name)
{
    std::vector<std::string> matches;
    std::error_code ec;
    fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string entry = util::text_of(it->path().filename());
        if (same_ignoring_case(entry, name))
            matches.push_back(entry);
    }
    std::sort(matches.begin(), matches.end());
    return matches;
}

// Follows parts [part, end) from current; where a name is missing, tries every folder that
// matches it, as two folders may differ in case only.
bool follow(const fs::path& current, fs::path::iterator part, fs::path::iterator end, fs::path& found)
{
    std::error_code ec;
    if (part == end) {
        if (!fs::is_regular_file(current, ec))
            return false;
        found = current;
        return true;
    }
    std::string name = util::text_of(*part);
    auto join = [&](const std::string& n) { return current.empty() ? util::path_of(n) : current / util::path_of(n); };
    auto rest = std::next(part);
    if (name == "." || name == ".." || fs::exists(join(name), ec))
        if (follow(join(name), rest, end, found))
            return true;
    for (const auto& entry : matching_entries(current, name))
        if (entry != name && follow(join(entry), rest, end, found))
            return true;
    return false;
}

} // namespace

std::string find_path_ignoring_case(const std::string& path)
{
    std::error_code ec;
    fs::path wanted = util::path_of(path);
    if (fs::is_regular_file(wanted, ec))
        return path;
    fs::path relative = wanted.relative_path();
    fs::path found;
    if (!follow(wanted.root_path(), relative.begin(), relative.end(), found))
        return std::string();
    return util::text_of(found);
}
