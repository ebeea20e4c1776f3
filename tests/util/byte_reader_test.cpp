/*
 * Checks a bounds-checked little-endian view over bytes it does not own. Reads at an offset,
 * sub-spans, sequential takes and fixed-size records are tried up to the last byte and past it; a
 * refused read throws bounds_error with the reason the caller passed. The refusal helper turns
 * that throw into a value to compare. An array holding 1 to 8 in order lets a value show which
 * offsets it was read from.
 */
#include "util/byte_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

const std::vector<uint8_t> bytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};

// The reason a read was refused, or nullptr when it was not refused.
template <typename Read>
const char* refusal(Read read)
{
    // The reason leaves here as a bare pointer after the exception is gone, so it must point to
    // text that outlives it, as the string literals passed by the tests do.
    try {
        read();
    } catch (const util::bounds_error& e) {
        return e.what;
    }
    return nullptr;
}

TEST(byte_reader, reads_little_endian_up_to_the_last_byte)
{
    const util::byte_reader in(bytes);
    EXPECT_EQ(in.u8(7, "x"), 0x08);
    EXPECT_EQ(in.u16(6, "x"), 0x0807);
    EXPECT_EQ(in.u32(4, "x"), 0x08070605u);
    EXPECT_EQ(in.u32(0, "x"), 0x04030201u);
    // High bytes must not be sign-extended into the lower ones.
    const std::vector<uint8_t> high = {0xFF, 0x80, 0xFE, 0x90};
    EXPECT_EQ(util::byte_reader(high).u32(0, "x"), 0x90FE80FFu);
    EXPECT_EQ(util::byte_reader(high).u16(1, "x"), 0xFE80);
}

TEST(byte_reader, refuses_a_read_that_passes_the_end_by_one_byte_with_its_reason)
{
    const util::byte_reader in(bytes);
    // The first refused offset is size - width + 1: 8 for one byte, 7 for two, 5 for four.
    EXPECT_STREQ(refusal([&] { in.u8(8, "byte"); }), "byte");
    EXPECT_STREQ(refusal([&] { in.u16(7, "word"); }), "word");
    EXPECT_STREQ(refusal([&] { in.u32(5, "long"); }), "long");
    EXPECT_EQ(refusal([&] { in.u32(4, "long"); }), nullptr);
}

// Offsets near the top of the 64-bit range must not wrap round to small ones.
TEST(byte_reader, offsets_near_the_top_of_the_range_do_not_wrap)
{
    const util::byte_reader in(bytes);
    const uint64_t top = UINT64_MAX;
    // Added in 64 bits, 1 + top gives 0 and 8 + top gives 7, and both would pass a plain offset +
    // length <= 8. The last two pairs do not wrap: they show that even an empty range must start
    // no later than the end.
    struct {
        uint64_t offset, length;
    } cases[] = {{top, 1}, {top - 1, 2}, {top - 3, 4}, {top, top}, {1, top}, {8, top}, {9, 0}, {top, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << " + " << c.length);
        EXPECT_FALSE(in.holds(c.offset, c.length));
        EXPECT_NE(refusal([&] { in.sub(c.offset, c.length, "far"); }), nullptr);
    }
    EXPECT_NE(refusal([&] { in.u8(top, "far"); }), nullptr);
    EXPECT_NE(refusal([&] { in.u16(top, "far"); }), nullptr);
    // Four bytes from top - 2 would wrap to an end of 1.
    EXPECT_NE(refusal([&] { in.u32(top - 2, "far"); }), nullptr);
    EXPECT_TRUE(in.holds(8, 0));
    EXPECT_TRUE(in.holds(0, 8));
    EXPECT_FALSE(in.holds(0, 9));
}

TEST(byte_reader, an_empty_span_holds_only_the_empty_range_at_zero)
{
    const util::byte_reader in;
    EXPECT_TRUE(in.holds(0, 0));
    EXPECT_FALSE(in.holds(0, 1));
    EXPECT_NE(refusal([&] { in.u8(0, "empty"); }), nullptr);
    EXPECT_EQ(in.sub(0, 0, "empty").size(), 0u);
}

