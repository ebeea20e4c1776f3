// The one way the program fails: a message shown once, then the end of the process.
#pragma once

#include <string>

// Where a fatal message goes. The default shows it with allegro_message and
// calls exit(1). Tests and the headless renderer install their own; a handler
// must not return (it exits or throws).
using fatal_handler_fn = void (*)(const std::string& text);
extern fatal_handler_fn fatal_handler;

// Formats the message printf-style, hands it to fatal_handler; never returns.
[[noreturn]] void fatal_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Shows the message the way the default handler does, with allegro_message, and
// returns: for failures the caller answers itself (main's return 1, a failed save).
void report_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// printf-style formatting into a std::string, of any length.
std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));
