// web/: the files of the map page that do not depend on the map, as built into the program.
#pragma once

#include <cstddef>
#include <vector>

struct web_file {
    const char* path; // inside the page's folder, '/'-separated
    const unsigned char* data;
    size_t size;
};

std::vector<web_file> web_files();
