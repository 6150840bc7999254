#pragma once

#include <windows.h>

#include <string>

// The clipboard and the hotkeys belong to the whole desktop, and the test runner runs tests in
// several processes at once: a test that uses one holds this lock (a named mutex) while it runs, so
// that tests of other processes wait for their turn.
class SystemLock {
  public:
    explicit SystemLock(const std::wstring& resource)
        : mutex_(CreateMutexW(nullptr, FALSE, (L"Local\\KorvexDesktopTest_" + resource).c_str())) {
        // An abandoned lock (a test process that crashed) is taken over all the same.
        if (mutex_ != nullptr) WaitForSingleObject(mutex_, INFINITE);
    }
    ~SystemLock() {
        if (mutex_ == nullptr) return;
        ReleaseMutex(mutex_);
        CloseHandle(mutex_);
    }
    SystemLock(const SystemLock&) = delete;
    SystemLock& operator=(const SystemLock&) = delete;

  private:
    HANDLE mutex_;
};