TEST(byte_reader, a_sub_span_reads_from_its_own_start_and_ends_at_its_own_end)
{
    const util::byte_reader in(bytes);
    const util::byte_reader part = in.sub(2, 4, "part");
    EXPECT_EQ(part.size(), 4u);
    // A sub-span points into the parent's bytes, not at a copy, so those bytes must outlive both
    // readers.
    EXPECT_EQ(part.bytes().data(), bytes.data() + 2);
    EXPECT_EQ(part.u32(0, "x"), 0x06050403u);
    // The parent still has bytes there; the sub-span must not reach them.
    EXPECT_STREQ(refusal([&] { part.u8(4, "beyond the part"); }), "beyond the part");
    // Offsets of nested spans add up: 1 in the part is 3 in the array, where 04 05 stand.
    EXPECT_EQ(part.sub(1, 2, "x").u16(0, "x"), 0x0504);
    EXPECT_NE(refusal([&] { part.sub(3, 2, "x"); }), nullptr);
    EXPECT_EQ(in.sub(8, 0, "x").size(), 0u);
    EXPECT_NE(refusal([&] { in.sub(2, 7, "x"); }), nullptr);
}

TEST(byte_reader, take_steps_through_in_order_and_refuses_past_the_end_without_moving)
{
    util::byte_reader in(bytes);
    EXPECT_EQ(in.take(3, "x").u8(2, "x"), 0x03);
    EXPECT_EQ(in.position(), 3u);
    EXPECT_EQ(in.remaining(), 5u);
    EXPECT_STREQ(refusal([&] { in.take(6, "too much"); }), "too much");
    EXPECT_EQ(in.position(), 3u);
    // require makes the same check as take but leaves the position alone, so the take of 5 below
    // still finds its bytes.
    EXPECT_STREQ(refusal([&] { in.require(6, "needed"); }), "needed");
    EXPECT_EQ(refusal([&] { in.require(5, "needed"); }), nullptr);
    // Added to position 3, these two lengths would wrap to 2 and 0, which look like ends inside
    // the span.
    EXPECT_NE(refusal([&] { in.take(UINT64_MAX, "huge"); }), nullptr);
    EXPECT_NE(refusal([&] { in.take(UINT64_MAX - 2, "huge"); }), nullptr);
    const util::byte_reader rest = in.take(5, "x");
    EXPECT_EQ(rest.u32(1, "x"), 0x08070605u);
    EXPECT_EQ(in.remaining(), 0u);
    EXPECT_EQ(in.take(0, "x").size(), 0u);
    EXPECT_NE(refusal([&] { in.take(1, "at the end"); }), nullptr);
    // A taken part starts its own sequence at zero.
    util::byte_reader again = util::byte_reader(bytes).sub(4, 4, "x");
    EXPECT_EQ(again.position(), 0u);
    EXPECT_EQ(again.take(2, "x").u16(0, "x"), 0x0605);
}

TEST(byte_reader, each_record_visits_whole_records_only_each_bounded_to_its_own_bytes)
{
    const util::byte_reader in(bytes);
    std::vector<uint16_t> firsts;
    std::vector<const char*> beyond;
    // 8 bytes hold two whole 3-byte records; the last 2 bytes are no record.
    in.each_record<3>([&](const util::byte_reader& record) {
        EXPECT_EQ(record.size(), 3u);
        firsts.push_back(record.u16(0, "x"));
        // For both records the parent has a byte at this place, so only the record's own bound can
        // refuse it.
        beyond.push_back(refusal([&] { record.u8(3, "past the record"); }));
    });
    EXPECT_EQ(firsts, (std::vector<uint16_t>{0x0201, 0x0504}));
    EXPECT_EQ(beyond.size(), 2u);
    for (const char* why : beyond)
        EXPECT_STREQ(why, "past the record");
    int visits = 0;
    in.each_record<8>([&](const util::byte_reader&) { ++visits; });
    EXPECT_EQ(visits, 1);
    // A record longer than the span gives no visit, nor does an empty span, so the count stays at
    // 1.
    in.each_record<9>([&](const util::byte_reader&) { ++visits; });
    util::byte_reader().each_record<1>([&](const util::byte_reader&) { ++visits; });
    EXPECT_EQ(visits, 1);
}

} // namespace
