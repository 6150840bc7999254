/*
 * Turns a notification into a "shell:notify" event for the recorder's sink; nothing is displayed.
 */
#include "platform/notifier.h"

#include "platform/headless/recorder.h"

namespace platform {

void Notifier::Show(const std::string& title, const std::string& message) {
    headless::Emit("shell:notify", {{"title", title}, {"message", message}});
}

}  // namespace platform
