/*
 * Round-trips secrets through ProtectData and UnprotectData and checks the refusals. Sealing gives
 * a blob in which the plain text cannot be found, opening gives back exactly the same bytes, and
 * empty or altered input gives a fixed error text.
 */
#include <string>

#include <gtest/gtest.h>

#include "platform/secrets.h"

namespace {

using platform::ProtectData;
using platform::UnprotectData;

// The key file of the other builds has no part here: any path, or none, will do.
const std::string kNoKeyFile;

TEST(Win32Secrets, SealedDataOpensAgainForTheSameUser) {
    // The explicit length of 11, four escaped bytes and the seven of "session", keeps the zero
    // bytes that would otherwise end the string at once.
    const std::string binary("\0\x01\xff\0session", 11);
    for (const std::string& plain : {std::string("{}"), std::string(R"({"sid":"K\u00f6rvex \u65e5\u672c"})"),
                                     binary, std::string(65536, 'c')}) {
        auto sealed = ProtectData(plain, kNoKeyFile);
        ASSERT_TRUE(sealed) << sealed.error();
        EXPECT_EQ(sealed->find(plain), std::string::npos) << "the secret shows in the blob";
        auto opened = UnprotectData(*sealed, "C:\\nowhere\\key");
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_EQ(*opened, plain);
    }
}

TEST(Win32Secrets, EmptyInputIsRefused) {
    EXPECT_EQ(ProtectData("", kNoKeyFile).error(), "empty secret");
    EXPECT_EQ(UnprotectData("", kNoKeyFile).error(), "empty ciphertext");
}

TEST(Win32Secrets, ADamagedBlobIsRefused) {
    auto sealed = ProtectData(R"({"sid":"abc"})", kNoKeyFile);
    ASSERT_TRUE(sealed) << sealed.error();
    std::string flipped = *sealed;
    // XOR with a non-zero value changes the last byte whatever it was, so this blob keeps its
    // length while the next one loses a byte.
    flipped.back() = static_cast<char>(flipped.back() ^ 0x55);
    const std::string cut = sealed->substr(0, sealed->size() - 1);
    for (const std::string& damaged : {flipped, cut, std::string("not a sealed blob")}) {
        auto opened = UnprotectData(damaged, kNoKeyFile);
        ASSERT_FALSE(opened) << "opened: " << *opened;
        EXPECT_EQ(opened.error(), "sealed data is damaged");
    }
}

}  // namespace
