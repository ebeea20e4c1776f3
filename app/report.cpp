#include "app/report.h"

#include <allegro.h>

#include <cstdlib>

void report_error(const std::string& text)
{
    // Passed as an argument, never as the format: a path may hold a '%'.
    allegro_message("%s", text.c_str());
}

void fail(const util::error& e)
{
    report_error(e.text());
    std::exit(1);
}
