#include "app/utils/imaging/thumb.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/utils/core/encoding.h"
#include "app/utils/imaging/image.h"
#include "tests/support/temp_env.h"
#include "tests/utils/imaging/image_fixtures.h"

namespace {

namespace fs = std::filesystem;
using namespace imagefixtures;
using testsupport::WriteFile;
using utils::Image;

constexpr std::string_view kPrefix = "data:image/jpeg;base64,";

std::string png(int width, int height) {
    return *utils::EncodePNG(Pattern(width, height));
}
std::string jpeg(int width, int height) {
    return *utils::EncodeJPEG(utils::MakeImage(width, height, 30, 60, 90), 90);
}
std::string bmp(int width, int height) {
    return BMP24(utils::MakeImage(width, height, 200, 100, 50));
}
std::string gif(int width, int height) {
    return GIF(width, height, {RGB{1, 2, 3}, RGB{}, RGB{}, RGB{}},
               {std::vector<uint8_t>(size_t(width) * size_t(height), 0)});
}

// The preview's JPEG, checked to be one, decoded.
Image previewOf(const std::string& dataURL) {
    EXPECT_TRUE(dataURL.starts_with(kPrefix)) << dataURL.substr(0, 40);
    auto bytes =
        utils::Base64Decode(std::string_view(dataURL).substr(std::min(dataURL.size(), kPrefix.size())));
    EXPECT_TRUE(bytes);
    if (!bytes) return {};
    EXPECT_EQ(utils::SniffImageFormat(*bytes), utils::ImageFormat::JPEG);
    auto image = utils::DecodeImage(*bytes);
    EXPECT_TRUE(image);
    return image ? *image : Image{};
}

class LocalThumbTest : public ::testing::Test {
  protected:
    std::string put(const std::string& name, const std::string& bytes) {
        const fs::path path = dir_.path() / name;
        WriteFile(path, bytes);
        return path.string();
    }
    std::string path(const std::string& name) const { return (dir_.path() / name).string(); }

