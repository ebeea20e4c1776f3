#include "tests/support/test_support.h"

#include <allegro.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <cerrno>
#include <chrono>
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
