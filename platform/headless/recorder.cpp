/*
 * Passes each event to the current sink with the mutex held, so a sink must not call Emit or
 * SetEventSink itself.
 */
#include "platform/headless/recorder.h"

#include <mutex>

namespace platform::headless {
namespace {

std::mutex sinkMutex;
EventSink sink;  // guarded by sinkMutex

}  // namespace

void SetEventSink(EventSink next) {
    std::lock_guard lock(sinkMutex);
    sink = std::move(next);
}

void Emit(const std::string& event, const nlohmann::json& data) {
    std::lock_guard lock(sinkMutex);
    if (sink) sink(event, data);
}

}  // namespace platform::headless
