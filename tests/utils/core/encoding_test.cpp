#include "app/utils/core/encoding.h"

#include <gtest/gtest.h>

namespace utils {
namespace {

TEST(FormEncoding, SortsKeysAndEscapesAsQueryComponents) {
    EXPECT_EQ(EncodeForm({{"username", "a b"}, {"captcha", "x&y=z"}, {"Z", "~._-"}, {"pw", "密"}}),
              "Z=~._-&captcha=x%26y%3Dz&pw=%E5%AF%86&username=a+b");
    EXPECT_EQ(EncodeForm({}), "");
    EXPECT_EQ(QueryEscape("a+b/c?"), "a%2Bb%2Fc%3F");
}

TEST(Base64, RoundTripsEveryLengthAndRejectsMalformedText) {
    std::string bytes;
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(Base64Decode(Base64Encode(bytes)).value(), bytes);
        bytes += static_cast<char>(i * 37);
    }
    EXPECT_EQ(Base64Encode("hello"), "aGVsbG8=");
    EXPECT_EQ(Base64Encode("{}"), "e30=");
    for (const char* bad : {"aGVsbG8", "aGV=bG8=", "aG!s", "====", "a==="}) {
        EXPECT_FALSE(Base64Decode(bad)) << bad;
    }
}

}  // namespace
}  // namespace utils
