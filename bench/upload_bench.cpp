// Upload throughput against the site simulator over loopback, in proxy mode:
//   1. one 1 GiB file through UploadFileAutoEx, against libcurl posting the same 2 MiB multipart
//      chunks (as `curl -F` builds them) over one kept-alive connection; goal: ratio >= 0.9;
//   2. four 256 MiB files uploaded at once through the one shared client, against one; goal: the
//      combined throughput >= 1.6 times that of a single upload.
// Each figure is the best of three runs, the two sides of a comparison taken in turns. Run by hand:
// build/<dir>/bench/korvex_upload_bench
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>

#include "app/site/auth.h"
#include "app/site/upload.h"
#include "app/utils/config/config.h"
#include "bench/bench_support.h"
#include "tools/devsite/server.h"
#include "tools/devsite/uploads.h"

namespace {

constexpr int64_t kMiB = 1024 * 1024;
// Shared by the simulator's configured chunk_size and the libcurl side's slicing, so both must
// change together.
constexpr int64_t kChunk = 2 * kMiB;
constexpr int kRuns = 3;

using Clock = std::chrono::steady_clock;

// std::exit still destroys statics, so the scratch directory goes away on this path too, while
// main's local Bench is not destroyed.
[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "upload bench: %s\n", what.c_str());
    std::exit(1);
}

// Writes whole 1 MiB blocks, so a size that is not a multiple of 1 MiB is rounded up. The seed
// fixes the content: equal seeds give identical files.
std::string makeFile(const std::string& name, int64_t size, uint64_t seed) {
    const std::string path = (benchsupport::WorkDir() / name).string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) die("cannot create " + path);
    std::mt19937_64 gen(seed);
    std::string block(static_cast<size_t>(kMiB), '\0');
    for (int64_t done = 0; done < size; done += kMiB) {
        // Each draw fills 8 bytes, which divides the block evenly: 1,048,576 / 8 = 131,072 draws
        // per block.
        for (size_t j = 0; j < block.size(); j += 8) {
            const uint64_t v = gen();
            std::memcpy(block.data() + j, &v, 8);
        }
        if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) die("short write");
    }
    ::close(fd);
    return path;
}

