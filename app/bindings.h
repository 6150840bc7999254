#pragma once

#include "app/bridge/registry.h"

namespace app {

class App;

// Registers every bound method of the application object and of its services under its bridge name
// ("app.App.GetVersion", "files.Service.ListFiles", ...). The objects must outlive the registry.
void BindAll(bridge::Registry& registry, App& app);

}  // namespace app
