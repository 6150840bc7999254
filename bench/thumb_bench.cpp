// Local thumbnail cost: time and peak memory of one LocalThumb call on a 6000x4000 JPEG (24 MP), a
// 4000x3000 PNG (12 MP) and a 1x50,000,000 PNG (at the pixel budget in one column; also four calls at
// once), each measured in a fresh process (peak RSS is per process), medians of five runs. The first
// two are measured beside the references in the same run, with LocalThumb's time and memory as a
// ratio of each:
//   vipsthumbnail -s 96x96   Debian package libvips-tools
//   convert -thumbnail 96x96 Debian package imagemagick
// A reference that is not installed is skipped with a line that says so.
//
//   korvex_thumb_bench [work dir]              compare (fixtures are made on first use)
//   korvex_thumb_bench once <file> [calls]     the calls at once on threads; prints their wall time
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/utils/imaging/image.h"
#include "app/utils/imaging/thumb.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 5;

// Photo-like content: broad gradients, soft waves and a little grain, so that the encoders produce
// files of realistic size.
utils::Image photo(int width, int height, uint32_t seed) {
    utils::Image image = utils::MakeImage(width, height);
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> grain(-6, 6);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &image.Pixels[(size_t(y) * width + x) * 4];
            const double wave = 40 * std::sin(x / 97.0) * std::cos(y / 131.0);
            p[0] = uint8_t(std::clamp(int(x * 200.0 / width + wave) + grain(gen), 0, 255));
            p[1] = uint8_t(std::clamp(int(y * 200.0 / height - wave) + grain(gen), 0, 255));
            p[2] = uint8_t(std::clamp(int(128 + wave) + grain(gen), 0, 255));
        }
    }
    return image;
}

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// One column of a slow gradient: it compresses well enough to stay under the preview's file limit.
utils::Image column(int height) {
    utils::Image image = utils::MakeImage(1, height);
    for (int y = 0; y < height; ++y)
        image.Pixels[size_t(y) * 4] = uint8_t(y / (height / 256 + 1));
    return image;
}

fs::path fixture(const fs::path& dir, const char* name, bool jpeg, int width, int height) {
    const fs::path path = dir / name;
    if (fs::exists(path)) return path;
    std::fprintf(stderr, "making %s ...\n", path.c_str());
    const utils::Image image = width == 1 ? column(height) : photo(width, height, 1);
    auto bytes = jpeg ? utils::EncodeJPEG(image, 90) : utils::EncodePNG(image);
    if (!bytes) {
        std::fprintf(stderr, "%s\n", bytes.error().message().c_str());
        std::exit(1);
    }
    writeFile(path, *bytes);
    return path;
}

struct Sample {
    double seconds = 0;      // the child process from fork to exit
    double callSeconds = 0;  // what the child reports for the call itself, if it does
    double peakMiB = 0;
};

