#include "tests/support/test_support.h"

#include <allegro.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "util/path_text.h"
#include "util/platform.h"
#ifdef _WIN32
#include "tests/support/host_shell.h"
#endif

namespace {

bool allegro_started = false;

} // namespace

void start_allegro_headless(int depth)
{
    if (!allegro_started) {
        if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0)
            throw std::runtime_error("Allegro could not start");
        allegro_started = true;
    }
    set_color_depth(depth);
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string shell_quoted(const std::string& s)
{
    std::string out = "'";
    for (char ch : s)
        out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return out + "'";
}

#ifdef _WIN32
// Under Wine the command goes to the host's shell, so the tests use the same tools as on
// Linux; the paths they name are the host's, which Wine's Z: drive shows at the same
// place. The shell writes the command's output and status to files beside it.
std::string run_command(const std::string& command, int* status)
{
    const util::result<std::string> made = util::platform::make_unique_folder("/tmp/tarnmap-command-");
    if (!made)
        throw std::runtime_error("cannot run " + command + ": " + made.err().what);
    const std::string dir = *made;
    // The host's shell starts in no particular folder: it goes to the test's own, which is
    // on the Z: drive (the host's /).
    std::string here = util::text_of(std::filesystem::current_path());
    if (here.size() >= 2 && (here[0] == 'Z' || here[0] == 'z') && here[1] == ':')
        here.erase(0, 2);
    for (char& c : here)
        if (c == '\\')
            c = '/';
    const std::string body = "cd " + shell_quoted(here.empty() ? "/" : here) + " || exit 125\n" + command + "\n";
    write_file(dir + "/run.sh", std::vector<uint8_t>(body.begin(), body.end()));
    // The status file, renamed into place last, says the command has ended. What the
    // shell itself says (a folder it cannot enter) goes to the output too.
    const std::string script = "/bin/sh " + shell_quoted(dir + "/run.sh") + " > " + shell_quoted(dir + "/out") +
                               " 2>&1\necho $? > " + shell_quoted(dir + "/status.part") + " && mv " +
                               shell_quoted(dir + "/status.part") + " " + shell_quoted(dir + "/status") + "\n";
    write_file(dir + "/wrap.sh", std::vector<uint8_t>(script.begin(), script.end()));
    std::string code;
    std::string output;
    if (const std::string refused = start_host_shell(dir + "/wrap.sh"); !refused.empty())
        output = refused + "\n";
    else
        for (int waited = 0; waited < 600000 && code.empty(); waited += 5) {
            code = file_text(dir + "/status");
            if (code.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    output += file_text(dir + "/out");
    if (code.empty() && output.empty())
        output = "the host's shell never ended the command\n";
    if (status)
        *status = code.empty() ? -1 : std::atoi(code.c_str());
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return output;
}
#else
std::string run_command(const std::string& command, int* status)
{
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        throw std::runtime_error("cannot run " + command);
    std::string output;
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, n);
    int rc = pclose(pipe);
    if (status)
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return output;
}
#endif

std::string file_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<uint8_t> file_bytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

rgb_picture box_mean(const rgb_picture& in, int n)
{
    rgb_picture out;
    out.w = (in.w + n - 1) / n;
    out.h = (in.h + n - 1) / n;
    out.rgb.resize(static_cast<size_t>(out.w) * static_cast<size_t>(out.h) * 3);
    for (int oy = 0; oy < out.h; ++oy)
        for (int ox = 0; ox < out.w; ++ox)
            for (int c = 0; c < 3; ++c) {
                double sum = 0;
                int count = 0;
                for (int y = oy * n; y < std::min(in.h, oy * n + n); ++y)
                    for (int x = ox * n; x < std::min(in.w, ox * n + n); ++x, ++count)
                        sum += in.rgb[(static_cast<size_t>(y) * static_cast<size_t>(in.w) + static_cast<size_t>(x)) * 3 +
                                      static_cast<size_t>(c)];
                out.rgb[(static_cast<size_t>(oy) * static_cast<size_t>(out.w) + static_cast<size_t>(ox)) * 3 +
                        static_cast<size_t>(c)] = static_cast<uint8_t>(std::floor(sum / count + 0.5));
            }
    return out;
}

uint32_t rgb_picture::at(int x, int y) const
{
    if (x < 0 || y < 0 || x >= w || y >= h)
        return 0;
    const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 3;
    return (uint32_t(rgb[i]) << 16) | (uint32_t(rgb[i + 1]) << 8) | rgb[i + 2];
}

std::set<std::string> names_in(const std::string& dir)
{
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

std::string case_name(size_t index, const std::string& text)
{
    std::string name = std::to_string(index);
    bool gap = true;
    for (unsigned char c : text) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (kept) {
            if (gap)
                name += '_';
            name += static_cast<char>(c);
        }
        gap = !kept;
        if (name.size() >= 48)
            break;
    }
    return name;
}
