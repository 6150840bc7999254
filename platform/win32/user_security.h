#pragma once

#include <windows.h>

#include <expected>
#include <string>
#include <vector>

#include "platform/win32/wide.h"

// Kernel objects that only the current user may reach, and the check that an object found under one
// of our names was made by this user and not planted by another.
namespace platform::win32 {

// The security of an object owned by, and open only to, the current user.
class UserOnly {
  public:
    static std::expected<UserOnly, std::string> Make();

    SECURITY_ATTRIBUTES* attributes() { return &attributes_; }
    // Whether the object behind `h` (opened with READ_CONTROL) is owned by the current user.
    bool Owns(HANDLE h) const;

  private:
    std::vector<BYTE> user_;  // the user's SID
    LocalPtr<void> descriptor_;
    SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace platform::win32
