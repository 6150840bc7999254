#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <objbase.h>
#include <shellapi.h>

#include <cstdlib>
#include <iostream>

#include "cli/terminal.h"
#include "platform/win32/wide.h"

namespace cli {
namespace {

using platform::win32::Narrow;
using platform::win32::Wide;

constexpr size_t kConsoleBuffer = 64 * 1024;

// What the run changed on the console, put back by ~StandardStreams (main thread only).
struct ConsoleState {
    UINT outputPage = 0;  // 0: not changed
    HANDLE redrawn = nullptr;
    DWORD redrawnMode = 0;
};
ConsoleState saved;

HANDLE handleOf(FILE* stream) {
    return GetStdHandle(stream == stdout ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

std::optional<DWORD> consoleMode(HANDLE h) {
    DWORD mode = 0;
    if (h == nullptr || h == INVALID_HANDLE_VALUE || !GetConsoleMode(h, &mode)) return std::nullopt;
    return mode;
}

// Echo off on the console for the life of the object.
class HiddenInput {
  public:
    explicit HiddenInput(HANDLE input) : input_(input) {
        const std::optional<DWORD> mode = consoleMode(input);
        if (!mode) return;
        saved_ = *mode;
        active_ = SetConsoleMode(input, *mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != 0;
    }
    ~HiddenInput() {
        if (!active_) return;
        SetConsoleMode(input_, saved_);
        std::fputc('\n', stderr);
    }
    HiddenInput(const HiddenInput&) = delete;
    HiddenInput& operator=(const HiddenInput&) = delete;

  private:
    HANDLE input_;
    DWORD saved_ = 0;
    bool active_ = false;
};

// A line typed on the console, read as UTF-16 so that every character arrives whatever the code page.
std::optional<std::string> consoleLine(HANDLE input) {
    std::wstring line;
    wchar_t buf[256];
    while (line.find(L'\n') == std::wstring::npos) {
        DWORD n = 0;
        if (!ReadConsoleW(input, buf, static_cast<DWORD>(std::size(buf)), &n, nullptr) || n == 0) break;
        line.append(buf, n);
    }
    // Ctrl+Z at the start of a line is the console's end of input.
    if (line.empty() || line.front() == L'\x1a') return std::nullopt;
    while (!line.empty() && (line.back() == L'\n' || line.back() == L'\r'))
        line.pop_back();
    return Narrow(line);
}

}  // namespace

StandardStreams::StandardStreams() {
    // The program's own text is UTF-8 and its line ends are "\n"; standard input may be an image.
    for (FILE* stream : {stdin, stdout, stderr})
        _setmode(_fileno(stream), _O_BINARY);
    bool console = false;
    for (FILE* stream : {stdout, stderr}) {
        if (!consoleMode(handleOf(stream))) continue;
        console = true;
        // The C runtime writes an unbuffered console stream a byte at a time, and the console decodes
        // each write on its own: a character split across writes would come out as "??". Whole
        // buffers (written where the program flushes, and at the end) keep every character whole.
        std::setvbuf(stream, nullptr, _IOFBF, kConsoleBuffer);
    }
    if (console) {
        saved.outputPage = GetConsoleOutputCP();
        SetConsoleOutputCP(CP_UTF8);
    }
}

StandardStreams::~StandardStreams() {
    std::fflush(stdout);
    std::fflush(stderr);
    if (saved.redrawn != nullptr) SetConsoleMode(saved.redrawn, saved.redrawnMode);
    if (saved.outputPage != 0) SetConsoleOutputCP(saved.outputPage);
}

std::vector<std::string> Arguments(int argc, char** argv) {
    int n = 0;
    const platform::win32::LocalPtr<LPWSTR> wide(CommandLineToArgvW(GetCommandLineW(), &n));
    if (!wide) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> args;
    for (int i = 0; i < n; ++i)
        args.push_back(Narrow(wide.get()[i]));
    return args;
}

// A console that takes the terminal sequences of the progress bar (Windows 10 and later); an older
// one, or a pipe or a file, gets plain lines.
bool IsTerminal(FILE* stream) {
    const HANDLE h = handleOf(stream);
    const std::optional<DWORD> mode = consoleMode(h);
    if (!mode) return false;
    if ((*mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
    if (!SetConsoleMode(h, *mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) return false;
    if (saved.redrawn == nullptr) saved = {saved.outputPage, h, *mode};
    return true;
}

int TerminalColumns(FILE* stream) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(handleOf(stream), &info) && info.srWindow.Right > info.srWindow.Left)
        return info.srWindow.Right - info.srWindow.Left + 1;
    if (const char* columns = std::getenv("COLUMNS"); columns != nullptr && std::atoi(columns) > 0)
        return std::atoi(columns);
    return 80;
}

bool SystemLanguageIsChinese() {
    return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_CHINESE;
}

std::optional<std::string> ReadLine(bool secret) {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (consoleMode(input)) {
        std::optional<HiddenInput> hidden;
        if (secret) hidden.emplace(input);
        return consoleLine(input);
    }
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

utils::Result<std::string> ReadStandardInput(size_t maxBytes) {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    std::string bytes;
    char buf[64 * 1024];
    while (bytes.size() <= maxBytes) {
        DWORD n = 0;
        if (!ReadFile(input, buf, sizeof(buf), &n, nullptr)) {
            // The writer closing its end of a pipe is the end of input.
            if (GetLastError() == ERROR_BROKEN_PIPE) break;
            return utils::Fail(platform::win32::LastErrorText("read standard input"));
        }
        if (n == 0) break;
        bytes.append(buf, n);
    }
    return bytes;
}

ViewerOutcome OpenInViewer(const std::string& path) {
    // Shell handlers may be COM objects; a thread that already chose its apartment keeps it.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const std::wstring file = Wide(path);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = file.c_str();
    info.nShow = SW_SHOWNORMAL;
    const bool opened = ShellExecuteExW(&info) != 0;
    if (SUCCEEDED(com)) CoUninitialize();
    return opened ? ViewerOutcome::Opened : ViewerOutcome::NotOpened;
}

}  // namespace cli
