#include "app/report.h"

#include <allegro.h>

#include <cstdio>
#include <cstdlib>

void report_error(const std::string& text)
{
    // Standard error first: from a terminal, a script or a desktop without xmessage,
    // the box may never be seen.
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    // Passed as an argument, never as the format: a path may hold a '%'.
    allegro_message("%s", text.c_str());
}

void fail(const util::error& e)
{
    report_error(e.text());
    std::exit(1);
}
