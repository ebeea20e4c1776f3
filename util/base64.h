// Base64 (RFC 4648, with padding): the text form of binary data in TMX files and in the
// web page's map script.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace util {

// The text of bytes, its last group padded with "=" to four characters.
std::string base64_encode(const std::vector<uint8_t>& bytes);

// The bytes, or nothing when the text is not base64; white space between groups is
// skipped, as editors wrap long runs.
std::optional<std::vector<uint8_t>> base64_decode(std::string_view text);

} // namespace util
