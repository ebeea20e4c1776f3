// std::filesystem paths made from and turned into UTF-8 text, the encoding every path
// has in this program. A plain std::string would be taken in the system's narrow
// encoding, which on Windows is a code page rather than UTF-8.
#pragma once

#include <filesystem>
#include <string>

namespace util {

inline std::filesystem::path path_of(const std::string& text)
{
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string text_of(const std::filesystem::path& path)
{
    const std::u8string u = path.u8string();
    return std::string(u.begin(), u.end());
}

// True for a Windows extended-length path (\\?\C:\..., \\?\UNC\...): absolute already, and
// taken by the system literally, so it must be neither made absolute nor normalised.
inline bool is_extended_length(const std::string& text)
{
    return text.size() >= 4 && (text[0] == '\\' || text[0] == '/') && (text[1] == '\\' || text[1] == '/') &&
           text[2] == '?' && (text[3] == '\\' || text[3] == '/');
}

} // namespace util
