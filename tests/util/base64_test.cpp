#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "util/base64.h"

namespace {

std::vector<uint8_t> bytes_of(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

TEST(base64, KnownTextsBothWays)
{
    // RFC 4648's own examples, the top and bottom digits, and every byte value once.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"}, {std::string("\0\xff\xfe", 3), "AP/+"}, {std::string("\xff\xfe\x00", 3), "//4A"},
    };
    for (const auto& [plain, text] : cases) {
        EXPECT_EQ(util::base64_encode(bytes_of(plain)), text);
        EXPECT_EQ(util::base64_decode(text), bytes_of(plain)) << text;
    }
    std::vector<uint8_t> all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<uint8_t>(b));
    EXPECT_EQ(util::base64_decode(util::base64_encode(all)), all);
}

TEST(base64, WhiteSpaceBetweenGroupsIsSkipped)
{
    EXPECT_EQ(util::base64_decode("\n   Zm9v\n Ym Fy \r\n"), bytes_of("foobar"));
}

TEST(base64, MalformedTextIsRefused)
{
    for (const char* text : {"Zm9v!", "Z", "Zm9vY", "Zg=", "Z===", "Zg==Zg==", "Zm=v", "=Zg="})
        EXPECT_EQ(util::base64_decode(text), std::nullopt) << text;
}

} // namespace
