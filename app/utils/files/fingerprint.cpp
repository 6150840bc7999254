#include "app/utils/files/fingerprint.h"

#include <algorithm>
#include <array>
#include <memory>

#include <openssl/evp.h>

namespace utils {
namespace {

// Every read goes through one buffer of at most this size, however large the site's sample chunk.
constexpr int64_t kReadBufferBytes = 1024 * 1024;
constexpr int kSampleDivisions = 6;

// One running MD5 through OpenSSL's EVP interface.
class MD5Stream {
  public:
    static Result<MD5Stream> New() {
        MD5Stream s;
        if (!s.ctx_ || EVP_DigestInit_ex(s.ctx_.get(), EVP_md5(), nullptr) != 1)
            return Fail("md5 unavailable");
        return s;
    }
    void Update(std::span<const unsigned char> bytes) {
        EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size());
    }
    // An independent copy of the running state: bytes fed so far are shared, later ones are not.
    Result<MD5Stream> Clone() const {
        MD5Stream s;
        if (!s.ctx_ || EVP_MD_CTX_copy_ex(s.ctx_.get(), ctx_.get()) != 1) return Fail("md5 unavailable");
        return s;
    }
    std::string Final() {
        std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
        unsigned int length = 0;
        EVP_DigestFinal_ex(ctx_.get(), digest.data(), &length);
        return HexDigest(std::span(digest.data(), length));
    }

  private:
    MD5Stream() : ctx_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {}
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

// A scratch buffer sized for the reads ahead, never above kReadBufferBytes.
class Buffer {
  public:
    explicit Buffer(int64_t wanted)
        : size_(static_cast<size_t>(std::clamp<int64_t>(wanted, 4096, kReadBufferBytes))),
          bytes_(std::make_unique_for_overwrite<unsigned char[]>(size_)) {}
    std::span<unsigned char> span() { return {bytes_.get(), size_}; }