    testsupport::TempDir dir_;
};

TEST_F(LocalThumbTest, PreviewSizesAndRefusals) {
    fs::create_directory(dir_.path() / "x.png");
    put("huge.png", PNGHeaderOnly(100000, 100000));
    // Just over the 50-megapixel budget, in a file of a few bytes.
    put("bomb.gif", [] {
        std::string g = gif(2, 2);
        g[6] = char(0x40), g[7] = char(0x1F), g[8] = char(0x40), g[9] = char(0x1F);  // 8000 x 8000
        return g;
    }());

    struct Case {
        std::string file;
        std::string bytes;  // written unless the file is set up above
        int width, height;  // 0 x 0: no preview
    };
    const std::vector<Case> cases = {
        {"wide.png", png(200, 100), 96, 48},
        {"tall.jpg", jpeg(100, 300), 32, 96},
        {"small.bmp", bmp(50, 50), 50, 50},
        {"line.gif", gif(1, 1000), 1, 96},
        {"UPPER.JPEG", jpeg(300, 100), 96, 32},
        {"image.png", jpeg(120, 60), 96, 48},  // decoding goes by content
        {"photo.WEBP", png(40, 40), 0, 0},     // listed, but refused
        {"icon.ico", png(40, 40), 0, 0},       // not a previewable extension
        {"noextension", png(40, 40), 0, 0},
        {"a.png.txt", png(40, 40), 0, 0},
        {"empty.png", "", 0, 0},
        {"garbage.png", "not an image at all", 0, 0},
        {"cut.png", png(200, 100).substr(0, 60), 0, 0},
        {"x.png", "", 0, 0},     // a directory
        {"huge.png", "", 0, 0},  // 100000 x 100000 claimed by the header
        {"bomb.gif", "", 0, 0},
        {"missing.png", "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        if (!c.bytes.empty() || c.file == "empty.png") put(c.file, c.bytes);
        auto thumb = utils::LocalThumb(path(c.file));
        ASSERT_TRUE(thumb) << thumb.error().message();
        if (c.width == 0) {
            EXPECT_EQ(*thumb, "");
            continue;
        }
        const Image preview = previewOf(*thumb);
        EXPECT_EQ(preview.Width, c.width);
        EXPECT_EQ(preview.Height, c.height);
    }
}

TEST_F(LocalThumbTest, FileSizeLimitIsTwentyFiveMiB) {
    // A valid JPEG padded after its end marker: decoders stop at the marker.
    const std::string atLimit = put("at-limit.jpg", jpeg(64, 64));
    fs::resize_file(atLimit, utils::kThumbMaxFileBytes);
    const std::string over = put("over.jpg", jpeg(64, 64));
    fs::resize_file(over, utils::kThumbMaxFileBytes + 1);
    const std::string thirtyMB = put("thirty.jpg", jpeg(64, 64));
    fs::resize_file(thirtyMB, 30'000'000);

    auto ok = utils::LocalThumb(atLimit);
    ASSERT_TRUE(ok);
    EXPECT_EQ(previewOf(*ok).Width, 64);
    for (const std::string& refused : {over, thirtyMB}) {
        auto none = utils::LocalThumb(refused);
        ASSERT_TRUE(none);
        EXPECT_EQ(*none, "");
    }
}

TEST_F(LocalThumbTest, PathIsTrimmedAndCleaned) {
    put("pic.png", png(20, 10));
    fs::create_directory(dir_.path() / "sub");
    const std::string messy = "  " + (dir_.path() / "sub" / ".." / "." / "pic.png").string() + "\t\n";
    auto thumb = utils::LocalThumb(messy);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(previewOf(*thumb).Width, 20);
    for (const char* blank : {"", "   ", ".", " . "}) {
        auto none = utils::LocalThumb(blank);
        ASSERT_TRUE(none);
        EXPECT_EQ(*none, "") << "'" << blank << "'";
    }
}

TEST_F(LocalThumbTest, TransparencyBecomesWhite) {
    // Fully transparent black, and half-transparent pure red.
    Image image = utils::MakeImage(40, 20, 0, 0, 0, 0);
    for (int y = 0; y < 20; ++y) {
        for (int x = 20; x < 40; ++x) {
            uint8_t* p = &image.Pixels[(size_t(y) * 40 + x) * 4];
            p[0] = 255, p[1] = 0, p[2] = 0, p[3] = 128;
        }
    }
    auto thumb = utils::LocalThumb(put("clear.png", *utils::EncodePNG(image)));
    ASSERT_TRUE(thumb);
    const Image preview = previewOf(*thumb);
    ASSERT_EQ(preview.Width, 40);
    const uint8_t* left = &preview.Pixels[(size_t(10) * 40 + 5) * 4];
    const uint8_t* right = &preview.Pixels[(size_t(10) * 40 + 35) * 4];
    EXPECT_GE(left[0], 248);
    EXPECT_GE(left[1], 248);
    EXPECT_GE(left[2], 248);
    EXPECT_GE(right[0], 245);
    EXPECT_NEAR(right[1], 127, 10);
    EXPECT_NEAR(right[2], 127, 10);
}

TEST_F(LocalThumbTest, ManyCallersAtOnceGetTheSamePreview) {
    const std::string file = put("shared.png", png(400, 300));
    const std::string expected = *utils::LocalThumb(file);
    ASSERT_FALSE(expected.empty());
    std::vector<std::string> results(12);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&, i] { results[i] = utils::LocalThumb(file).value_or("error"); });
    }
    for (std::thread& t : threads)
        t.join();
    for (const std::string& r : results)
        EXPECT_EQ(r, expected);
}

TEST(FitThumb, KeepsAspectNeverEnlargesNeverDropsBelowOne) {
    struct Case {
        int w, h, ww, wh;
    };
    for (const Case& c :
         {Case{200, 100, 96, 48}, Case{100, 300, 32, 96}, Case{50, 50, 50, 50}, Case{1, 1000, 1, 96},
          Case{1000, 1, 96, 1}, Case{96, 96, 96, 96}, Case{97, 97, 96, 96}, Case{96, 97, 95, 96},
          Case{97, 1, 96, 1}, Case{200, 1000, 19, 96}, Case{6000, 4000, 96, 64}}) {
        const utils::ThumbSize got = utils::FitThumb(c.w, c.h);
        EXPECT_EQ(got.Width, c.ww) << c.w << "x" << c.h;
        EXPECT_EQ(got.Height, c.wh) << c.w << "x" << c.h;
    }
}

TEST(FitThumb, ExtensionIsTakenFromTheLastPathElement) {
    struct Case {
        const char* path;
        const char* extension;
    };
    for (const Case& c : {Case{"/a/b/photo.PNG", ".png"}, Case{"a.tar.GZ", ".gz"}, Case{"/dir.png/file", ""},
                          Case{"C:\\dir.jpg\\file", ""}, Case{"noext", ""}, Case{"trailing.", "."}}) {
        EXPECT_EQ(utils::thumbExtension(c.path), c.extension) << c.path;
    }
}

}  // namespace
