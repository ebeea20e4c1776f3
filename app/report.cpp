#include "app/report.h"

#include <allegro.h>

#include <cstdio>
#include <cstdlib>

namespace {

bool in_a_box = false;

} // namespace

void show_messages_in_a_box()
{
    in_a_box = true;
}

void report_error(const std::string& text)
{
    // Standard error first: from a terminal, a script or a desktop without xmessage,
    // the box may never be seen.
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    // Passed as an argument, never as the format: a path may hold a '%'.
    if (in_a_box)
        allegro_message("%s", text.c_str());
}

void print_and_exit(const std::string& text, int status)
{
    report_error(text);
    std::exit(status);
}

void print_and_exit(const util::error& e, int status)
{
    print_and_exit(e.text(), status);
}

void usage_message(const std::string& text)
{
    // Never a box: a command-line mistake is answered where the command was typed.
    std::fprintf(stderr, "%s\nRun with --help for more information.\n", text.c_str());
    std::fflush(stderr);
}

void usage_error(const std::string& text)
{
    usage_message(text);
    std::exit(usage_status);
}
