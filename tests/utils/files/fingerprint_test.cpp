#include "app/utils/files/fingerprint.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "tests/support/temp_env.h"
#include "tests/system.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

constexpr int64_t kMiB = 1024 * 1024;

// The test's own MD5: one-shot, over bytes already gathered in memory.
std::string md5Of(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    std::string hex;
    char pair[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

// Incompressible, position-dependent bytes: a sample taken at the wrong offset changes the digest.
std::string randomBytes(int64_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string bytes(static_cast<size_t>(size), '\0');
    for (char& c : bytes)
        c = static_cast<char>(gen());
    return bytes;
}

fs::path writeFile(const TempDir& dir, const std::string& name, const std::string& bytes) {
    const fs::path p = dir.path() / name;
    testsupport::WriteFile(p, bytes);
    return p;
}

// The sampled digest computed the plain way: gather the seven ranges, then hash them in one go.
std::string expectedSample(const std::string& bytes, int64_t chunk) {
    const int64_t size = static_cast<int64_t>(bytes.size());
    const int64_t last = std::max<int64_t>(size - chunk, 0);
    std::string joined;
    for (int64_t offset :
         {int64_t{0}, size / 6, 2 * size / 6, 3 * size / 6, 4 * size / 6, 5 * size / 6, last}) {
        offset = std::min(offset, last);
        joined +=
            bytes.substr(static_cast<size_t>(offset), static_cast<size_t>(std::min(chunk, size - offset)));
    }
    return md5Of(joined);
}

utils::Result<utils::InstantHashResult> defaultHash(const fs::path& p) {
    return utils::ComputeInstantHash(p.string(), 0, 0, 0, 0);
}

TEST(InstantFingerprint, KnownDigestsInLowerCaseHex) {
    TempDir dir;
    auto empty = defaultHash(writeFile(dir, "empty.bin", ""));
    ASSERT_TRUE(empty) << empty.error().message();
    EXPECT_EQ(empty->Hash, "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(empty->HashMode, "full");
    EXPECT_EQ(empty->SliceMD5, "");

    auto abc = defaultHash(writeFile(dir, "abc.txt", "abc"));
    ASSERT_TRUE(abc) << abc.error().message();
    EXPECT_EQ(abc->Hash, "900150983cd24fb0d6963f7d28e17f72");
    // Smaller than the slice: the slice covers the whole file and equals the full hash.
    EXPECT_EQ(abc->SliceMD5, abc->Hash);
}

TEST(InstantFingerprint, ModeAndDigestsAroundTheThreshold) {
    struct Case {
        int64_t size;
        const char* mode;
    };
    TempDir dir;
    for (const Case& c :
         {Case{1, "full"}, Case{256 * 1024 - 1, "full"}, Case{256 * 1024 + 1, "full"}, Case{kMiB + 7, "full"},
          Case{4 * kMiB - 1, "full"}, Case{4 * kMiB, "sample_v1"}, Case{4 * kMiB + 1, "sample_v1"},
          Case{6'000'000, "sample_v1"}, Case{9 * kMiB + 5, "sample_v1"}}) {
        SCOPED_TRACE(c.size);
        const std::string bytes = randomBytes(c.size, static_cast<unsigned>(c.size));
        auto got = defaultHash(writeFile(dir, "f.bin", bytes));
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_EQ(got->HashMode, c.mode);
        EXPECT_EQ(got->Hash, std::string(c.mode) == "full" ? md5Of(bytes) : expectedSample(bytes, 64 * 1024));
        EXPECT_EQ(got->SliceMD5, md5Of(bytes.substr(0, 256 * 1024)));
    }
}

TEST(InstantFingerprint, SixMillionBytesAreSampledAtTheListedOffsets) {
    TempDir dir;
    const std::string bytes = randomBytes(6'000'000, 6);
    std::string joined;
    for (size_t offset : {0, 1'000'000, 2'000'000, 3'000'000, 4'000'000, 5'000'000, 5'934'464}) {
        joined += bytes.substr(offset, 65'536);
    }
    auto got = defaultHash(writeFile(dir, "six.bin", bytes));
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->Hash, md5Of(joined));
}

TEST(InstantFingerprint, ChunkLargerThanFileHashesTheFileSevenTimes) {
    TempDir dir;
    const std::string bytes = randomBytes(1000, 1);
    auto got = utils::ComputeInstantHash(writeFile(dir, "small.bin", bytes).string(), 10, 65'536, 7, 0);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->HashMode, "sample_v1");
    std::string seven;
    for (int i = 0; i < 7; ++i)
        seven += bytes;
    EXPECT_EQ(got->Hash, md5Of(seven));
    EXPECT_EQ(got->SliceMD5, md5Of(bytes));
}

TEST(InstantFingerprint, SiteChunkAboveTheReadBufferGivesTheSameDigest) {
    TempDir dir;
    const std::string bytes = randomBytes(20 * kMiB + 3, 20);
    const int64_t chunk = 3 * kMiB + 11;  // each sample spans several buffer-sized reads
    auto got =
        utils::ComputeInstantHash(writeFile(dir, "big.bin", bytes).string(), 0, chunk, 0, 2 * kMiB + 1);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->Hash, expectedSample(bytes, chunk));
    EXPECT_EQ(got->SliceMD5, md5Of(bytes.substr(0, 2 * kMiB + 1)));
}

TEST(InstantFingerprint, MissingOrNegativeParametersMeanTheDefaults) {
    TempDir dir;
    for (int64_t size : {int64_t{300'000}, 5 * kMiB}) {
        const fs::path p = writeFile(dir, "p.bin", randomBytes(size, 3));
        auto defaults = utils::ComputeInstantHash(p.string(), 4 * kMiB, 65'536, 7, 256 * 1024);
        ASSERT_TRUE(defaults);
        struct Params {
            int64_t threshold, chunk, points, slice;
        };
        for (const Params& q : {Params{0, 0, 0, 0}, Params{-1, -65'536, -7, -1}, Params{0, 0, 3, 0}}) {
            auto got = utils::ComputeInstantHash(p.string(), q.threshold, q.chunk, q.points, q.slice);
            ASSERT_TRUE(got);
            EXPECT_EQ(got->Hash, defaults->Hash);
            EXPECT_EQ(got->HashMode, defaults->HashMode);
            EXPECT_EQ(got->SliceMD5, defaults->SliceMD5);
        }
    }
    const utils::InstantHashParams p = utils::NormalizeInstantHashParams({0, -1, 0, 12});
    EXPECT_EQ(p.Threshold, 4 * kMiB);
    EXPECT_EQ(p.Chunk, 65'536);
    EXPECT_EQ(p.Points, 7);
    EXPECT_EQ(p.Slice, 12);
}

// Bytes read by this process so far, from the kernel's accounting (pread included). Linux only: Wine's
// process counters stay at zero.
std::optional<int64_t> bytesReadByProcess() {
    if (testsys::kWindows) return std::nullopt;
    std::ifstream io("/proc/self/io");
    std::string key;
    int64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") return value;
    }
    return std::nullopt;
}

TEST(InstantFingerprint, TenGiBSparseFileIsSampledWithoutReadingItWhole) {
    TempDir dir;
    const fs::path p = dir.path() / "sparse.bin";
    const int64_t size = 10 * 1024 * kMiB;
    ASSERT_TRUE(testsys::MakeSparseFile(p, size));
    std::fstream file(p, std::ios::in | std::ios::out | std::ios::binary);
    // Distinct data at a few offsets, so each sample contributes something of its own.
    const std::vector<int64_t> marks = {0, size / 6 + 100, 3 * size / 6, 5 * size / 6 + 65'000, size - 64};
    for (int64_t at : marks) {
        const std::string tag = "mark@" + std::to_string(at);
        file.seekp(at);
        file.write(tag.data(), static_cast<std::streamsize>(tag.size()));
    }
    ASSERT_TRUE(file.flush());

    // Reads `count` bytes at `offset`, all of them.
    const auto readAt = [&file](int64_t offset, size_t count) {
        std::string bytes(count, '\0');
        file.seekg(offset);
        file.read(bytes.data(), static_cast<std::streamsize>(count));
        EXPECT_EQ(file.gcount(), static_cast<std::streamsize>(count)) << "at " << offset;
        return bytes;
    };
    std::string joined;
    for (int64_t offset :
         {int64_t{0}, size / 6, 2 * size / 6, 3 * size / 6, 4 * size / 6, 5 * size / 6, size - 65'536}) {
        joined += readAt(offset, 65'536);
    }
    const std::string prefix = readAt(0, 256 * 1024);
    file.close();

    const std::optional<int64_t> before = bytesReadByProcess();
    auto got = defaultHash(p);
    const std::optional<int64_t> after = bytesReadByProcess();
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->HashMode, "sample_v1");
    EXPECT_EQ(got->Hash, md5Of(joined));
    EXPECT_EQ(got->SliceMD5, md5Of(prefix));
    // Seven samples and the prefix, plus slack for this process's other small reads.
    if (before && after) {
        EXPECT_LE(*after - *before, 7 * 65'536 + 256 * 1024 + 64 * 1024);
    }
}

TEST(InstantFingerprint, FileSystemErrorsAreReturned) {
    TempDir dir;
    auto missing = defaultHash(dir.path() / "nope.jpg");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message().find("nope.jpg"), std::string::npos);

    // A directory opens but cannot be read: both the whole and the sampled path must fail.
    for (int64_t threshold : {int64_t{0}, int64_t{1}}) {
        auto got = utils::ComputeInstantHash(dir.path().string(), threshold, 0, 0, 0);
        EXPECT_FALSE(got) << "threshold " << threshold;
    }
}

TEST(InstantFingerprint, HelpersHandleDegenerateSizes) {
    TempDir dir;
    auto file = utils::ReadOnlyFile::Open(writeFile(dir, "h.bin", "hello").string());
    ASSERT_TRUE(file);
    auto negative = utils::ComputeSampleMD5V1(*file, -1, 0);
    ASSERT_FALSE(negative);
    EXPECT_EQ(negative.error().message(), "invalid file size");

    for (auto [size, slice] : {std::pair<int64_t, int64_t>{0, 10}, {5, 0}, {-3, 10}}) {
        auto prefix = utils::readPrefixMD5(*file, size, slice);
        ASSERT_TRUE(prefix);
        EXPECT_EQ(*prefix, "");
    }
    auto two = utils::readPrefixMD5(*file, 5, 2);
    ASSERT_TRUE(two);
    EXPECT_EQ(*two, md5Of("he"));
    // A prefix asked for past the end of a file that shrank: nothing delivered is an error.
    auto shrunk = utils::ReadOnlyFile::Open(writeFile(dir, "shrunk.bin", "").string());
    ASSERT_TRUE(shrunk);
    EXPECT_FALSE(utils::readPrefixMD5(*shrunk, 10, 10));
}

// A pipe where a file was expected (swapped in after a check) neither holds the reader at the open nor
// reads as a file: every reader of whole files fails at once. Without a writer, a waiting open would
// never return.
TEST(ReadOnlyFile, APipeIsNeverWaitedForAndReadsAsAnError) {
    TempDir dir;
    const fs::path pipe = dir.path() / "swapped.png";
    if (!testsys::MakeFifo(pipe)) GTEST_SKIP() << "no FIFOs on this system";
    EXPECT_FALSE(utils::ReadWholeFile(utils::PathText(pipe)));
    EXPECT_FALSE(utils::ComputeInstantHash(utils::PathText(pipe), 0, 0, 0, 0));
    auto file = utils::ReadOnlyFile::Open(utils::PathText(pipe));
    ASSERT_TRUE(file);
    unsigned char byte = 0;
    EXPECT_FALSE(file->ReadAt(std::span(&byte, 1), 0));
}

TEST(InstantFingerprint, ConcurrentCallsAgree) {
    TempDir dir;
    const std::string bytes = randomBytes(5 * kMiB, 9);
    const fs::path p = writeFile(dir, "shared.bin", bytes);
    const std::string want = expectedSample(bytes, 65'536);
    std::vector<std::string> got(6);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < got.size(); ++i) {
        threads.emplace_back([&, i] {
            auto r = defaultHash(p);
            got[i] = r ? r->Hash : r.error().message();
        });
    }
    for (std::thread& t : threads)
        t.join();
    for (const std::string& g : got)
        EXPECT_EQ(g, want);
}

}  // namespace
