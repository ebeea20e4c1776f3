// TRY's early return and its value, the typed reason codes, and memory running out told
// through the one helper.
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>

#include "util/result.h"

namespace {

// The value is a move-only unique_ptr, so sum() compiles only if TRY moves it out of the result
// instead of copying it.
util::result<std::unique_ptr<int>> made(bool ok, int value)
{
    if (!ok)
        return util::error{"Can't make it", "asked to fail"};
    return std::make_unique<int>(value);
}

// With no value to yield, this lets sum() use TRY as a bare statement; its empty why also sets its
// failure apart from made()'s.
util::result<void> checked(bool ok)
{
    if (!ok)
        return util::error{"Can't check it", ""};
    return {};
}

// Adds the two made values; steps counts how far it got.
util::result<int> sum(bool first_ok, bool check_ok, bool second_ok, int& steps)
{
    std::unique_ptr<int> a = TRY(made(first_ok, 2));
    ++steps;
    TRY(checked(check_ok));
    ++steps;
    std::unique_ptr<int> b = TRY(made(second_ok, 3));
    ++steps;
    return *a + *b;
}

// In both enums none comes first and so is zero; as<>() is expected to give it when no code was
// set and when the code belongs to another enum.
enum class first_reason { none, short_file, bad_magic };
enum class second_reason { none, missing };

} // namespace

TEST(result, try_yields_the_value_and_returns_the_first_failure_unchanged)
{
    struct case_t {
        bool first, check, second;
        int steps;
        const char* what; // empty: succeeds with 5
    };
    // In the third case made() yields 2, steps becomes 1, then checked() fails and the second
    // made() is not reached. When nothing fails, 2 + 3 gives 5.
    for (const case_t& c : {case_t{true, true, true, 3, ""}, case_t{false, true, true, 0, "Can't make it"},
                            case_t{true, false, true, 1, "Can't check it"}, case_t{true, true, false, 2, "Can't make it"}}) {
        int steps = 0;
        util::result<int> r = sum(c.first, c.check, c.second, steps);
        // Both made() calls fail with the same words, so only the count, 0 or 2, tells which one
        // returned.
        EXPECT_EQ(steps, c.steps) << c.first << c.check << c.second;
        if (*c.what == 0) {
            ASSERT_TRUE(r);
            EXPECT_EQ(*r, 5);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.err().what, c.what);
            // The one case with check false fails in checked(), whose why is empty; the other
            // failures come from made().
            EXPECT_EQ(r.err().why, c.check ? "asked to fail" : "");
        }
    }
}

TEST(result, a_reason_code_is_read_only_as_its_own_enum)
{
    util::error e{"Not a map", "too short"};
    EXPECT_EQ(e.code.as<first_reason>(), first_reason::none);
    e.code = util::error_code::of(first_reason::bad_magic);
    EXPECT_EQ(e.code.as<first_reason>(), first_reason::bad_magic);
    // The same number in another module's enum is no reason of that module.
    EXPECT_EQ(e.code.as<second_reason>(), second_reason::none);
    // Assigning a new code drops the old one whole, so first_reason reads none again.
    e.code = util::error_code::of(second_reason::missing);
    EXPECT_EQ(e.code.as<second_reason>(), second_reason::missing);
    EXPECT_EQ(e.code.as<first_reason>(), first_reason::none);
}

TEST(result, memory_running_out_is_told_as_out_of_memory)
{
    // The return type is spelled out because a body that only throws would be deduced as void.
    util::result<int> failed = util::or_out_of_memory("Can't draw the map view", []() -> util::result<int> {
        throw std::bad_alloc();
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.err().kind, util::error_kind::out_of_memory);
    EXPECT_EQ(failed.err().text(), "Can't draw the map view\nout of memory");

    util::result<int> done = util::or_out_of_memory("Can't draw the map view", []() -> util::result<int> { return 7; });
    ASSERT_TRUE(done);
    EXPECT_EQ(*done, 7);
    // A failure of the step's own passes as it is.
    util::result<void> refused = util::or_out_of_memory("Can't draw", [] { return checked(false); });
    ASSERT_FALSE(refused);
    // The words are checked()'s own, not the "Can't draw" handed to the helper, which is used only
    // when memory runs out.
    EXPECT_EQ(refused.err().what, "Can't check it");
    EXPECT_EQ(refused.err().kind, util::error_kind::failed);
}
