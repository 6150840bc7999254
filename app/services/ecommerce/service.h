#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/site/client.h"
#include "app/site/variants.h"
#include "app/utils/core/error.h"

namespace platform {
class Shell;
}

// Image variants as the variants view and dialog use them: the site's variant operations, with their
// argument rules and failures unchanged, and copying a variant's link to the clipboard.
namespace ecommerce {

class Service {
  public:
    explicit Service(site::Client& client);
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Called once by the start-up hook; CopyText needs the shell for the clipboard.
    void SetContext(platform::Shell* shell);

    utils::Result<site::VariantPresetsResult> Presets();
    utils::Result<site::VariantListResult> ListByFile(const std::string& fileID);
    utils::Result<site::VariantManageListResult> ManageList(int64_t page, int64_t pageSize,
                                                            const std::string& keyword,
                                                            const std::string& status,
                                                            const std::string& enabled);
    utils::Result<site::VariantGenerateResult> Generate(const std::string& fileID,
                                                        const std::string& presetID, int64_t width,
                                                        int64_t height, const std::string& fit);
    utils::Status Toggle(int64_t id, int64_t enabled);
    utils::Status BatchToggle(const std::vector<int64_t>& ids, int64_t enabled);
    utils::Status Delete(int64_t id);
    utils::Status BatchDelete(const std::vector<int64_t>& ids);
    utils::Result<site::VariantGenerateResult> Regenerate(int64_t id);
    utils::Result<site::VariantTrafficStats> TrafficStats(int64_t id, int64_t days);

    // Writes the trimmed text to the clipboard. Blank text, or no shell yet, does nothing and succeeds;
    // only a failed clipboard write fails.
    utils::Status CopyText(const std::string& text);

  private:
    site::Client& client_;
    // Set once at start-up, before the UI can call anything; read-only afterwards.
    platform::Shell* shell_ = nullptr;
};

}  // namespace ecommerce
