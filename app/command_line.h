// Pieces the command lines of tarnmap-render share.
#pragma once

#include <chrono>
#include <string>

#include "util/result.h"

// "0,1,2" or "0-3,6": a bit per drawn layer (0 to 6).
util::result<unsigned> parse_layers(const std::string& text);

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
