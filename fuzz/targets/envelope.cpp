// The site's replies: the envelope every API answer shares, then its data through the strict record
// readers of each reply type and the loose readers used where the site does not type its answers.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/services/updatecheck/update_check.h"
#include "app/site/auth.h"
#include "app/site/client.h"
#include "app/site/files.h"
#include "app/site/stats.h"
#include "app/site/transport.h"
#include "app/site/upload.h"
#include "app/site/variants.h"
#include "app/utils/config/update_snooze.h"
#include "app/utils/core/loose.h"
#include "fuzz/support.h"

namespace {

// A record that decodes must write out as JSON that reads back.
template <typename T>
void readAs(const utils::json& value) {
    // FromJSON and ToJSON are called unqualified, so the overload is looked up through the
    // record's own type and one template serves several namespaces. A value that does not fit the
    // record is expected and simply returns.
    T record{};
    if (!FromJSON(value, record)) return;
    // Record types without a ToJSON still compile and have only their decoding exercised.
    if constexpr (requires { ToJSON(record); }) {
        if (!utils::ParseJSON(utils::DumpJSON(ToJSON(record))))
            fuzz::Fail("a decoded record writes bad JSON");
    }
}

void readLoosely(const utils::json& value) {
    (void)utils::toInt64(value);
    (void)utils::toBool(value);
    (void)utils::looseText(value);
    (void)utils::StrictInt64(value);
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // The comparison is exact, so the text must carry enough digits to restore the same
        // double. NaN is excluded because it never equals itself.
        if (std::isfinite(d) && std::strtod(utils::FormatFloat(d).c_str(), nullptr) != d)
            fuzz::Fail("FormatFloat does not read back: " + utils::FormatFloat(d));
    }
}

// Tries the value as every record type, whatever its shape, because each reader must cope with
// data meant for another.
void readRecords(const utils::json& value) {
    readAs<site::UserInfo>(value);
    readAs<site::InviteInfo>(value);
    readAs<site::NotificationCount>(value);
    readAs<site::ShareLinks>(value);
    readAs<site::TrafficMonthStats>(value);
    readAs<site::TrafficDailyStats>(value);
    readAs<site::UploadDownloadStats>(value);
    readAs<site::VisitRankStats>(value);
    readAs<site::VisitDailyStats>(value);
    readAs<site::UploadConfig>(value);
    readAs<site::VariantPreset>(value);
    readAs<site::VariantPresetGroup>(value);
    readAs<site::VariantPresetsResult>(value);
    readAs<site::ImageVariant>(value);
    readAs<site::VariantListResult>(value);
    readAs<site::VariantManageListResult>(value);
    readAs<site::VariantGenerateResult>(value);
    readAs<site::VariantTrafficStats>(value);
    readAs<utils::UpdateSnooze>(value);
    readAs<updatecheck::DesktopUpdateCheckData>(value);
    readLoosely(value);
    // Goes one level down, over an object's values or an array's elements. Scalars are kept out
    // because the JSON library iterates a scalar as a single element, itself, which would repeat
    // the reading above.
    if (value.is_object() || value.is_array()) {
        for (const auto& member : value)
            readLoosely(member);
    }
}

}  // namespace

// Uses the input twice: as the body of a reply with status 200, whose unwrapped data goes to the
// readers, and then as a plain document. The second pass lets input without a valid envelope reach
// the record readers too, so a failed decodeAPI does not end the run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    site::Reply reply;
    reply.status = 200;
    reply.body.assign(fuzz::AsText(data, size));
    const utils::Result<utils::json> answer = site::decodeAPI(reply);
    if (answer) readRecords(*answer);

    const utils::Result<utils::json> doc = utils::ParseJSON(reply.body);
    if (!doc) return 0;
    if (!utils::ParseJSON(utils::DumpJSON(*doc))) fuzz::Fail("a parsed document writes bad JSON");
    readRecords(*doc);
    return 0;
}
