#include "app/utils/config/update_snooze.h"

#include <chrono>
#include <filesystem>

#include "app/utils/config/config.h"
#include "app/utils/config/datadir.h"
#include "app/utils/config/semver.h"
#include "app/utils/files/file_io.h"

namespace utils {
namespace {

int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string dataDirPath() {
    const std::string base = userConfigDir();
    return base.empty() ? std::string("Korvex") : PathIn(base, "Korvex");
}

}  // namespace

ordered_json ToJSON(const UpdateSnooze& s) {
    return {{"snoozed_version", s.SnoozedVersion}, {"snooze_until", s.SnoozeUntil}};
}

Status FromJSON(const json& value, UpdateSnooze& s) {
    if (!value.is_object())
        return Fail("json: cannot unmarshal " + JSONTypeName(value) + " into UpdateSnooze");
    return Decoder(value, "UpdateSnooze")
        .field("snoozed_version", s.SnoozedVersion)
        .field("snooze_until", s.SnoozeUntil)
        .status();
}

std::string UpdateSnoozeFile() {
    return dataDirPath() + "/update_snooze.json";
}

Result<UpdateSnooze> LoadUpdateSnooze() {
    const std::string path = UpdateSnoozeFile();
    const Result<std::string> text = ReadWholeFile(path);
    if (!text) {
        std::error_code ec;
        if (!std::filesystem::exists(std::filesystem::symlink_status(FsPath(path), ec)))
            return UpdateSnooze{};
        return Fail(text.error());
    }
    Result<json> doc = ParseJSON(*text);
    if (!doc) return Fail(doc.error());
    UpdateSnooze snooze;
    if (Status s = FromJSON(*doc, snooze); !s) return Fail(s.error());
    return snooze;
}

Status SaveUpdateSnooze(std::string_view version, int64_t until) {
    const std::string dir = dataDirPath();
    if (Status s = makeDirs(dir, 0700); !s) return s;
    const std::string text = DumpJSON(ToJSON(UpdateSnooze{std::string(version), until}));
    return ReplaceWholeFile(UpdateSnoozeFile(), text);
}

Status SetUpdateSnoozeFor7Days(std::string_view version) {
    return SaveUpdateSnooze(trimSpace(version), nowSeconds() + kSnoozeSeconds);
}

bool IsUpdateSnoozed(std::string_view version) {
    const Result<UpdateSnooze> snooze = LoadUpdateSnooze();
    if (!snooze || snooze->SnoozeUntil < 1 || nowSeconds() >= snooze->SnoozeUntil) return false;
    return CompareSemVer(snooze->SnoozedVersion, version) >= 0;
}

}  // namespace utils
