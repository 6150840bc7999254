#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

// The headless platform reports its side effects (a notification shown, a URL opened, text written
// to the clipboard, a window operation) as events instead of performing them. The harness forwards
// them on stdout; tests read them back.
namespace platform::headless {

using EventSink = std::function<void(const std::string& event, const nlohmann::json& data)>;

// Replaces the sink (an empty function drops events). Thread-safe.
void SetEventSink(EventSink sink);
void Emit(const std::string& event, const nlohmann::json& data);

}  // namespace platform::headless
