#pragma once

#include <string>
#include <vector>

#include "app/utils/core/error.h"
#include "app/utils/core/json.h"

// Named account slots, each with its own session file, kept in config.json's "site" section.
namespace utils {

struct SiteProfile {
    std::string ID;       // "id"
    std::string Name;     // "name"
    std::string BaseURL;  // "base_url"
};
ordered_json ToJSON(const SiteProfile& p);

std::vector<SiteProfile> ListProfiles();
std::string ActiveProfileID();
// For this process only (the command line's --profile): the profile with this id is the active one,
// whatever the configuration says; "" goes back to the configuration's.
void OverrideActiveProfile(const std::string& id);
SiteProfile ActiveProfile();
Status SaveProfiles(const std::vector<SiteProfile>& list, const std::string& activeID);
Result<SiteProfile> AddProfile(const std::string& name, const std::string& baseURL);
Status RemoveProfile(const std::string& id);
Result<SiteProfile> SwitchProfile(const std::string& id);
std::string SessionFileForProfile(const std::string& id);
std::string SessionFile();

}  // namespace utils
