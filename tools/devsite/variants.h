#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/utils/core/error.h"

// The variant family's state: the preset catalogue (grouped by marketplace or use) and each
// account's variants. A new or regenerated variant is "queued"; every time a listing shows it, it
// moves on one step, to "processing" and then to "ready" (or "failed"). Failures carry the site's
// error code (utils::Error::API) for the failure envelope.
namespace devsite {

struct VariantPresetRecord {
    std::string id, name, group;
    int64_t width = 0, height = 0;  // height 0: free
    std::string fit, format;
    int64_t quality = 85;
    std::string sizeHint, description;
};

struct VariantRecord {
    int64_t id = 0;
    std::string fileID, filename;
    int64_t folderID = 0;
    std::string presetID, presetName;  // "custom" for a custom size
    int64_t width = 0, height = 0;
    std::string fit, format;
    std::string status;  // "queued", "processing", "ready", "failed"
    int64_t enabled = 1;
    std::string taskID, errorMessage;
    int64_t sizeWhenReady = 0;  // the encoded size; replies show it once the variant is "ready"
    int64_t createdAt = 0, updatedAt = 0;
    bool willFail = false;  // decided when queued: the attempt ends "failed"
};

// What a generation asks for; the source file has already been found in the account's library.
struct VariantOrder {
    std::string fileID, filename;
    int64_t folderID = 0;
    int64_t sourceBytes = 0;
    std::string presetID;  // "custom" or a catalogue id
    int64_t width = 0, height = 0;
    std::string fit;
};

class VariantStore {
  public:
    static constexpr const char* kEngine = "vips";
    static constexpr const char* kEngineLabel = "libvips";
    static constexpr int64_t kMaxSide = 8000;

    static const std::vector<VariantPresetRecord>& presets();

    void reset();
    // The next `count` generations (or regenerations) end "failed", whatever they ask for.
    void failNext(int count);

    utils::Result<VariantRecord> generate(int64_t userID, const VariantOrder& order);
    utils::Result<VariantRecord> regenerate(int64_t userID, int64_t id);
    // The listings advance every variant they show by one step.
    std::vector<VariantRecord> ofFile(int64_t userID, const std::string& fileID);
    struct Filter {
        std::string keyword, status, enabled;  // "" = any
    };
    struct Page {
        std::vector<VariantRecord> list;
        int64_t total = 0;
    };
    Page manage(int64_t userID, const Filter& filter, int64_t page, int64_t pageSize);
    utils::Result<VariantRecord> find(int64_t userID, int64_t id);
    // The number of variants changed or removed; ids the account does not hold are passed over, and
    // none at all is a "not found" refusal.
    utils::Result<int64_t> setEnabled(int64_t userID, const std::vector<int64_t>& ids, int64_t enabled);
    utils::Result<int64_t> remove(int64_t userID, const std::vector<int64_t>& ids);

  private:
    void queueLocked(VariantRecord& v);
    static void advance(VariantRecord& v);

    std::mutex mu_;
    std::map<int64_t, std::vector<VariantRecord>> byUser_;  // guarded by mu_; oldest first
    int64_t nextID_ = 1;                                    // guarded by mu_
    int failNext_ = 0;                                      // guarded by mu_
};

}  // namespace devsite
