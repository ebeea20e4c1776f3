// The base-253 number form of the map files: one to four bytes, least significant first.
#pragma once

#include <cstdint>

#include "util/array.h"

static_assert(sizeof(util::array<uint8_t, 4>) == 4, "the encoded form is exactly four bytes");

// Largest number with a four-byte form (253^4 - 1).
inline constexpr uint32_t max_encodable_number = 4097152080u;

// The number the bytes stand for; bytes 0 and 254 are digit 0, any other byte b is b - 1.
// Never fails; the result is at most 4129669160. Inline: the reader calls it for every byte.
constexpr uint32_t decode_number(uint8_t b1, uint8_t b2 = 254, uint8_t b3 = 254, uint8_t b4 = 254)
{
    auto digit = [](uint8_t b) -> uint32_t { return (b == 0 || b == 254) ? 0u : b - 1u; };
    return digit(b1) + digit(b2) * 253u + digit(b3) * 64009u + digit(b4) * 16194277u;
}

// The four bytes of number (digits 1..253, 254 above its length); stores 4 in size.
// Throws std::out_of_range for a number above max_encodable_number.
util::array<uint8_t, 4> encode_number(uint32_t number, uint32_t& size);

// The same, without the size.
util::array<uint8_t, 4> encode_number(uint32_t number);
