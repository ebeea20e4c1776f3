// The MD5 digest of some bytes, in lower-case hex: the name the freedesktop thumbnail cache
// gives a file's thumbnail. Nettle computes it on Linux, the system's CNG on Windows.
#pragma once

#include <string>
#include <string_view>

namespace util {

// 32 lower-case hex digits.
std::string md5_hex(std::string_view bytes);

} // namespace util
