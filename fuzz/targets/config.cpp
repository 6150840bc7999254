// Reading config.json: the whole-document read, the runtime snapshot built from it and the settings
// record the UI is given. Each input is written over the one configuration file of a scratch home.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/utils/config/config.h"
#include "fuzz/support.h"

namespace {

std::string configFile;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::setenv("XDG_CONFIG_HOME", fuzz::ScratchDir().c_str(), 1);
    configFile = utils::configPath();
    if (!configFile.starts_with(fuzz::ScratchDir())) fuzz::Fail("config.json found outside the scratch home");
    const std::string dir = configFile.substr(0, configFile.rfind('/'));
    if (std::system(("mkdir -p '" + dir + "'").c_str()) != 0) fuzz::Fail("cannot make " + dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = fuzz::AsText(data, size);
    fuzz::WriteFile(configFile, text);
    const utils::ConfigPtr config = utils::LoadConfig();
    if (!config) fuzz::Fail("no configuration snapshot");
    (void)utils::ValidateProxyURL(config->ProxyURL);
    const utils::SettingsDTO settings = utils::SettingsSnapshot();
    if (!utils::ParseJSON(utils::DumpJSON(utils::ToJSON(settings)))) fuzz::Fail("settings write bad JSON");

    // The same text as the settings record the UI sends back.
    if (const utils::Result<utils::json> doc = utils::ParseJSON(text)) {
        utils::SettingsDTO sent;
        (void)utils::FromJSON(*doc, sent);
    }
    (void)utils::ValidateProxyURL(text);
    (void)utils::NormalizeUITheme(text);
    (void)utils::NormalizeUILayout(text);
    (void)utils::normalizeConfigLang(text);
    return 0;
}
