/*
 * Simulates image variant generation without encoding anything: records move through statuses, and
 * sizes come from a formula. An order is checked, given an id, stored under its account and marked
 * queued; reading it through ofFile or manage moves it on, so progress depends on listing calls
 * and not on time. find looks without advancing. The methods that touch the records, the id
 * counter or the count of forced failures hold one mutex throughout and hand back copies, so
 * callers never keep references into the store.
 */
#include "tools/devsite/variants.h"

#include <algorithm>
#include <cctype>
#include <chrono>

namespace devsite {
namespace {

constexpr int64_t kCodeNotFound = 404;

// Also the answer for an id that belongs to another account, since lookups search just the
// caller's own list.
utils::Error notFound() {
    return utils::Error::API(kCodeNotFound, "变体不存在");
}

int64_t now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string lower(std::string s) {
    // The cast matters because tolower is undefined for negative values, which bytes of UTF-8 text
    // can be where char is signed.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool contains(const std::vector<int64_t>& ids, int64_t id) {
    return std::ranges::find(ids, id) != ids.end();
}

// A believable encoded size, never much above the source file.
int64_t encodedBytes(const VariantRecord& v, int64_t sourceBytes) {
    // A free height (0) is treated as a square, so a 750-wide preset is estimated from 750×750 and
    // gives 114548 bytes.
    const int64_t height = v.height > 0 ? v.height : v.width;
    const int64_t estimate = v.width * height / 5 + 2048;
    // For a 400×400 variant the estimate is 34048; a 10000-byte source caps it at 12048. An
    // unknown source size (0) leaves the estimate uncapped.
    return sourceBytes > 0 ? std::min(estimate, sourceBytes + 2048) : estimate;
}

}  // namespace

// Presets of one group must stay adjacent: the catalogue route starts a new group whenever the
// name differs from the previous preset's, so a scattered group would appear twice.
const std::vector<VariantPresetRecord>& VariantStore::presets() {
    // Grouped under the names the real site sends; the two domestic groups are ones the UI's tabs leave out.
    static const std::vector<VariantPresetRecord> kPresets = {
        {"amz_main_2000", "Amazon 主图", "北美主流", 2000, 2000, "pad", "jpg", 92, "2000×2000",
         "Main image with white padding, zoom enabled"},
        {"ebay_main_1600", "eBay 主图", "北美主流", 1600, 1600, "contain", "jpg", 90, "1600×1600",
         "Gallery image"},
        {"shopee_main_1024", "Shopee 主图", "东南亚", 1024, 1024, "cover", "jpg", 90, "1024×1024",
         "Square product image"},
        {"lazada_main_1000", "Lazada 主图", "东南亚", 1000, 1000, "cover", "jpg", 90, "1000×1000",
         "Square product image"},
        {"web_thumb_400", "缩略图 400", "通用缩略", 400, 400, "contain", "webp", 80, "400×400", "列表缩略图"},
        {"web_thumb_200", "缩略图 200", "通用缩略", 200, 200, "cover", "webp", 80, "200×200", "小图标"},
        {"web_detail_750", "详情页 750 宽", "详情与营销", 750, 0, "width", "jpg", 85, "750×自适应",
         "详情页长图，按宽度缩放"},
        {"web_banner_1920", "横幅 1920×600", "详情与营销", 1920, 600, "cover", "webp", 85, "1920×600",
         "店铺横幅"},
        {"tm_main_800", "主图 800×800", "天猫/淘宝", 800, 800, "pad", "jpg", 90, "800×800",
         "商品主图，白底补边"},
        {"jd_main_800", "主图 800×800", "京东", 800, 800, "cover", "jpg", 90, "800×800", "主图，居中裁切"},
    };
    return kPresets;
}

void VariantStore::reset() {
    std::lock_guard lock(mu_);
    byUser_.clear();
    nextID_ = 1;
    failNext_ = 0;
}

void VariantStore::failNext(int count) {
    std::lock_guard lock(mu_);
    failNext_ = std::max(count, 0);
}

// Starts a fresh attempt for new and regenerated variants alike. The caller must hold mu_, because
// nextID_ and failNext_ change here, and v.id, width and height must already be set.
void VariantStore::queueLocked(VariantRecord& v) {
    v.status = "queued";
    v.errorMessage.clear();
    // Task ids draw on the same counter as variant ids: after a reset the first variant has id 1
    // and a task id ending in 2, and the next variant gets id 3.
    v.taskID =
        "vt-" + std::to_string(v.id) + "-" + std::to_string(now() % 100000) + "-" + std::to_string(nextID_++);
    v.updatedAt = now();
    // Recomputed on each attempt, so a forced failure can succeed when regenerated, while an
    // oversized variant fails again.
    v.willFail = std::max(v.width, v.height) > kMaxSide;
    // A forced failure is used up even when the size alone would already make this attempt fail.
    if (failNext_ > 0) {
        --failNext_;
        v.willFail = true;
    }
}

void VariantStore::advance(VariantRecord& v) {
    if (v.status == "queued") {
        v.status = "processing";
    } else if (v.status == "processing") {
        v.status = v.willFail ? "failed" : "ready";
        if (v.willFail) {
            v.errorMessage = std::max(v.width, v.height) > kMaxSide ? "目标尺寸超出上限（8000 像素）"
                                                                    : "图片处理失败，请重试";
        }
    } else {
        // A finished variant stays as it is, and updatedAt keeps the time of its last real change
        // however often it is listed.
        return;
    }
    v.updatedAt = now();
}

utils::Result<VariantRecord> VariantStore::generate(int64_t userID, const VariantOrder& order) {
    VariantRecord v;
    v.fileID = order.fileID;
    v.filename = order.filename;
    v.folderID = order.folderID;
    v.presetID = order.presetID;
    v.width = order.width;
    v.height = order.height;
    v.fit = order.fit;
    // A custom order keeps its own size. One beyond kMaxSide is still accepted here and ends
    // "failed" later, through willFail.
    if (order.presetID == "custom") {
        if (v.width <= 0) return std::unexpected(utils::Error::API(400, "请填写宽度"));
        v.presetName =
            "自定义 " + std::to_string(v.width) + (v.height > 0 ? "×" + std::to_string(v.height) : "");
        // Without a fit, 800×600 becomes "cover", while 800 with a free height becomes "width".
        if (v.fit.empty()) v.fit = v.height > 0 ? "cover" : "width";
        v.format = "jpg";
    } else {
        // A catalogue preset overrides whatever width, height and fit the order carried. An
        // unknown id is refused before the lock, so it uses up neither an id nor a forced failure.
        auto it = std::ranges::find(presets(), order.presetID, &VariantPresetRecord::id);
        if (it == presets().end()) return std::unexpected(utils::Error::API(400, "预设不存在"));
        v.presetName = it->name;
        v.width = it->width;
        v.height = it->height;
        v.fit = it->fit;
        v.format = it->format;
    }
    std::lock_guard lock(mu_);
    v.id = nextID_++;
    v.createdAt = now();
    // Needs the final width and height, so it follows the preset branch. Regenerating keeps this
    // size.
    v.sizeWhenReady = encodedBytes(v, order.sourceBytes);
    queueLocked(v);
    byUser_[userID].push_back(v);
    return v;
}

utils::Result<VariantRecord> VariantStore::regenerate(int64_t userID, int64_t id) {
    std::lock_guard lock(mu_);
    for (VariantRecord& v : byUser_[userID]) {
        if (v.id != id) continue;
        // Allowed in any status; a variant still in progress starts over with a new task id.
        queueLocked(v);
        return v;
    }
    return std::unexpected(notFound());
}

std::vector<VariantRecord> VariantStore::ofFile(int64_t userID, const std::string& fileID) {
    std::lock_guard lock(mu_);
    std::vector<VariantRecord> out;
    for (VariantRecord& v : byUser_[userID]) {
        if (v.fileID != fileID) continue;
        advance(v);
        out.push_back(v);
    }
    return out;
}

VariantStore::Page VariantStore::manage(int64_t userID, const Filter& filter, int64_t page,
                                        int64_t pageSize) {
    std::lock_guard lock(mu_);
    const std::string keyword = lower(filter.keyword);
    std::vector<VariantRecord*> matched;
    std::vector<VariantRecord>& all = byUser_[userID];
    // Newest first, as a management list reads.
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        // The keyword may match either the filename or the preset name, ignoring case.
        if (!keyword.empty() && lower(it->filename).find(keyword) == std::string::npos &&
            lower(it->presetName).find(keyword) == std::string::npos) {
            continue;
        }
        if (!filter.status.empty() && it->status != filter.status) continue;
        if (!filter.enabled.empty() && std::to_string(it->enabled) != filter.enabled) continue;
        // The pointers stay valid because the lock is held and the list neither grows nor shrinks
        // before the page is copied.
        matched.push_back(&*it);
    }
    Page out;
    out.total = static_cast<int64_t>(matched.size());
    // Expects page and pageSize of at least 1. With 45 matches, page 3 of 20 covers indexes 40 to
    // 44; a page past the end is empty but still reports the total.
    const int64_t first = (page - 1) * pageSize;
    for (int64_t i = first; i < out.total && i < first + pageSize; ++i) {
        // Advancing follows filtering, so a row matched as "queued" is returned as "processing".
        // Matches on other pages do not move.
        advance(*matched[static_cast<size_t>(i)]);
        out.list.push_back(*matched[static_cast<size_t>(i)]);
    }
    return out;
}

