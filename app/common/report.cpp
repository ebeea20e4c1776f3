#include "app/common/report.h"

#include <cstdio>
#include <cstdlib>

namespace {

void (*box)(const std::string& text) = nullptr;

} // namespace

void show_messages_in_a_box(void (*show)(const std::string& text))
{
    box = show;
}

void report_error(const std::string& text)
{
    // Standard error first: from a terminal, a script or a desktop without xmessage,
    // the box may never be seen.
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    if (box)
        box(text);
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
