// Pieces the programs' command lines share.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "util/result.h"

namespace CLI {
class App;
}

// The version every program reports for --version.
inline constexpr const char* program_version = "0.1.0";
// The line under it: whose the programs are and under which licence (LICENSE).
inline constexpr const char* program_licence = "Copyright (c) 2026 the tarnmap authors. Released under the MIT licence.";

// What --version prints for program: its name and version, then program_licence.
std::string version_text(const char* program);

// A whole decimal int, sign allowed; false for anything else (blanks, overflow, "1x").
bool parse_int(const std::string& s, int& out);

// "0,1,2" or "0-3,6": a bit per drawn layer (0 to 6).
util::result<unsigned> parse_layers(const std::string& text);

// A console program started without arguments in a console of its own (double-clicked
// in Explorer), whose console would close before its message could be read: says what it
// is and how to run it from a command prompt, with example, then waits for a key; status
// 2 then, as for the missing argument. nullopt otherwise.
std::optional<int> greet_when_double_clicked(CLI::App& app, int argc, const char* example);

// Parses the command line with app. nullopt: the program goes on. Otherwise the status to
// end with: 0 after --help or --version (printed), 2 after a mistake, told in one message
// with the hint to ask for --help ("unknown option --layer; did you mean --layers?").
std::optional<int> parse_command_line(CLI::App& app, int argc, char** argv);

// The progress line on a terminal: the percentage, the rows done and the time so far, at
// most ten times a second (and once more at the end), wiped by clear.
class progress_line {
public:
    explicit progress_line(bool shown) : shown_(shown), start_(clock::now()) {}

    // Shows done (0 to 1) of rows; always true, so it can stand as a progress callback.
    bool update(double done, int rows);
    void clear();

private:
    using clock = std::chrono::steady_clock;
    bool shown_;
    bool printed_ = false;
    clock::time_point start_, last_;
};