  private:
    size_t size_;
    std::unique_ptr<unsigned char[]> bytes_;
};

// Feeds up to `length` bytes from `offset` into `md5` (length < 0: up to the end of the file).
// Returns the count fed; stops early only at the end of the file.
Result<int64_t> feedRange(const ReadOnlyFile& file, int64_t offset, int64_t length,
                          std::span<unsigned char> buffer, MD5Stream& md5) {
    int64_t fed = 0;
    while (length < 0 || fed < length) {
        size_t want = buffer.size();
        if (length >= 0)
            want = static_cast<size_t>(std::min<int64_t>(length - fed, static_cast<int64_t>(want)));
        Result<size_t> n = file.ReadAt(buffer.first(want), offset + fed);
        if (!n) return Fail(n.error());
        md5.Update(buffer.first(*n));
        fed += static_cast<int64_t>(*n);
        if (*n < want) break;
    }
    return fed;
}

Result<std::string> prefixMD5(const ReadOnlyFile& file, int64_t size, int64_t slice,
                              std::span<unsigned char> buffer) {
    if (size <= 0 || slice <= 0) return std::string();
    Result<MD5Stream> md5 = MD5Stream::New();
    if (!md5) return Fail(md5.error());
    Result<int64_t> fed = feedRange(file, 0, std::min(size, slice), buffer, *md5);
    if (!fed) return Fail(fed.error());
    if (*fed == 0) return Fail("unexpected end of file");
    return md5->Final();
}

// floor(k * size / 6) without overflowing for sizes near the int64 limit.
int64_t sampleOffset(int64_t k, int64_t size) {
    return k * (size / kSampleDivisions) + k * (size % kSampleDivisions) / kSampleDivisions;
}

// Feeds the seven samples into `md5`; the first `skip` bytes of the first sample were fed already.
Status feedSamples(const ReadOnlyFile& file, int64_t size, int64_t chunk, std::span<unsigned char> buffer,
                   MD5Stream& md5, int64_t skip) {
    const int64_t last = std::max<int64_t>(size - chunk, 0);
    std::array<int64_t, 7> offsets{};
    for (int64_t k = 0; k < kSampleDivisions; ++k)
        offsets[k] = sampleOffset(k, size);
    offsets[6] = last;
    for (int64_t offset : offsets) {
        offset = std::min(offset, last);
        const int64_t length = offset + chunk <= size ? chunk : size - offset;
        if (length <= 0) continue;
        // A short sample (the file shrank) is hashed as delivered.
        Result<int64_t> fed = feedRange(file, offset + skip, length - skip, buffer, md5);
        if (!fed) return Fail(fed.error());
        skip = 0;
    }
    return {};
}

Result<std::string> sampleMD5V1(const ReadOnlyFile& file, int64_t size, int64_t chunk,
                                std::span<unsigned char> buffer) {
    if (size < 0) return Fail("invalid file size");
    if (chunk <= 0) chunk = kInstantSampleChunk;
    Result<MD5Stream> md5 = MD5Stream::New();
    if (!md5) return Fail(md5.error());
    if (Status s = feedSamples(file, size, chunk, buffer, *md5, 0); !s) return Fail(s.error());
    return md5->Final();
}

// The main hash and the slice hash both begin with the file's first bytes: `shared` of them are read
// and hashed once into `main`, whose state then forks into the slice hash. Returns the bytes fed to
// `main` (fewer than `shared` only at the end of the file) and sets `sliceHex` ("" when it failed).
Result<int64_t> feedSharedPrefix(const ReadOnlyFile& file, int64_t size, int64_t shared, int64_t slice,
                                 std::span<unsigned char> buffer, MD5Stream& main, std::string& sliceHex) {
    Result<int64_t> fed = feedRange(file, 0, shared, buffer, main);
    if (!fed) return fed;
    const int64_t sliceLength = std::min(size, slice);
    Result<MD5Stream> sliceMD5 = main.Clone();
    if (*fed == 0 || !sliceMD5) return fed;
    if (*fed == shared && sliceLength > shared) {
        if (!feedRange(file, shared, sliceLength - shared, buffer, *sliceMD5)) return fed;
    }
    sliceHex = sliceMD5->Final();
    return fed;
}

Result<InstantHashResult> fingerprint(const ReadOnlyFile& file, int64_t size, const InstantHashParams& p,
                                      std::span<unsigned char> buffer) {
    Result<MD5Stream> md5 = MD5Stream::New();
    if (!md5) return Fail(md5.error());
    const bool sampled = size >= p.Threshold;
    InstantHashResult result;
    const int64_t shared = sampled ? std::min({p.Chunk, p.Slice, size}) : std::min(p.Slice, size);
    Result<int64_t> fed = feedSharedPrefix(file, size, shared, p.Slice, buffer, *md5, result.SliceMD5);
    if (!fed) return Fail(fed.error());

    if (sampled) {
        // Sampled: files at or over the threshold are never read whole.
        if (Status s = feedSamples(file, size, p.Chunk, buffer, *md5, *fed); !s) return Fail(s.error());
    } else {
        // To the end of the file as it is now, not as it was when its size was read.
        if (Result<int64_t> rest = feedRange(file, *fed, -1, buffer, *md5); !rest) return Fail(rest.error());
    }
    result.Hash = md5->Final();
    result.HashMode = sampled ? kHashModeSampleV1 : kHashModeFull;
    return result;
}

}  // namespace

InstantHashParams NormalizeInstantHashParams(InstantHashParams p) {
    const InstantHashParams defaults;
    if (p.Threshold <= 0) p.Threshold = defaults.Threshold;
    if (p.Chunk <= 0) p.Chunk = defaults.Chunk;
    if (p.Points <= 0) p.Points = defaults.Points;
    if (p.Slice <= 0) p.Slice = defaults.Slice;
    return p;
}

Result<InstantHashResult> ComputeInstantHash(const std::string& path, int64_t threshold, int64_t chunk,
                                             int64_t points, int64_t slice) {
    Result<ReadOnlyFile> file = ReadOnlyFile::Open(path);
    if (!file) return Fail(file.error());
    return ComputeInstantHash(*file, {threshold, chunk, points, slice});
}

Result<InstantHashResult> ComputeInstantHash(const ReadOnlyFile& file, const InstantHashParams& params) {
    const InstantHashParams p = NormalizeInstantHashParams(params);
    Result<int64_t> size = file.Size();
    if (!size) return Fail(size.error());

    Buffer buffer(std::max(*size >= p.Threshold ? p.Chunk : *size, p.Slice));
    return fingerprint(file, *size, p, buffer.span());
}

Result<std::string> ComputeSampleMD5V1(const ReadOnlyFile& reader, int64_t size, int64_t chunk) {
    Buffer buffer(chunk > 0 ? chunk : kInstantSampleChunk);
    return sampleMD5V1(reader, size, chunk, buffer.span());
}

Result<std::string> readPrefixMD5(const ReadOnlyFile& reader, int64_t size, int64_t slice) {
    Buffer buffer(slice);
    return prefixMD5(reader, size, slice, buffer.span());
}

std::string HexDigest(std::span<const unsigned char> digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(digest.size() * 2);
    for (unsigned char b : digest) {
        text += kDigits[b >> 4];
        text += kDigits[b & 0x0F];
    }
    return text;
}

}  // namespace utils
