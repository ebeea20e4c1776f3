// Graphics libraries for tests, linked from Allegro bitmaps by the real mingw-w64 binutils.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct BITMAP;

struct tkx_resource {
    int id;            // resource id (tile id + 100)
    BITMAP* picture;   // saved as a BMP file with Allegro's save_bmp
    int language = 0;  // primary | sublanguage << 10
};

// Links the pictures into a PE library at out_path (PE32+ unless pe32); throws
// std::runtime_error with the tool's output when linking fails.
void link_tkx(const std::string& out_path, const std::vector<tkx_resource>& resources, bool pe32 = false);

// Links prepared BMP files (resource id, file) into a PE library at out_path.
void link_tkx_files(const std::string& out_path, const std::vector<std::pair<int, std::string>>& files,
                    bool pe32 = false);

// A fresh empty directory under the system's temporary folder, removed with the object.
class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct pe_module;

// The module's resources in the form `wrestool -l` lists them.
std::string wrestool_listing(const pe_module& module);

// The picture as save_bmp writes it, without the 14-byte file header: the resource a
// linker makes of that BMP file.
std::vector<uint8_t> dib_of(BITMAP* picture);
