// Helpers shared by the tests: Allegro without a display, and fatal messages captured as exceptions.
#pragma once

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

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