utils::Result<VariantRecord> VariantStore::find(int64_t userID, int64_t id) {
    std::lock_guard lock(mu_);
    for (const VariantRecord& v : byUser_[userID]) {
        if (v.id == id) return v;
    }
    return std::unexpected(notFound());
}

utils::Result<int64_t> VariantStore::setEnabled(int64_t userID, const std::vector<int64_t>& ids,
                                                int64_t enabled) {
    std::lock_guard lock(mu_);
    int64_t changed = 0;
    for (VariantRecord& v : byUser_[userID]) {
        // Looping over the variants counts a repeated id once: {3, 3, 99} gives 1 when the account
        // holds 3 but not 99. A variant that already has the value counts too.
        if (!contains(ids, v.id)) continue;
        v.enabled = enabled;
        v.updatedAt = now();
        ++changed;
    }
    if (changed == 0) return std::unexpected(notFound());
    return changed;
}

utils::Result<int64_t> VariantStore::remove(int64_t userID, const std::vector<int64_t>& ids) {
    std::lock_guard lock(mu_);
    const size_t removed =
        std::erase_if(byUser_[userID], [&](const VariantRecord& v) { return contains(ids, v.id); });
    if (removed == 0) return std::unexpected(notFound());
    return static_cast<int64_t>(removed);
}

}  // namespace devsite
