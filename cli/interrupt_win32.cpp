#include <windows.h>

#include <cstring>

#include "cli/interrupt_system.h"

namespace cli {
namespace {

// Runs on a thread of its own that the console starts; the main thread may be anywhere, so the
// process ends here without running the program's exit code (as _exit does on a signal).
BOOL WINAPI interrupted(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    const char* text = InterruptMessage();
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
    TerminateProcess(GetCurrentProcess(), 130);
    return TRUE;
}

}  // namespace

void InstallInterruptHandler() {
    SetConsoleCtrlHandler(interrupted, TRUE);
}

}  // namespace cli
