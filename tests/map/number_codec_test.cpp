#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "map/number_codec.h"
#include "util/array.h"

namespace {

using bytes4 = util::array<uint8_t, 4>;

struct decode_case {
    int arg_count; // how many bytes the caller passes; the rest take the default
    uint8_t b1, b2, b3, b4;
    uint32_t expected;
};

// "253_253_to_64008": the bytes passed and the value, for test lists.
std::string decode_case_name(const decode_case& c)
{
    std::string name;
    const uint8_t bytes[] = {c.b1, c.b2, c.b3, c.b4};
    for (int i = 0; i < c.arg_count; ++i)
        name += std::to_string(bytes[i]) + "_";
    return name + "to_" + std::to_string(c.expected);
}

void PrintTo(const decode_case& c, std::ostream* os)
{
    *os << decode_case_name(c);
}

class number_decoding : public ::testing::TestWithParam<decode_case> {};

TEST_P(number_decoding, GivesTheValueOfItsBytes)
{
    const decode_case& c = GetParam();
    uint32_t got = c.arg_count == 1   ? decode_number(c.b1)
                   : c.arg_count == 2 ? decode_number(c.b1, c.b2)
                                      : decode_number(c.b1, c.b2, c.b3, c.b4);
    EXPECT_EQ(got, c.expected);
}

INSTANTIATE_TEST_SUITE_P(table, number_decoding,
                         ::testing::Values(decode_case{1, 0, 0, 0, 0, 0},                        //
                                           decode_case{1, 254, 0, 0, 0, 0},                      //
                                           decode_case{1, 1, 0, 0, 0, 0},                        //
                                           decode_case{1, 2, 0, 0, 0, 1},                        //
                                           decode_case{1, 253, 0, 0, 0, 252},                    //
                                           decode_case{1, 255, 0, 0, 0, 254},                    //
                                           decode_case{2, 1, 2, 0, 0, 253},                      //
                                           decode_case{2, 253, 253, 0, 0, 64008},                //
                                           decode_case{2, 255, 255, 0, 0, 64516},                //
                                           decode_case{2, 0, 3, 0, 0, 506},                      //
                                           decode_case{4, 253, 253, 253, 253, 4097152080u},      //
                                           decode_case{4, 255, 255, 255, 255, 4129669160u},      //
                                           decode_case{4, 0, 0, 0, 0, 0},                        //
                                           decode_case{4, 1, 1, 1, 2, 16194277},                 //
                                           decode_case{4, 2, 0, 254, 3, 1 + 2 * 16194277u},      //
                                           decode_case{4, 254, 254, 2, 254, 64009}),
                         [](const auto& info) { return decode_case_name(info.param); });

struct encode_case {
    uint32_t number;
    bytes4 expected;
};

void PrintTo(const encode_case& c, std::ostream* os)
{
    *os << c.number;
}

class number_encoding : public ::testing::TestWithParam<encode_case> {};

TEST_P(number_encoding, WritesFourBytesAndSizeFour)
{
    const encode_case& c = GetParam();
    uint32_t size = 0;
    EXPECT_EQ(encode_number(c.number, size), c.expected);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(encode_number(c.number), c.expected);
}

INSTANTIATE_TEST_SUITE_P(table, number_encoding,
                         ::testing::Values(encode_case{0, {{1, 254, 254, 254}}},              //
                                           encode_case{1, {{2, 254, 254, 254}}},              //
                                           encode_case{252, {{253, 254, 254, 254}}},          //
                                           encode_case{253, {{1, 2, 254, 254}}},              //
                                           encode_case{254, {{2, 2, 254, 254}}},              //
                                           encode_case{64008, {{253, 253, 254, 254}}},        //
                                           encode_case{64009, {{1, 1, 2, 254}}},              //
                                           encode_case{16194276, {{253, 253, 253, 254}}},     //
                                           encode_case{16194277, {{1, 1, 1, 2}}},             //
                                           encode_case{4097152080u, {{253, 253, 253, 253}}}),
                         [](const auto& info) { return "n_" + std::to_string(info.param.number); });

// Checks one number: the bytes decode back to it, use only 1..253 for digits and 254
// only above the length, and the length is the shortest that holds the number.
::testing::AssertionResult round_trips(uint32_t number)
{
    bytes4 b = encode_number(number);
    uint32_t back = decode_number(b[0], b[1], b[2], b[3]);
    if (back != number)
        return ::testing::AssertionFailure() << number << " came back as " << back;
    size_t length = 0;
    while (length < 4 && b[length] != 254)
        ++length;
    for (size_t i = 0; i < 4; ++i) {
        bool ok = i < length ? (b[i] >= 1 && b[i] <= 253) : b[i] == 254;
        if (!ok)
            return ::testing::AssertionFailure() << number << ": byte " << i << " is " << int(b[i]);
    }
    const uint64_t place[5] = {1, 253, 64009, 16194277, 4097152081ull};
    bool shortest = length >= 1 && number < place[length] && (length == 1 || number >= place[length - 1]);
    if (!shortest)
        return ::testing::AssertionFailure() << number << " written in " << length << " bytes";
    return ::testing::AssertionSuccess();
}

TEST(number_round_trip, AroundEveryCarryIntoTheUpperPositions)
{
    // Each multiple of a place value is a carry; the windows hold the numbers on both sides.
    struct band {
        uint64_t place;
        uint64_t half_width;
    };
    const uint64_t top = max_encodable_number;
    for (band b : {band{253, 3}, band{64009, 3}, band{16194277, 300}}) {
        // Every multiple of 253 would be a sixth of the range; those up to 253^3 suffice.
        uint64_t last = b.place == 253 ? 16194277 : top + 1;
        for (uint64_t multiple = b.place; multiple <= last; multiple += b.place) {
            uint64_t to = std::min(multiple + b.half_width, top);
            for (uint64_t n = multiple - b.half_width; n <= to; ++n)
                ASSERT_TRUE(round_trips(static_cast<uint32_t>(n)));
        }
    }
}

TEST(number_round_trip, EveryNumberOfUpToTwoBytesAndTheTopOfTheRange)
{
    for (uint32_t n = 0; n < 64009 * 3; ++n)
        ASSERT_TRUE(round_trips(n));
    for (uint32_t n = max_encodable_number - 100000; n != max_encodable_number + 1; ++n)
        ASSERT_TRUE(round_trips(n));
}

TEST(number_round_trip, StrideOverTheWholeRange)
{
    // A prime stride, so the samples fall on every digit value of every position.
    for (uint64_t n = 0; n <= max_encodable_number; n += 7919)
        ASSERT_TRUE(round_trips(static_cast<uint32_t>(n)));
}

TEST(encode_number_refusal, NumbersAboveTheLargestFourByteFormThrow)
{
    for (uint32_t n : {max_encodable_number + 1, 4129540635u, 4145734911u, std::numeric_limits<uint32_t>::max()}) {
        std::string expected = "encode_number: " + std::to_string(n) + " has no four-byte form";
        uint32_t size = 7;
        try {
            encode_number(n, size);
            ADD_FAILURE() << n << " was encoded";
        } catch (const std::out_of_range& e) {
            EXPECT_EQ(e.what(), expected);
        }
        EXPECT_EQ(size, 7u) << "size stored for a refused number";
        EXPECT_THROW(encode_number(n), std::out_of_range);
    }
    EXPECT_NO_THROW(encode_number(max_encodable_number));
}

TEST(util_array, AtChecksTheIndex)
{
    bytes4 a{{10, 20, 30, 40}};
    EXPECT_EQ(a.at(3), 40);
    a.at(0) = 11;
    EXPECT_EQ(a[0], 11);
    for (size_t bad : {size_t{4}, size_t{5}, std::numeric_limits<size_t>::max()}) {
        try {
            a.at(bad);
            ADD_FAILURE() << "at(" << bad << ") returned";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "util::array::at");
        }
    }
    const bytes4& c = a;
    EXPECT_EQ(c.at(1), 20);
    EXPECT_THROW(c.at(4), std::out_of_range);
    EXPECT_EQ(a.size(), 4u);
    EXPECT_EQ(std::vector<uint8_t>(a.begin(), a.end()), (std::vector<uint8_t>{11, 20, 30, 40}));
    EXPECT_EQ(a.data(), &a[0]);
}

} // namespace