double timed(const std::function<void()>& run) {
    const auto start = Clock::now();
    run();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The best of three runs of each, taken in turns so that background work on the machine (page-cache
// write-back, other processes) weighs on both alike.
std::pair<double, double> bestOfEach(const std::function<void()>& a, const std::function<void()>& b) {
    // Larger than any real run time, so the first run replaces it.
    double bestA = 1e300, bestB = 1e300;
    for (int i = 0; i < kRuns; ++i) {
        bestA = std::min(bestA, timed(a));
        bestB = std::min(bestB, timed(b));
    }
    return {bestA, bestB};
}

// Holds the running simulator and one logged-in client that the uploads share. Any failing step
// ends the process through die, so a broken run never yields a figure.
class Bench {
  public:
    Bench() {
        const std::string home = (benchsupport::WorkDir() / "home").string();
        // Set before the configuration is loaded and the client is created, so that look-ups
        // through these variables land in the scratch directory instead of the user's own home.
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        // libcurl takes proxy settings from the environment; a proxy would add its own cost to the
        // loopback figures.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ALL_PROXY"})
            unsetenv(name);
        if (srv_.startError()) die(srv_.startError()->message());
        utils::OverrideSiteURL(srv_.baseURL());
        utils::LoadConfig();
        client_ = std::make_unique<site::Client>();
        auto cap = site::FetchCaptcha(*client_);
        if (!cap) die(cap.error().message());
        // The simulator is asked for the answer belonging to the captcha key just fetched. The
        // session cookie this login leaves in client_ is needed later by postChunks.
        auto user = site::Login(*client_, devsite::kDemoUsername, devsite::kDemoPassword, false,
                                srv_.captchaAnswer(cap->Key), cap->Key);
        if (!user) die(user.error().message());
        fresh();
    }

    // Forgets stored files between runs, so that no run becomes an instant upload.
    void fresh() {
        srv_.uploads().reset();
        // Applied again after every reset, so each run starts with the same limits and chunk size.
        srv_.uploads().setConfig(
            {{"max_file_size", 0}, {"allowed_extensions", {"*"}}, {"chunk_size", kChunk}});
    }

    // Also called from four threads at once on the same client_.
    void upload(const std::string& path) {
        auto r = site::UploadFileAutoEx(*client_, path, 0, "", "", nullptr, nullptr);
        if (!r) die(r.error().message());
    }

    // The same chunks as the client sends, posted by libcurl's own multipart writer on one handle.
    void curlUpload(const std::string& path, int64_t size) {
        auto fp = site::ComputeInstantFingerprint(path, nullptr);
        if (!fp) die(fp.error().message());
        // Rounds up so that a partial last chunk counts: 1 GiB gives 512 chunks, and 2 MiB plus
        // one byte gives 2.
        const int64_t total = (size + kChunk - 1) / kChunk;
        const utils::json body = {{"filename", "curl.bin"}, {"size", size},
                                  {"hash", fp->Hash},       {"hash_mode", fp->HashMode},
                                  {"chunk_size", kChunk},   {"total_chunks", total},
                                  {"folder_id", 0}};
        // Opening and merging the task go through the client, and only the chunks use the raw
        // handle. Fingerprint, init and merge all fall inside the timed run.
        auto init = client_->PostJSON("/api/init", &body);
        if (!init) die(init.error().message());
        const std::string taskID = init->at("task_id").get<std::string>();
        postChunks(path, taskID, size, total);
        const utils::json merge = {{"task_id", taskID}};
        if (auto merged = client_->PostJSON("/api/merge", &merge); !merged) die(merged.error().message());
    }

  private:
    void postChunks(const std::string& path, const std::string& taskID, int64_t size, int64_t total) {
        // The raw handle shares no cookies with client_, so the session cookie is copied over by
        // hand.
        const std::string cookie = std::string(devsite::kSessionCookie) + "=" +
                                   client_->CookiesFor(srv_.baseURL()).at(devsite::kSessionCookie);
        const std::string url = srv_.baseURL() + "/api/upload/chunk";
        CURL* h = curl_easy_init();
        // An empty value removes the Expect: 100-continue header, which could otherwise make
        // libcurl wait for the server before sending a large body.
        curl_slist* headers = curl_slist_append(nullptr, "Expect:");
        headers = curl_slist_append(headers, "Accept: application/json");
        const int fd = ::open(path.c_str(), O_RDONLY);
        std::string buffer(static_cast<size_t>(kChunk), '\0');
        std::string reply;
        for (int64_t i = 0; i < total; ++i) {
            // The last chunk may be shorter: for 5 MiB, chunk 2 starts at 4 MiB and has 1 MiB
            // left.
            const size_t length = static_cast<size_t>(std::min(kChunk, size - i * kChunk));
            if (::pread(fd, buffer.data(), length, i * kChunk) != static_cast<ssize_t>(length))
                die("short read");
            curl_mime* mime = curl_mime_init(h);
            curl_mimepart* part = curl_mime_addpart(mime);
            curl_mime_name(part, "task_id");
            curl_mime_data(part, taskID.c_str(), CURL_ZERO_TERMINATED);
            part = curl_mime_addpart(mime);
            curl_mime_name(part, "chunk_index");
            curl_mime_data(part, std::to_string(i).c_str(), CURL_ZERO_TERMINATED);
            part = curl_mime_addpart(mime);
            curl_mime_name(part, "chunk");
            curl_mime_filename(part, ("curl.bin.part" + std::to_string(i)).c_str());
            curl_mime_type(part, "application/octet-stream");
            // The length is explicit because random bytes may contain zeros. libcurl copies the
            // data, so buffer can be refilled for the next chunk.
            curl_mime_data(part, buffer.data(), length);
            reply.clear();
            curl_easy_setopt(h, CURLOPT_URL, url.c_str());
            curl_easy_setopt(h, CURLOPT_MIMEPOST, mime);
            curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
            curl_easy_setopt(h, CURLOPT_COOKIE, cookie.c_str());
            // The unary plus turns the lambda into a plain function pointer, which the variadic
            // curl_easy_setopt needs. Returning anything but n * m would abort the transfer.
            curl_easy_setopt(
                h, CURLOPT_WRITEFUNCTION, +[](char* data, size_t n, size_t m, void* out) {
                    static_cast<std::string*>(out)->append(data, n * m);
                    return n * m;
                });
            curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
            const CURLcode rc = curl_easy_perform(h);
            curl_mime_free(mime);
            // An HTTP error status still gives CURLE_OK here, so the reply body must confirm
            // success as well. The match is on exact text, without a space after the colon.
            if (rc != CURLE_OK || reply.find("\"success\":true") == std::string::npos)
                die("curl chunk " + std::to_string(i) + ": " + curl_easy_strerror(rc) + " " + reply);
        }
        ::close(fd);
        // Freed only after the loop, because the handle uses this list in every transfer.
        curl_slist_free_all(headers);
        curl_easy_cleanup(h);
    }

    // Declared before client_, so the simulator starts before the client exists and outlives it on
    // destruction.
    devsite::Server srv_;
    std::unique_ptr<site::Client> client_;
};

void report(const char* what, int64_t bytes, double secs) {
    std::printf("%-44s %8.1f MiB/s  (%.2f s)\n", what, static_cast<double>(bytes) / kMiB / secs, secs);
}

}  // namespace

int main() {
    // Done before Bench and the upload threads exist, rather than leaving initialisation to the
    // first curl_easy_init.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    Bench bench;
    const int64_t gib = 1024 * kMiB;
    const std::string big = makeFile("one-gib.bin", gib, 1);

    const auto [client, curl] = bestOfEach(
        [&] {
            bench.fresh();
            bench.upload(big);
        },
        [&] {
            bench.fresh();
            bench.curlUpload(big, gib);
        });
    report("UploadFileAutoEx, 1 GiB, proxy", gib, client);
    report("libcurl multipart chunks, 1 GiB, one handle", gib, curl);
    // Both values are times for the same bytes, so the throughput ratio is the inverse: 2.0 s for
    // the client and 1.9 s for curl give 0.95.
    std::printf("ratio client/curl: %.2f (goal >= 0.9)\n\n", curl / client);

    const int64_t quarter = 256 * kMiB;
    std::vector<std::string> files;
    // Seeds 10 to 13 give the four files different contents, so none can pass as an already stored
    // copy of another.
    for (int i = 0; i < 4; ++i)
        files.push_back(makeFile("quarter-" + std::to_string(i) + ".bin", quarter, 10 + i));
    const auto [one, four] = bestOfEach(
        [&] {
            bench.fresh();
            bench.upload(files[0]);
        },
        [&] {
            bench.fresh();
            std::vector<std::thread> workers;
            // Capturing bench by reference is fine because all threads are joined before the
            // lambda returns; the joins also make the timing cover the slowest upload.
            for (const std::string& f : files)
                workers.emplace_back([&bench, f] { bench.upload(f); });
            for (std::thread& w : workers)
                w.join();
        });
    report("one 256 MiB file", quarter, one);
    report("four 256 MiB files at once (combined)", 4 * quarter, four);
    // The parallel run moves four times the bytes: with one = 1 s, four = 2 s gives 2.00x, while
    // four uploads in sequence would take 4 s and give 1.00x.
    std::printf("parallel speed-up: %.2fx (goal >= 1.6x)\n", 4 * one / four);
    return 0;
}
