// Helpers shared by the tests: Allegro without a display, fatal messages captured as
// exceptions, files written whole and shell commands run for their output.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// Thrown by the capturing fatal handler in place of ending the process.
struct fatal_exit : std::runtime_error {
    explicit fatal_exit(const std::string& text) : std::runtime_error(text) {}
};

// Starts Allegro once with no display (SYSTEM_NONE) and sets the colour depth
// for memory bitmaps made from now on.
void start_allegro_headless(int depth);

// While alive, fatal_error throws fatal_exit with the message instead of exiting.
class capture_fatal {
public:
    capture_fatal();
    ~capture_fatal();
    capture_fatal(const capture_fatal&) = delete;
    capture_fatal& operator=(const capture_fatal&) = delete;
};

// Writes the bytes as the whole file; throws std::runtime_error when that fails.
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);

// The text in single quotes for the shell, any quote in it escaped.
std::string shell_quoted(const std::string& s);

// Runs a command through the shell and gives its standard output; its exit status in
// *status when given, -1 when it did not exit normally.
std::string run_command(const std::string& command, int* status = nullptr);

// Runs the statement and returns the fatal message it raised; fails the test if none.
#define FATAL_MESSAGE_OF(statement)                                                        \
    ([&]() -> std::string {                                                                 \
        capture_fatal capture_;                                                             \
        try {                                                                               \
            statement;                                                                      \
        } catch (const fatal_exit& e) {                                                     \
            return e.what();                                                                \
        }                                                                                   \
        ADD_FAILURE() << "no fatal message from: " #statement;                              \
        return std::string();                                                               \
    }())
