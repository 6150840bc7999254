// The memory a download holds, read from this process's own high-water mark: a body is streamed to
// its temporary file, never kept whole, whatever the size limit allows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/utils/remote/batch.h"
#include "tests/support/temp_env.h"
#include "tests/utils/remote/image_server.h"

namespace utils {
namespace {

namespace fs = std::filesystem;

// A line of /proc/self/status ("VmRSS:", "VmHWM:") in bytes.
int64_t statusBytes(std::string_view field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field)) return std::stoll(line.substr(field.size())) * 1024;
    }
    return -1;
}

// How far above what was resident before the peak of the process rose while `work` ran.
template <typename Work>
int64_t peakGrowth(Work&& work) {
    std::ofstream("/proc/self/clear_refs") << "5";  // the high-water mark starts again from now
    const int64_t before = statusBytes("VmRSS:");
    work();
    return statusBytes("VmHWM:") - before;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kQuarantine = true;
#elif defined(__has_feature)
constexpr bool kQuarantine = __has_feature(address_sanitizer);
#else
constexpr bool kQuarantine = false;
#endif

// Three downloads at once, each allowed 64 MiB: two bodies without end and a compression bomb. Held
// in memory they would cost at least 192 MiB; streamed, a few buffers each.
TEST(RemoteDownloadMemory, StaysBoundedWhateverTheBodiesAndTheLimit) {
    if (kQuarantine) {
        GTEST_SKIP() << "skipped: AddressSanitizer keeps freed memory (up to 256 MiB) in quarantine, so the "
                        "peak says nothing of what a download holds";
    }
    testsupport::TempEnv home;
    testsupport::ScopedEnv vars;
    remotetest::clearProxyVariables(vars);
    remotetest::ImageServer server;
    ASSERT_TRUE(server.ok());
    ASSERT_GT(statusBytes("VmHWM:"), 0) << "no /proc/self/status";

    RemoteBatchRequest request;
    request.urls = {server.url("/endless?1"), server.url("/gzip/bomb"), server.url("/endless?2")};
    request.sizeLimit = 64 * 1024 * 1024;
    RemoteBatchOutcome outcome;
    const Cancellation cancel;
    const int64_t growth = peakGrowth(
        [&] { outcome = RunRemoteURLBatch(request, {}, cancel, remotetest::onlyServer(server.port())); });

    ASSERT_EQ(outcome.failures.size(), 3u);
    for (const RemoteFailure& f : outcome.failures)
        EXPECT_EQ(f.code, "too_large") << f.url << ": " << f.error;
    RecordProperty("peak_growth_bytes", std::to_string(growth));
    constexpr int64_t kGenerousBound = 32 * 1024 * 1024;
    EXPECT_LT(growth, kGenerousBound) << "peak rose by " << growth / (1024 * 1024) << " MiB";
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(home.dataDir() / "cache" / "remote_url", ec)) << "nothing is left behind";
}

}  // namespace
}  // namespace utils
