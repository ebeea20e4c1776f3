#include "util/text.h"

#include <gtest/gtest.h>

namespace {

TEST(wrapped, breaks_lines_at_spaces_within_the_width_and_keeps_line_ends)
{
    struct wrap_case {
        const char* text;
        size_t width;
        const char* expected;
    };
    const wrap_case cases[] = {
        {"short line", 20, "short line"},
        {"aaa bbb ccc", 7, "aaa bbb\nccc"},
        {"aaa bbb ccc", 6, "aaa\nbbb\nccc"},
        // A word longer than the width has a line of its own, whole.
        {"see /a/very/long/path/gfx003.tkx now", 10, "see\n/a/very/long/path/gfx003.tkx\nnow"},
        // The line ends of the text stay; each line is wrapped by itself.
        {"first line\naaa bbb ccc", 7, "first\nline\naaa bbb\nccc"},
        {"", 10, ""},
        {"a\n\nb", 10, "a\n\nb"},
        {"ends with a line end\n", 40, "ends with a line end\n"},
    };
    for (const wrap_case& c : cases)
        EXPECT_EQ(util::wrapped(c.text, c.width), c.expected) << c.text << " at " << c.width;
}

} // namespace
