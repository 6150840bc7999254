#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "app/utils/core/error.h"
#include "app/utils/files/file_io.h"

// The instant-upload fingerprint: computed exactly as the site computes it, so that a file the site
// already holds is recognised without sending its bytes.
namespace utils {

inline constexpr int64_t kInstantSampleThreshold = 4 * 1024 * 1024;  // this size or larger is sampled
inline constexpr int64_t kInstantSampleChunk = 64 * 1024;            // length of each sample
inline constexpr int64_t kInstantSamplePoints = 7;                   // accepted; sampling is fixed
inline constexpr int64_t kInstantSliceBytes = 256 * 1024;            // prefix of the slice hash

inline constexpr const char* kHashModeFull = "full";
inline constexpr const char* kHashModeSampleV1 = "sample_v1";

// Not serialised: its values are copied into request bodies.
struct InstantHashResult {
    std::string Hash;      // 32 lower-case hex digits of an MD5 digest
    std::string HashMode;  // "full" or "sample_v1"
    std::string SliceMD5;  // MD5 of the first bytes; empty for an empty file
};

// The four fingerprint parameters. Callers that hold the site's upload configuration fill this from
// it; each value of 0 or less stands for its default.
struct InstantHashParams {
    int64_t Threshold = kInstantSampleThreshold;
    int64_t Chunk = kInstantSampleChunk;
    int64_t Points = kInstantSamplePoints;
    int64_t Slice = kInstantSliceBytes;
};
// Each value of 0 or less replaced by its default.
InstantHashParams NormalizeInstantHashParams(InstantHashParams params);

// The fingerprint of the file at `path`. Each parameter of 0 or less means its default; `points` has
// no effect on the result. Files under the threshold are hashed whole, larger ones by seven samples.
Result<InstantHashResult> ComputeInstantHash(const std::string& path, int64_t threshold, int64_t chunk,
                                             int64_t points, int64_t slice);
// The same of a file already open: what an upload sends is fingerprinted from the handle it reads.
Result<InstantHashResult> ComputeInstantHash(const ReadOnlyFile& file, const InstantHashParams& params);

// The "sample_v1" digest of a file of `size` bytes: MD5 over seven samples of `chunk` bytes at
// 0, size/6, ..., 5*size/6 and size-chunk, in that order, overlaps included.
Result<std::string> ComputeSampleMD5V1(const ReadOnlyFile& reader, int64_t size, int64_t chunk);

// MD5 of the first min(size, slice) bytes; empty (no error) when size or slice is 0 or less.
Result<std::string> readPrefixMD5(const ReadOnlyFile& reader, int64_t size, int64_t slice);

// The text form of a digest: two lower-case hex digits per byte, high nibble first.
std::string HexDigest(std::span<const unsigned char> digest);

}  // namespace utils
