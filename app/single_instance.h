#pragma once

#include <functional>

#include "app/utils/error.h"

// One running copy per user. The lock is process-wide: taken by the start-up routine, released by
// the quit sequence and the shutdown hook, and by the system when the process ends.
namespace app {

// Takes the lock: false when this process now holds it, true when another copy does.
utils::Result<bool> CheckSingleInstance();
// What this copy does when a later one asks it to come forward (present the window).
void SetActivateHandler(std::function<void()> handler);
// Asks the running copy to present its window; every failure is silent.
void ActivateExistingInstance();
// Gives the lock up; harmless when not held.
void ReleaseLock();

}  // namespace app
