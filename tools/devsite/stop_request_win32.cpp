#include <windows.h>

#include "tools/devsite/stop_request.h"

namespace devsite {
namespace {

HANDLE stopRequested = nullptr;  // a manual-reset event, made once by HoldStopRequests

BOOL WINAPI onConsoleEvent(DWORD /*event*/) {
    SetEvent(stopRequested);
    // The system ends the process as soon as a handler returns from a console closing (and Ctrl+C
    // without any handler): wait instead, until main has cleaned up and ends the process itself.
    Sleep(INFINITE);
    return TRUE;
}

}  // namespace

void HoldStopRequests() {
    stopRequested = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void WaitForStopRequest() {
    WaitForSingleObject(stopRequested, INFINITE);
}

}  // namespace devsite
