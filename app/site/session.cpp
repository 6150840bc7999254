#include "app/site/session.h"

#include <filesystem>

#include "app/utils/config/datadir.h"
#include "app/utils/core/encoding.h"
#include "app/utils/files/file_io.h"
#include "platform/secrets.h"

namespace site {
namespace {

// The result is a view into the argument's storage, so that text must outlive it. For " ab\n" the
// first kept index is 1 and the last 2, giving length 2.
std::string_view trimSpace(std::string_view s) {
    constexpr std::string_view kSpace = " \t\r\n\v\f";
    const size_t first = s.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

// Plain Cookies are left out, so a session that holds its cookies just there loses them on the
// next write unless they are sealed into CookiesEnc first.
utils::ordered_json ToJSON(const SessionPersist& s) {
    utils::ordered_json out;
    out["base_url"] = s.BaseURL;
    if (!s.CookiesEnc.empty()) out["cookies_enc"] = s.CookiesEnc;
    out["user"] = ToJSON(s.User);
    out["logged_in"] = s.LoggedIn;
    return out;
}

utils::Status FromJSON(const utils::json& value, SessionPersist& s) {
    return utils::Decoder(value, "site.sessionPersist")
        .field("base_url", s.BaseURL)
        .field("cookies", s.Cookies)
        .field("cookies_enc", s.CookiesEnc)
        .record("user", s.User, [](const utils::json& v, UserInfo& u) { return FromJSON(v, u); })
        .field("logged_in", s.LoggedIn)
        .status();
}

utils::Result<SessionPersist> ReadSessionFile(const std::string& path) {
    const utils::Result<std::string> text = utils::ReadWholeFile(path);
    if (!text) return utils::Fail(text.error());
    utils::Result<utils::json> doc = utils::ParseJSON(*text);
    if (!doc) return utils::Fail(doc.error());
    SessionPersist s;
    if (utils::Status st = FromJSON(*doc, s); !st) return utils::Fail(st.error());
    return s;
}

utils::Status WriteSessionFile(const std::string& path, const SessionPersist& s) {
    const std::filesystem::path target = utils::FsPath(path);
    std::error_code ec;
    // A bare file name has no parent to create. The error_code overload does not throw; a
    // directory that is still missing makes the write below fail.
    if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
    return utils::ReplaceWholeFile(path, utils::DumpJSON(ToJSON(s), 2));
}

std::string SessionKeyFile() {
    return utils::PathIn(utils::DataDir(), "session.key");
}

utils::Result<std::string> SealStringMap(const std::map<std::string, std::string>& values,
                                         const std::string& keyFile) {
    // Starts as an explicit object because a default json value is null, which OpenStringMap would
    // reject for an empty map.
    utils::json object = utils::json::object();
    for (const auto& [name, value] : values)
        object[name] = value;
    platform::SecretResult sealed = platform::ProtectData(utils::DumpJSON(object), keyFile);
    if (!sealed) return utils::Fail(sealed.error());
    // Sealed bytes are arbitrary binary, and Base64 lets them sit in a JSON string.
    return utils::Base64Encode(*sealed);
}

utils::Result<std::map<std::string, std::string>> OpenStringMap(std::string_view text,
                                                                const std::string& keyFile) {
    std::map<std::string, std::string> out;
    text = trimSpace(text);
    // Returns before the key file is used, so a session without "cookies_enc" opens as an empty
    // map.
    if (text.empty()) return out;
    utils::Result<std::string> blob = utils::Base64Decode(text);
    if (!blob) return utils::Fail(blob.error());
    platform::SecretResult plain = platform::UnprotectData(*blob, keyFile);
    if (!plain) return utils::Fail(plain.error());
    utils::Result<utils::json> doc = utils::ParseJSON(*plain);
    if (!doc) return utils::Fail(doc.error());
    if (!doc->is_object())
        return utils::Fail("json: cannot unmarshal " + utils::JSONTypeName(*doc) + " into map");
    for (auto it = doc->begin(); it != doc->end(); ++it) {
        // One value that is not a string, null included, fails the whole map; entries already
        // copied are dropped.
        if (!it->is_string())
            return utils::Fail("json: cannot unmarshal " + utils::JSONTypeName(*it) + " into string");
        out[it.key()] = it->get<std::string>();
    }
    return out;
}

}  // namespace site