// Runs the command in a child process: its wall time, its peak resident set, and the number it
// prints, if any.
Sample runChild(const std::vector<std::string>& argv) {
    int out[2];
    if (pipe(out) != 0) std::exit(1);
    std::fflush(stdout);
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(out[1]);
    std::string printed;
    char buffer[256];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        printed.append(buffer, size_t(n));
    close(out[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed (status %d)\n", argv[0].c_str(), status);
        return {};
    }
    return {seconds, std::atof(printed.c_str()), double(usage.ru_maxrss) / 1024.0};
}

double medianOf(std::vector<Sample> samples, double Sample::*field) {
    std::ranges::sort(samples, {}, field);
    return samples[samples.size() / 2].*field;
}

// The medians of kRuns runs of each command, run in turns (one of each per round), so that a change
// in the machine's load falls on all of them alike.
std::vector<Sample> medians(const std::vector<std::vector<std::string>>& commands) {
    std::vector<std::vector<Sample>> samples(commands.size());
    for (int i = 0; i < kRuns; ++i) {
        for (size_t c = 0; c < commands.size(); ++c)
            samples[c].push_back(runChild(commands[c]));
    }
    std::vector<Sample> out;
    for (const std::vector<Sample>& s : samples) {
        out.push_back({medianOf(s, &Sample::seconds), medianOf(s, &Sample::callSeconds),
                       medianOf(s, &Sample::peakMiB)});
    }
    return out;
}

int once(const char* file, int calls) {
    const auto start = Clock::now();
    std::vector<int> made(size_t(calls), 0);
    std::vector<std::jthread> threads;
    for (int i = 0; i < calls; ++i) {
        threads.emplace_back([&made, file, i] {
            auto thumb = utils::LocalThumb(file);
            made[size_t(i)] = thumb && !thumb->empty();
        });
    }
    threads.clear();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (std::ranges::count(made, 1) != calls) {
        std::fprintf(stderr, "no preview for %s\n", file);
        return 1;
    }
    std::printf("%.4f\n", seconds);
    return 0;
}

struct Reference {
    const char* label;
    const char* command;
    const char* package;
    std::vector<std::string> (*argv)(const fs::path& file, const fs::path& out);
};

const Reference kReferences[] = {
    {"vipsthumbnail -s 96", "vipsthumbnail", "libvips-tools",
     [](const fs::path& file, const fs::path& out) {
         return std::vector<std::string>{"vipsthumbnail", file.string(), "-s", "96x96", "-o", out.string()};
     }},
    {"convert -thumbnail 96", "convert", "imagemagick",
     [](const fs::path& file, const fs::path& out) {
         return std::vector<std::string>{"convert", file.string(), "-thumbnail", "96x96", out.string()};
     }},
};

bool installed(const char* command) {
    return std::system((std::string("command -v ") + command + " >/dev/null 2>&1").c_str()) == 0;
}

void printRow(const char* image, double fileMiB, const char* tool, const Sample& s, const Sample* ours) {
    std::printf("%-16s %8.1f  %-22s %9.3f ", image, fileMiB, tool, s.seconds);
    if (ours == nullptr) {
        std::printf("%8.3f %8.1f\n", s.callSeconds, s.peakMiB);
        return;
    }
    std::printf("%8s %8.1f %9.2fx %9.2fx\n", "-", s.peakMiB, ours->seconds / s.seconds,
                ours->peakMiB / s.peakMiB);
}

int compare(const fs::path& dir, const std::string& self) {
    fs::create_directories(dir);
    struct Case {
        const char* label;
        fs::path file;
        int calls = 1;
        bool beside = true;  // the references refuse the column: no comparison
    };
    const fs::path tall = fixture(dir, "column-1x50000000.png", false, 1, 50'000'000);
    const Case cases[] = {
        {"JPEG 6000x4000", fixture(dir, "photo-6000x4000.jpg", true, 6000, 4000)},
        {"PNG 4000x3000", fixture(dir, "photo-4000x3000.png", false, 4000, 3000)},
        {"PNG 1x50000000", tall, 1, false},
        {"... 4 at once", tall, 4, false},
    };
    for (const Reference& r : kReferences) {
        if (!installed(r.command))
            std::printf("%s not installed (Debian package %s): its rows are skipped\n", r.command, r.package);
    }
    std::printf("%-16s %8s  %-22s %9s %8s %8s %10s %10s\n", "image", "file MiB", "tool", "process s",
                "call s", "peak MiB", "ours/time", "ours/mem");
    for (const Case& c : cases) {
        const double fileMiB = double(fs::file_size(c.file)) / (1024 * 1024);
        std::vector<std::vector<std::string>> commands = {
            {self, "once", c.file.string(), std::to_string(c.calls)}};
        std::vector<const Reference*> beside;
        for (const Reference& r : kReferences) {
            if (!c.beside || !installed(r.command)) continue;
            commands.push_back(r.argv(c.file, dir / "reference-out.jpg"));
            beside.push_back(&r);
        }
        const std::vector<Sample> samples = medians(commands);
        printRow(c.label, fileMiB, "LocalThumb", samples[0], nullptr);
        for (size_t i = 0; i < beside.size(); ++i)
            printRow(c.label, fileMiB, beside[i]->label, samples[i + 1], &samples[0]);
    }
    std::printf(
        "(medians of %d runs in turns, each in a fresh process; \"process s\" includes start-up and "
        "loading;\n"
        " ours/time and ours/mem: LocalThumb's process time and peak memory over the reference's)\n",
        kRuns);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if ((argc == 3 || argc == 4) && std::string(argv[1]) == "once")
        return once(argv[2], argc == 4 ? std::max(1, std::atoi(argv[3])) : 1);
    const fs::path dir = argc >= 2 ? fs::path(argv[1]) : fs::temp_directory_path() / "korvex-thumb-bench";
    return compare(dir, fs::read_symlink("/proc/self/exe").string());
}
