// How the programs tell the user that something failed, and the one way they end on it.
#pragma once

#include <string>

#include "util/result.h"

// Exit statuses: a mistake in the command line, and every other failure.
inline constexpr int usage_status = 2;
inline constexpr int failure_status = 1;

// From now on every message also goes to show (the viewer's message box, for a user who
// may not be looking at a terminal); kept here as a pointer so that the programs without
// a window do not link the windowing library.
void show_messages_in_a_box(void (*show)(const std::string& text));

// Shows the message once: on standard error, and in the box when the program asked for it.
void report_error(const std::string& text);

// Shows the message and ends the process with status: the programs' one way out on a failure.
[[noreturn]] void print_and_exit(const std::string& text, int status = failure_status);
[[noreturn]] void print_and_exit(const util::error& e, int status = failure_status);

// A mistake in the command line told on standard error, with the hint to ask for --help.
void usage_message(const std::string& text);
// The same, then the end of the process with status 2.
[[noreturn]] void usage_error(const std::string& text);
