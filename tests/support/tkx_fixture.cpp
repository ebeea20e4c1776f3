#include "tests/support/tkx_fixture.h"

#include <allegro.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "gfx/pe.h"
#include "tests/support/test_support.h"
#include "util/path_text.h"
#include "util/platform.h"

#ifndef TARNMAP_LINK_TKX
#error "TARNMAP_LINK_TKX must name tools/link-tkx"
#endif

namespace {

void run_linker(const std::string& out_path, const std::vector<std::string>& args, bool pe32)
{
    std::string command = shell_quoted(TARNMAP_LINK_TKX);
    if (pe32)
        command += " --pe32";
    command += ' ';
    command += shell_quoted(out_path);
    for (const auto& a : args) {
        command += ' ';
        command += shell_quoted(a);
    }
    int status = 0;
    std::string output = run_command(command + " 2>&1", &status);
    if (status != 0)
        throw std::runtime_error("linking " + out_path + " failed (status " + std::to_string(status) + "): " + output);
}

} // namespace

void link_tkx_files(const std::string& out_path, const std::vector<std::pair<int, std::string>>& files, bool pe32)
{
    std::vector<std::string> args;
    for (const auto& [id, file] : files)
        args.push_back(std::to_string(id) + "=" + file);
    run_linker(out_path, args, pe32);
}

void link_tkx(const std::string& out_path, const std::vector<tkx_resource>& resources, bool pe32)
{
    temp_dir work;
    std::vector<std::string> args;
    int n = 0;
    for (const auto& r : resources) {
        std::string bmp = work.file(std::to_string(n++) + ".bmp");
        if (save_bmp(bmp.c_str(), r.picture, nullptr) != 0)
            throw std::runtime_error("save_bmp failed for " + bmp);
        std::string name = std::to_string(r.id);
        if (r.language != 0)
            name += ':' + std::to_string(r.language);
        args.push_back(name + "=" + bmp);
    }
    run_linker(out_path, args, pe32);
}

temp_dir::temp_dir()
{
#ifdef _WIN32
    // The host's /tmp through Wine's Z: drive, so that the host's tools (link-tkx) read
    // and write the same paths as the test.
    const std::string base = "/tmp/";
#else
    const std::string base = util::text_of(std::filesystem::temp_directory_path()) + "/";
#endif
    const util::result<std::string> made = util::platform::make_unique_folder(base + "tarnmap-test-");
    if (!made)
        throw std::runtime_error("cannot make a temporary folder: " + made.err().what);
    path_ = *made;
}

temp_dir::~temp_dir()
{
    std::error_code ec;
    std::filesystem::remove_all(util::path_of(path_), ec);
}

namespace {

std::string name_text(const pe_module& module, const pe_resource_name& n)
{
    return n.named ? std::string("'").append(pe_name_text(module, n)).append("'") : std::to_string(n.id);
}

} // namespace

std::string wrestool_listing(const pe_module& module)
{
    std::string out;
    for (const auto& r : module.resources) {
        char tail[96];
        // wrestool names the types it knows: a bitmap's, here.
        const bool bitmap = !r.type.named && r.type.id == pe_rt_bitmap;
        std::snprintf(tail, sizeof tail, " [%soffset=0x%x size=%u]\n", bitmap ? "type=bitmap " : "", r.data_rva, r.size);
        out += "--type=" + name_text(module, r.type) + " --name=" + name_text(module, r.name) + " --language=" +
               name_text(module, r.language) + tail;
    }
    return out;
}

std::vector<uint8_t> dib_of(BITMAP* picture)
{
    temp_dir work;
    const std::string bmp = work.file("picture.bmp");
    if (save_bmp(bmp.c_str(), picture, nullptr) != 0)
        throw std::runtime_error("save_bmp failed for " + bmp);
    const std::string text = file_text(bmp);
    if (text.size() < 14)
        throw std::runtime_error("save_bmp wrote no file header in " + bmp);
    return std::vector<uint8_t>(text.begin() + 14, text.end());
}
