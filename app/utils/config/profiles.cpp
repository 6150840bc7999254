#include "app/utils/config/profiles.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <mutex>
#include <set>

#include "app/utils/config/config.h"
#include "app/utils/config/datadir.h"
#include "app/utils/files/file_io.h"

namespace utils {
namespace {

const char* const kDefaultID = "default";

std::string trimmed(std::string_view text) {
    return std::string(trimSpace(text));
}

std::string cleanBaseURL(std::string_view url) {
    std::string out = trimmed(url);
    while (!out.empty() && out.back() == '/')
        out.pop_back();
    return out;
}

std::string lowerASCII(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Names that earlier versions gave the built-in profile; they stand for "no name of its own".
bool isLegacyDefaultName(std::string_view name) {
    static const std::array<std::string_view, 8> kNames = {"",          "default",  "default site", "local",
                                                           "localhost", "默认站点", "默认网站",     "本地"};
    return std::ranges::find(kNames, lowerASCII(trimmed(name))) != kNames.end();
}

SiteProfile builtinDefault() {
    return SiteProfile{kDefaultID, "", DefaultSiteURL()};
}

// The rules shared by reading and saving: trimmed fields, no empty id or address, first of a
// duplicate id wins, legacy names of the default profile dropped, a missing name taken from the
// address.
std::vector<SiteProfile> cleanProfiles(const std::vector<SiteProfile>& entries) {
    std::vector<SiteProfile> out;
    std::set<std::string> seen;
    for (const SiteProfile& e : entries) {
        SiteProfile p{trimmed(e.ID), trimmed(e.Name), cleanBaseURL(e.BaseURL)};
        if (p.ID.empty() || p.BaseURL.empty() || !seen.insert(p.ID).second) continue;
        if (p.ID == kDefaultID && isLegacyDefaultName(p.Name)) p.Name.clear();
        if (p.Name.empty() && p.ID != kDefaultID) p.Name = p.BaseURL;
        out.push_back(std::move(p));
    }
    return out;
}

std::string stringMember(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

const json& siteSection(const json& doc) {
    static const json empty = json::object();
    const auto it = doc.find("site");
    return it != doc.end() && it->is_object() ? *it : empty;
}

std::vector<SiteProfile> storedProfiles(const json& doc) {
    std::vector<SiteProfile> entries;
    const json& site = siteSection(doc);
    if (const auto it = site.find("profiles"); it != site.end() && it->is_array()) {
        for (const json& e : *it) {
            if (!e.is_object()) continue;
            entries.push_back({stringMember(e, "id"), stringMember(e, "name"), stringMember(e, "base_url")});
        }
    }
    return entries;
}

std::vector<SiteProfile> listFromDoc(const json& doc) {
    std::vector<SiteProfile> list = cleanProfiles(storedProfiles(doc));
    if (list.empty()) list.push_back(builtinDefault());
    // One site for the whole client: whatever address a profile was stored with, it reads back as it.
    const std::string site = DefaultSiteURL();
    for (SiteProfile& p : list)
        p.BaseURL = site;
    return list;
}

const SiteProfile* findProfile(const std::vector<SiteProfile>& list, std::string_view id) {
    const auto it = std::ranges::find(list, id, &SiteProfile::ID);
    return it == list.end() ? nullptr : &*it;
}

std::mutex overrideMu;
std::string activeOverride;  // guarded by overrideMu; "" = the configuration's

std::string activeIDFromDoc(const json& doc, const std::vector<SiteProfile>& list) {
    {
        std::lock_guard lock(overrideMu);
        if (!activeOverride.empty() && findProfile(list, activeOverride)) return activeOverride;
    }
    std::string id = trimmed(stringMember(siteSection(doc), "active_profile_id"));
    if (id.empty()) id = kDefaultID;
    if (findProfile(list, id) || list.empty()) return id;
    // An active id that names no profile (also "default" once it was removed) falls to the first one,
    // so that the active profile and its session file always agree.
    return list.front().ID;
}

// Writes the list under the document lock, which the caller holds.
Status saveProfilesLocked(json doc, const std::vector<SiteProfile>& list, const std::string& activeID) {
    const std::vector<SiteProfile> kept = cleanProfiles(list);
    if (kept.empty()) return Fail("keep at least one site profile");
    json written = json::array();
    for (const SiteProfile& p : kept) {
        const std::string name = p.ID == kDefaultID && p.Name.empty() ? "Default" : p.Name;
        written.push_back({{"id", p.ID}, {"name", name}, {"base_url", p.BaseURL}});
    }
    const SiteProfile& active = findProfile(kept, activeID) ? *findProfile(kept, activeID) : kept.front();
    json& site = doc["site"];
    if (!site.is_object()) site = json::object();
    site["profiles"] = std::move(written);
    site["active_profile_id"] = active.ID;
    site["base_url"] = active.BaseURL;
    if (Status s = writeConfigDoc(doc); !s) return s;
    LoadConfig();
    return {};
}

std::string nextProfileID(const std::vector<SiteProfile>& list) {
    const std::string base = "p" + std::to_string(list.size() + 1);
    if (!findProfile(list, base)) return base;
    for (size_t n = 1;; ++n) {
        std::string id = base + "_" + std::to_string(n);
        if (!findProfile(list, id)) return id;
    }
}

// The length of the UTF-8 sequence at the start of text, or 1 for a byte that starts none.
size_t utf8Length(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    const size_t len = lead < 0x80           ? 1
                       : (lead >> 5) == 0x6  ? 2
                       : (lead >> 4) == 0xE  ? 3
                       : (lead >> 3) == 0x1E ? 4
                                             : 1;
    if (len > text.size()) return 1;
    for (size_t i = 1; i < len; ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return 1;
    }
    return len;
}

bool isSafeIDChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Every character that could leave the file name's intended shape (separators, dots, anything
// non-ASCII) becomes one "_".
std::string sessionFileStem(std::string_view id) {
    std::string out;
    for (size_t i = 0; i < id.size();) {
        const size_t len = utf8Length(id.substr(i));
        out += len == 1 && isSafeIDChar(id[i]) ? id[i] : '_';
        i += len;
    }
    return out;
}

}  // namespace

ordered_json ToJSON(const SiteProfile& p) {
    ordered_json j;
    j["id"] = p.ID;
    j["name"] = p.Name;
    j["base_url"] = p.BaseURL;
    return j;
}

void OverrideActiveProfile(const std::string& id) {
    std::lock_guard lock(overrideMu);
    activeOverride = id;
}

std::vector<SiteProfile> ListProfiles() {
    return listFromDoc(readConfigDoc());
}

std::string ActiveProfileID() {
    const json doc = readConfigDoc();
    return activeIDFromDoc(doc, listFromDoc(doc));
}

SiteProfile ActiveProfile() {
    const json doc = readConfigDoc();
    const std::vector<SiteProfile> list = listFromDoc(doc);
    const SiteProfile* active = findProfile(list, activeIDFromDoc(doc, list));
    return active ? *active : list.front();
}

Status SaveProfiles(const std::vector<SiteProfile>& list, const std::string& activeID) {
    auto lock = LockConfigDoc();
    return saveProfilesLocked(readConfigDoc(), list, activeID);
}

Result<SiteProfile> AddProfile(const std::string& name, const std::string& baseURL) {
    const std::string url = cleanBaseURL(baseURL);
    if (url.empty()) return Fail("site url is required");
    auto lock = LockConfigDoc();
    const json doc = readConfigDoc();
    std::vector<SiteProfile> list = listFromDoc(doc);
    const std::string activeID = activeIDFromDoc(doc, list);
    SiteProfile added{nextProfileID(list), trimSpace(name).empty() ? url : name, url};
    list.push_back(added);
    if (Status s = saveProfilesLocked(doc, list, activeID); !s) return Fail(s.error());
    return added;
}

Status RemoveProfile(const std::string& id) {
    const std::string target = trimmed(id);
    if (target.empty()) return Fail("invalid profile id");
    auto lock = LockConfigDoc();
    const json doc = readConfigDoc();
    const std::vector<SiteProfile> list = listFromDoc(doc);
    if (list.size() <= 1) return Fail("keep at least one site profile");
    std::vector<SiteProfile> kept;
    std::ranges::copy_if(list, std::back_inserter(kept),
                         [&](const SiteProfile& p) { return p.ID != target; });
    std::string activeID = activeIDFromDoc(doc, list);
    if (activeID == target) activeID = kept.front().ID;
    if (Status s = saveProfilesLocked(doc, kept, activeID); !s) return s;
    // Ids that differ only in replaced characters share a session file: keep it while one remains.
    const std::string session = SessionFileForProfile(target);
    const bool removed = kept.size() < list.size();
    const bool shared = std::ranges::any_of(
        kept, [&](const SiteProfile& p) { return SessionFileForProfile(p.ID) == session; });
    if (removed && !shared) RemoveFile(session);
    return {};
}

Result<SiteProfile> SwitchProfile(const std::string& id) {
    const std::string target = trimmed(id);
    auto lock = LockConfigDoc();
    const json doc = readConfigDoc();
    const std::vector<SiteProfile> list = listFromDoc(doc);
    const SiteProfile* found = findProfile(list, target);
    if (!found) return Fail("profile not found");
    const SiteProfile chosen = *found;
    if (Status s = saveProfilesLocked(doc, list, chosen.ID); !s) return Fail(s.error());
    return chosen;
}

std::string SessionFileForProfile(const std::string& id) {
    std::string stem = trimmed(id);
    if (stem.empty()) stem = kDefaultID;
    return PathIn(DataDir(), "session_" + sessionFileStem(stem) + ".json");
}

std::string SessionFile() {
    return SessionFileForProfile(ActiveProfileID());
}

}  // namespace utils
