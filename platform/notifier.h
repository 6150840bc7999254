#pragma once

#include <string>

namespace platform {

// Desktop notifications (freedesktop notifications on Linux). Failures are dropped.
class Notifier {
  public:
    static void Show(const std::string& title, const std::string& message);
};

}  // namespace platform
