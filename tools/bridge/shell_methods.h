#pragma once

#include "app/bridge/registry.h"
#include "platform/shell.h"

namespace harness {

// The harness's own methods under "shell.*": they script what the headless platform answers (dialog
// results, clipboard contents, screens) and simulate a press of the upload hotkey.
void BindShellTestMethods(bridge::Registry& registry, platform::Shell& shell);

}  // namespace harness
