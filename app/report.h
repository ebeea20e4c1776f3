// How the programs tell the user that something failed.
#pragma once

#include <string>

#include "util/result.h"

// Shows the message once: on standard error, and in a message box through allegro_message.
void report_error(const std::string& text);

// Shows the error's message and ends the process with status 1.
[[noreturn]] void fail(const util::error& e);
