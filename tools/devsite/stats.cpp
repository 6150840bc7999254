/*
 * Computes daily figures from a hash of account, day number and salt instead of storing them, and
 * keeps one atomic switch for visit statistics. series takes the current UTC day from the clock
 * and has figuresOf fill each day up to it; ranking sums the visits of that series and deals them
 * out over a fixed list of names. Equal arguments on the same UTC day therefore give equal
 * results, with no shared state to lock.
 */
#include "tools/devsite/stats.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace devsite {
namespace {

namespace chr = std::chrono;

constexpr const char* kRankedNames[] = {"main-001-red.jpg",   "main-002-blue.jpg",  "detail-page-01.jpg",
                                        "logo.png",           "spring-look-01.jpg", "main-007-white.jpg",
                                        "banner-summer.jpg",  "size-chart.png",     "main-012-black.jpg",
                                        "spring-look-04.jpg", "welcome.gif",        "main-020-pink.jpg"};

// A well-mixed value for (account, day, salt): figures look irregular but never change.
uint64_t mix(int64_t userID, int64_t day, uint64_t salt) {
    // The products are unsigned, so overflow wraps in a defined way.
    uint64_t x = static_cast<uint64_t>(userID) * 0x9E3779B97F4A7C15ull ^
                 static_cast<uint64_t>(day) * 0xC2B2AE3D27D4EB4Full ^ salt * 0x165667B19E3779F9ull;
    // The shifts fold high bits into the low ones, which the remainder in between depends on.
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    return x;
}

int64_t between(uint64_t random, int64_t low, int64_t high) {
    // Both bounds are included, hence the + 1, and low must not exceed high. For 30 to 80 there
    // are 51 values: a random 100 leaves 49 and gives 79.
    return low + static_cast<int64_t>(random % static_cast<uint64_t>(high - low + 1));
}

DayFigures figuresOf(int64_t userID, chr::sys_days day) {
    const int64_t n = day.time_since_epoch().count();
    const chr::year_month_day ymd(day);
    char label[8], date[16];
    std::snprintf(label, sizeof label, "%02u-%02u", static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()));
    std::snprintf(date, sizeof date, "%04d-%s", static_cast<int>(ymd.year()), label);
    DayFigures f;
    f.label = label;
    f.date = date;
    // Each draw has its own salt, so the figures vary independently; ranking uses salts from 100
    // and 200 up to stay clear of these.
    f.requests = between(mix(userID, n, 1), 800, 6000);
    f.traffic = f.requests * between(mix(userID, n, 2), 40'000, 180'000);
    f.uploads = between(mix(userID, n, 3), 0, 40);
    f.uploadBytes = f.uploads * between(mix(userID, n, 4), 150'000, 2'500'000);
    f.downloads = between(mix(userID, n, 5), 0, 25);
    f.visits = between(mix(userID, n, 6), 120, 2400);
    // A percentage of at most 80 keeps unique addresses below visits: 1000 visits at 45 percent
    // give 450.
    f.uniqueIPs = f.visits * between(mix(userID, n, 7), 30, 80) / 100;
    return f;
}

}  // namespace

void Statistics::reset() {
    visitsLocked_ = false;
}

void Statistics::setVisitsLocked(bool on) {
    visitsLocked_ = on;
}

bool Statistics::visitsLocked() const {
    return visitsLocked_;
}

std::vector<DayFigures> Statistics::series(int64_t userID, int64_t days) {
    const chr::sys_days today = chr::floor<chr::days>(chr::system_clock::now());
    std::vector<DayFigures> out;
    // A negative count would turn into a huge size_t, so it is raised to 0; the loop below then
    // adds nothing.
    out.reserve(static_cast<size_t>(std::max<int64_t>(days, 0)));
    for (int64_t back = days - 1; back >= 0; --back)
        out.push_back(figuresOf(userID, today - chr::days(back)));
    return out;
}

std::vector<RankedFile> Statistics::ranking(int64_t userID, int64_t days) {
    int64_t total = 0;
    for (const DayFigures& d : series(userID, days))
        total += d.visits;
    std::vector<RankedFile> files;
    int64_t left = total;
    // With 1000 visits, a 30 percent share takes 300, and 40 percent of the remaining 700 takes
    // 280. The minimum of 1 keeps a small remainder from producing a file with no visits. What is
    // left after the last name goes to no file, so the ranking may sum to less than the total.
    for (size_t i = 0; i < std::size(kRankedNames) && left > 0; ++i) {
        // Each file takes a share of what the ones above it left, so the shares fall off steeply.
        const int64_t visits = std::max<int64_t>(1, left * between(mix(userID, days, 100 + i), 20, 45) / 100);
        char id[24];
        std::snprintf(id, sizeof id, "f%04x%04x", static_cast<unsigned>(userID & 0xffff),
                      static_cast<unsigned>(i + 1));
        files.push_back(
            {id, kRankedNames[i], visits, visits * between(mix(userID, days, 200 + i), 35, 75) / 100});
        left -= visits;
    }
    // A later file can draw more than an earlier one: 20 percent of 100 is 20, then 45 percent of
    // 80 is 36. IDs are made before sorting, so they do not tell the rank.
    std::ranges::sort(files, std::greater{}, &RankedFile::visits);
    return files;
}

}  // namespace devsite
