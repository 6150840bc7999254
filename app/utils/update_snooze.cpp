#include "app/utils/update_snooze.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "app/utils/config.h"
#include "app/utils/datadir.h"
#include "app/utils/semver.h"

namespace utils {
namespace {

int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string dataDirPath() {
    const std::string base = userConfigDir();
    return base.empty() ? std::string("Korvex") : base + "/Korvex";
}

Status writeWhole(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return Fail("open " + path + ": " + std::strerror(errno));
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            return Fail("write " + path + ": " + std::strerror(err));
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) return Fail("close " + path + ": " + std::strerror(errno));
    return {};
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
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        if (errno == ENOENT) return UpdateSnooze{};
        return Fail("open " + path + ": " + std::strerror(errno));
    }
    std::string text;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, n);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return Fail("read " + path + ": input/output error");
    Result<json> doc = ParseJSON(text);
    if (!doc) return Fail(doc.error());
    UpdateSnooze snooze;
    if (Status s = FromJSON(*doc, snooze); !s) return Fail(s.error());
    return snooze;
}

Status SaveUpdateSnooze(std::string_view version, int64_t until) {
    const std::string dir = dataDirPath();
    if (Status s = makeDirs(dir, 0700); !s) return s;
    const std::string text = DumpJSON(ToJSON(UpdateSnooze{std::string(version), until}));
    // Written beside and renamed over, so a crash never leaves half a file behind.
    const std::string path = UpdateSnoozeFile();
    const std::string temp = path + ".tmp";
    if (Status s = writeWhole(temp, text); !s) {
        ::unlink(temp.c_str());
        return s;
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return Fail("rename " + path + ": " + std::strerror(err));
    }
    return {};
}

Status SetUpdateSnoozeFor7Days(std::string_view version) {
    return SaveUpdateSnooze(trimSpace(version), nowSeconds() + kSnoozeSeconds);
}

bool IsUpdateSnoozed(std::string_view version) {
    const Result<UpdateSnooze> snooze = LoadUpdateSnooze();
    // The stored second itself is already outside the snooze: with SnoozeUntil 1000, second 999 is
    // covered and 1000 is not.
    if (!snooze || snooze->SnoozeUntil < 1 || nowSeconds() >= snooze->SnoozeUntil) return false;
    // A snooze of 2.9.0 also covers 2.8.5, but 2.9.1 is announced at once.
    return CompareSemVer(snooze->SnoozedVersion, version) >= 0;
}

}  // namespace utils
