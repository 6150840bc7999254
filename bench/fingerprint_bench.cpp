// Fingerprint throughput: the whole-file MD5 of a cached 1 GiB file against OpenSSL's own MD5 over
// the same amount of memory, and the sampled fingerprint of a 10 GiB sparse file.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include "app/utils/files/fingerprint.h"
#include "bench/bench_support.h"

namespace {

constexpr int64_t kMiB = 1024 * 1024;
constexpr int64_t kGiB = 1024 * kMiB;

// A 1 GiB file of random bytes, written once per process and read once so that it is cached.
const std::string& cachedGiBFile() {
    static const std::string path = [] {
        const std::string p = (benchsupport::WorkDir() / "one-gib.bin").string();
        const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::mt19937_64 gen(1);
        std::string block(static_cast<size_t>(kMiB), '\0');
        for (int64_t i = 0; i < kGiB / kMiB; ++i) {
            for (size_t j = 0; j < block.size(); j += 8) {
                const uint64_t v = gen();
                std::memcpy(block.data() + j, &v, 8);
            }
            if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) std::abort();
        }
        ::close(fd);
        (void)utils::ComputeInstantHash(p, 2 * kGiB, 0, 0, 0);  // warm the page cache
        return p;
    }();
    return path;
}

void FullFingerprintCachedGiB(benchmark::State& state) {
    const std::string& path = cachedGiBFile();
    for (auto _ : state) {
        // A threshold above the size: the whole file is hashed.
        auto r = utils::ComputeInstantHash(path, 2 * kGiB, 0, 0, 0);
        if (!r) state.SkipWithError(r.error().message().c_str());
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(state.iterations() * kGiB);
}
BENCHMARK(FullFingerprintCachedGiB)->Unit(benchmark::kMillisecond)->MinTime(5.0);

// The same work as `openssl speed md5` with 1 MiB blocks: the ceiling for the line above.
void OpenSSLMD5InMemoryGiB(benchmark::State& state) {
    std::string block(static_cast<size_t>(kMiB), 'x');
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr);
        for (int64_t i = 0; i < kGiB / kMiB; ++i)
            EVP_DigestUpdate(ctx.get(), block.data(), block.size());
        EVP_DigestFinal_ex(ctx.get(), digest, &length);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * kGiB);
}
BENCHMARK(OpenSSLMD5InMemoryGiB)->Unit(benchmark::kMillisecond)->MinTime(5.0);

const std::string& sparseFile() {
    static const std::string path = [] {
        const std::string p = (benchsupport::WorkDir() / "sparse-10gib.bin").string();
        const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::ftruncate(fd, 10 * kGiB) != 0) std::abort();
        ::close(fd);
        return p;
    }();
    return path;
}

// The whole fingerprint: seven 64 KiB samples and the 256 KiB slice hash.
void SampledFingerprintSparse10GiB(benchmark::State& state) {
    const std::string& path = sparseFile();
    for (auto _ : state) {
        auto r = utils::ComputeInstantHash(path, 0, 0, 0, 0);
        if (!r || r->HashMode != "sample_v1") state.SkipWithError("not sampled");
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(SampledFingerprintSparse10GiB)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// The seven samples alone, on an already open file.
void SampleMD5V1Sparse10GiB(benchmark::State& state) {
    auto file = utils::ReadOnlyFile::Open(sparseFile());
    if (!file) std::abort();
    for (auto _ : state) {
        auto r = utils::ComputeSampleMD5V1(*file, 10 * kGiB, 0);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(SampleMD5V1Sparse10GiB)->Unit(benchmark::kMicrosecond);

// MD5 of 704 KiB in memory: the hashing floor of a default sampled fingerprint.
void OpenSSLMD5InMemory704KiB(benchmark::State& state) {
    std::string bytes(704 * 1024, '\0');
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
        benchmark::DoNotOptimize(digest);
    }
}
BENCHMARK(OpenSSLMD5InMemory704KiB)->Unit(benchmark::kMicrosecond);

}  // namespace
