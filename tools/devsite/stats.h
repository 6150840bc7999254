#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// The statistics family's state: each account's daily traffic, upload, download and visit figures,
// and a switch that refuses visit statistics (as for an account whose plan does not include them).
// The figures are a fixed function of the account and the calendar day, so that every reply for the
// same day agrees with every other and tests can check sums against series.
namespace devsite {

// One calendar day of one account.
struct DayFigures {
    std::string label;    // "MM-DD" (UTC)
    std::string date;     // "YYYY-MM-DD"
    int64_t traffic = 0;  // CDN bytes served
    int64_t requests = 0;
    int64_t uploads = 0;
    int64_t uploadBytes = 0;
    int64_t downloads = 0;
    int64_t visits = 0;
    int64_t uniqueIPs = 0;
};

// One file of the visit ranking.
struct RankedFile {
    std::string fileID, filename;
    int64_t visits = 0, uniqueIPs = 0;
};

class Statistics {
  public:
    static constexpr int64_t kMaxVisitDays = 365;

    void reset();

    // While on, both visit endpoints answer HTTP 403 with a refusal of code 403.
    void setVisitsLocked(bool on);
    bool visitsLocked() const;

    // The last `days` days ending today, oldest first.
    static std::vector<DayFigures> series(int64_t userID, int64_t days);
    // The most visited files over the last `days` days, most visits first.
    static std::vector<RankedFile> ranking(int64_t userID, int64_t days);

  private:
    std::atomic<bool> visitsLocked_{false};
};

}  // namespace devsite
