#include "app/common/command_line.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include <CLI/CLI.hpp>

#include <vector>

#include "app/common/report.h"
#include "util/platform.h"
#include "util/text.h"
#include "map/geometry.h"

bool parse_int(const std::string& s, int& out)
{
    if (s.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(s.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < INT_MIN || v > INT_MAX)
        return false;
    out = static_cast<int>(v);
    return true;
}

namespace {

// Edits (insert, delete, replace) that turn a into b.
size_t edit_distance(const std::string& a, const std::string& b)
{
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The option of app that an unknown "--name" most likely meant; empty when none is near.
std::string nearest_option(const CLI::App& app, const std::string& typed)
{
    const std::string name = typed.substr(0, typed.find('='));
    std::string best;
    size_t best_distance = 3; // farther than two edits is no longer a typing mistake
    for (const CLI::Option* option : app.get_options()) {
        for (const std::string& long_name : option->get_lnames()) {
            const std::string candidate = "--" + long_name;
            const bool prefix = name.size() > 2 && candidate.rfind(name, 0) == 0;
            const size_t d = prefix ? 1 : edit_distance(name, candidate);
            if (d < best_distance) {
                best_distance = d;
                best = candidate;
            }
        }
    }
    return best;
}

std::string unknown_option_text(const CLI::App& app, const std::string& typed)
{
    const std::string name = typed.substr(0, typed.find('='));
    const std::string near = nearest_option(app, typed);
    return near.empty() ? "unknown option " + name : "unknown option " + name + "; did you mean " + near + "?";
}

} // namespace

std::optional<int> greet_when_double_clicked(CLI::App& app, int argc, const char* example)
{
    if (argc > 1 || !util::platform::console_of_its_own())
        return std::nullopt;
    // The console is 80 columns wide: the description's lines are wrapped again for it.
    std::string description = app.get_description();
    std::replace(description.begin(), description.end(), '\n', ' ');
    std::printf("%s %s\n\n%s\n\n"
                "This is a console program: run it from a command prompt (Command Prompt or\n"
                "PowerShell) in the folder that holds the map and its gfx\\ folder, for example\n"
                "    %s\n"
                "\"%s --help\" lists every option.\n\n"
                "Press any key to close this window.\n",
                app.get_name().c_str(), program_version, util::wrapped(description, 79).c_str(), example,
                app.get_name().c_str());
    std::fflush(stdout);
    util::platform::wait_for_key();
    return usage_status;
}

std::optional<int> parse_command_line(CLI::App& app, int argc, char** argv)
{
    // Extras are let through so that an unknown option is told as one, before what it
    // left unparsed (its value taken for an argument, a required argument missing).
    app.allow_extras();
    std::string mistake;
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        mistake = e.what();
    }
    // "--" ends the options (a thumbnailer passes file names after it); CLI11 hands it back
    // among the extras while it lets extras through.
    std::vector<std::string> extras = app.remaining();
    extras.erase(std::remove(extras.begin(), extras.end(), std::string("--")), extras.end());
    // What follows "--" is an argument, whatever it starts with.
    std::vector<std::string> after_end;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--") {
            after_end.assign(argv + i + 1, argv + argc);
            break;
        }
    for (const std::string& arg : extras)
        if (arg.size() > 1 && arg[0] == '-' && arg != "-" &&
            std::find(after_end.begin(), after_end.end(), arg) == after_end.end()) {
            mistake = unknown_option_text(app, arg);
            break;
        }
    if (mistake.empty() && !extras.empty()) {
        mistake = extras.size() > 1 ? "The following arguments were not expected:"
                                    : "The following argument was not expected:";
        for (const std::string& arg : extras)
            mistake += " " + arg;
    }
    if (mistake.empty())
        return std::nullopt;
    usage_message(mistake);
    return usage_status;
}

util::result<unsigned> parse_layers(const std::string& text)
{
    const util::error bad{"Bad --layers: " + text, "give layers 0 to 6 as a list such as 0,1,2 or 0-3,6"};
    unsigned mask = 0;
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::string item = text.substr(at, comma - at);
        const std::size_t dash = item.find('-');
        int from = 0, to = 0;
        if (dash == std::string::npos) {
            if (!parse_int(item, from))
                return bad;
            to = from;
        } else if (!parse_int(item.substr(0, dash), from) || !parse_int(item.substr(dash + 1), to)) {
            return bad;
        }
        if (from < 0 || to >= geo::drawn_layers || from > to)
            return bad;
        for (int l = from; l <= to; ++l)
            mask |= 1u << l;
        at = comma + 1;
    }
    return mask;
}

bool progress_line::update(double done, int rows)
{
    if (!shown_)
        return true;
    const auto now = clock::now();
    if (printed_ && now - last_ < std::chrono::milliseconds(100) && done < 1.0)
        return true;
    last_ = now;
    printed_ = true;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    std::fprintf(stderr, "\r%3d%%  rows %d/%d  %.1f s\033[K", static_cast<int>(done * 100),
                 static_cast<int>(done * rows + 0.5), rows, seconds);
    std::fflush(stderr);
    return true;
}

void progress_line::clear()
{
    if (printed_) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }
    printed_ = false;
}

std::string version_text(const char* program)
{
    return std::string(program) + " " + program_version + "\n" + program_licence;
}
