#include "map/number_codec.h"

#include <stdexcept>
#include <string>

namespace {

constexpr uint32_t place_values[4] = {1u, 253u, 64009u, 16194277u};

} // namespace

util::array<uint8_t, 4> encode_number(uint32_t number, uint32_t& size)
{
    // Above this the top digit would not fit a byte of 1..253; such a number
    // would come out as bytes that decode to something else.
    if (number > max_encodable_number)
        throw std::out_of_range("encode_number: " + std::to_string(number) + " has no four-byte form");

    util::array<uint8_t, 4> bytes{{254, 254, 254, 254}};
    size_t length = 1;
    while (length < 4 && number >= place_values[length])
        ++length;

    uint32_t remainder = number;
    for (size_t position = length; position-- > 1;) {
        bytes[position] = static_cast<uint8_t>(remainder / place_values[position] + 1);
        remainder %= place_values[position];
    }
    bytes[0] = static_cast<uint8_t>(remainder + 1);
    size = 4;
    return bytes;
}

util::array<uint8_t, 4> encode_number(uint32_t number)
{
    uint32_t size = 0;
    return encode_number(number, size);
}
