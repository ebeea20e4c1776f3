// tarnmap-render MAP --web DIR: where the page goes, what stops it and its progress line;
// the folder itself is written by export/web_folder.h.
#pragma once

#include <string>

#include "app/common/settings.h"
#include "util/result.h"
#include "util/safe_output.h"

struct web_request {
    std::string map_path;
    std::string dir;
    int threads = -1;         // -1: the threads setting
    unsigned layers = 0x7F;   // a bit per drawn layer
    bool quiet = false;
    util::input_files inputs; // what the folder may not hold
    bool bound_libraries = false; // the library files may take no more than the tiles
};

// Writes the page with these settings, the older page kept on any failure: the exit
// status of a run that ended (0, or that of the signal that stopped it), or the failure
// for the caller to tell.
util::result<int> run_web_export(const web_request& request, const settings_t& settings);
