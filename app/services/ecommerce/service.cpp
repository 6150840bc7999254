#include "app/services/ecommerce/service.h"

#include "app/utils/config/config.h"
#include "platform/shell.h"

namespace ecommerce {

Service::Service(site::Client& client) : client_(client) {}

void Service::SetContext(platform::Shell* shell) {
    shell_ = shell;
}

utils::Result<site::VariantPresetsResult> Service::Presets() {
    return site::VariantPresets(client_);
}

utils::Result<site::VariantListResult> Service::ListByFile(const std::string& fileID) {
    return site::VariantList(client_, fileID);
}

// Here enabled is text, whereas Toggle and BatchToggle take a number; the value is passed on
// without conversion.
utils::Result<site::VariantManageListResult> Service::ManageList(int64_t page, int64_t pageSize,
                                                                 const std::string& keyword,
                                                                 const std::string& status,
                                                                 const std::string& enabled) {
    return site::VariantManageList(client_, page, pageSize, keyword, status, enabled);
}

utils::Result<site::VariantGenerateResult> Service::Generate(const std::string& fileID,
                                                             const std::string& presetID, int64_t width,
                                                             int64_t height, const std::string& fit) {
    // The loose arguments are packed into one request by field name, which keeps neighbours of the
    // same type, such as width and height, from being swapped.
    return site::VariantGenerate(
        client_, {.FileID = fileID, .PresetID = presetID, .Width = width, .Height = height, .Fit = fit});
}

utils::Status Service::Toggle(int64_t id, int64_t enabled) {
    return site::VariantToggle(client_, id, enabled);
}

utils::Status Service::BatchToggle(const std::vector<int64_t>& ids, int64_t enabled) {
    return site::VariantBatchToggle(client_, ids, enabled);
}

utils::Status Service::Delete(int64_t id) {
    return site::VariantDelete(client_, id);
}

utils::Status Service::BatchDelete(const std::vector<int64_t>& ids) {
    return site::VariantBatchDelete(client_, ids);
}

utils::Result<site::VariantGenerateResult> Service::Regenerate(int64_t id) {
    return site::VariantRegenerate(client_, id);
}

utils::Result<site::VariantTrafficStats> Service::TrafficStats(int64_t id, int64_t days) {
    return site::FetchVariantTrafficStats(client_, id, days);
}

utils::Status Service::CopyText(const std::string& text) {
    // The view points into text, so no copy is made until the shell call below needs a string of
    // its own.
    const std::string_view trimmed = utils::trimSpace(text);
    if (trimmed.empty() || shell_ == nullptr) return {};
    // The write's result is turned into a Status, carrying over only its error.
    if (auto written = shell_->ClipboardSetText(std::string(trimmed)); !written)
        return utils::Fail(written.error());
    return {};
}

}  // namespace ecommerce
