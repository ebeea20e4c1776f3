// The MD5 that names thumbnails: RFC 1321's test suite, a digest across the 64-byte block
// edge, and bytes beyond ASCII; on Linux (Nettle) and under Wine (CNG) alike.
#include <gtest/gtest.h>

#include <string>

#include "util/md5.h"

namespace {

struct md5_case {
    std::string text, digest;
};

class md5 : public testing::TestWithParam<md5_case> {};

TEST_P(md5, gives_the_digest_in_lower_case_hex)
{
    EXPECT_EQ(util::md5_hex(GetParam().text), GetParam().digest);
}

INSTANTIATE_TEST_SUITE_P(
    rfc_1321, md5,
    testing::Values(md5_case{"", "d41d8cd98f00b204e9800998ecf8427e"},
                    md5_case{"a", "0cc175b9c0f1b6a831c399e269772661"},
                    md5_case{"abc", "900150983cd24fb0d6963f7d28e17f72"},
                    md5_case{"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
                    md5_case{"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
                    md5_case{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
                             "d174ab98d277d9f5a5611c2c9f419d9f"},
                    md5_case{"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
                             "57edf4a22be3c955ac49da2e2107b67a"}));

// A thumbnail's name: the digest of the map's URI as file managers write it (the
// freedesktop Thumbnail Managing Standard's own example), and one with escaped bytes
// (the digests Python's hashlib gives).
INSTANTIATE_TEST_SUITE_P(uris, md5,
                         testing::Values(md5_case{"file:///home/jens/photos/me.png",
                                                  "c6ee772d9e49320e97ec29a7eb5b1697"},
                                         md5_case{"file:///tmp/Karte%20%C3%A4.tkz",
                                                  "6f520e5130f078669eecc1d142b7ba4b"}));

TEST(md5_of_bytes, reads_zero_bytes_and_every_byte_value)
{
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    EXPECT_EQ(util::md5_hex(std::string("a\0b", 3)), "70350f6027bce3713f6b76473084309b");
    EXPECT_EQ(util::md5_hex(all), "e2c865db4162bed963bfaa9ef6ac18f0");
}

} // namespace
