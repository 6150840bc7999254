#include "platform/win32/webview2/loader.h"

#include <array>
#include <charconv>
#include <optional>
#include <vector>

#include "platform/win32/wide.h"

namespace webview2 {
namespace {

using platform::win32::Narrow;
using platform::win32::SystemErrorText;

// The runtime's library inside a version's folder (or a fixed-version runtime's).
#if defined(__aarch64__)
constexpr wchar_t kLibrary[] = L"EBWebView\\arm64\\EmbeddedBrowserWebView.dll";
#else
constexpr wchar_t kLibrary[] = L"EBWebView\\x64\\EmbeddedBrowserWebView.dll";
#endif

std::wstring libraryIn(const std::wstring& folder) {
    std::wstring path = folder;
    if (!path.empty() && path.back() != L'\\' && path.back() != L'/') path += L'\\';
    return path + kLibrary;
}

bool isFile(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::optional<std::wstring> environmentValue(const wchar_t* name) {
    const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) return std::nullopt;
    std::wstring value(n, L'\0');
    const DWORD got = GetEnvironmentVariableW(name, value.data(), n);
    if (got == 0 || got >= n) return std::nullopt;
    value.resize(got);
    return value;
}

std::optional<std::wstring> registryText(HKEY root, const std::wstring& key, const wchar_t* name,
                                         DWORD view) {
    DWORD bytes = 0;
    const DWORD flags = RRF_RT_REG_SZ | view;
    if (RegGetValueW(root, key.c_str(), name, flags, nullptr, nullptr, &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
    if (RegGetValueW(root, key.c_str(), name, flags, nullptr, value.data(), &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    value.resize(wcsnlen(value.c_str(), value.size()));
    return value;
}

// "a.b.c.d" as numbers; nullopt for anything else.
std::optional<std::array<unsigned, 4>> versionParts(const std::string& text) {
    std::array<unsigned, 4> parts{};
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (size_t i = 0; i < parts.size(); ++i) {
        auto [next, ec] = std::from_chars(p, end, parts[i]);
        if (ec != std::errc() || next == p) return std::nullopt;
        p = next;
        if (i + 1 < parts.size()) {
            if (p == end || *p != '.') return std::nullopt;
            ++p;
        }
    }
    if (p != end) return std::nullopt;
    return parts;
}

// One registration: its version ("pv") and folder ("location"). An uninstalled runtime leaves its
// key behind with an empty version or 0.0.0.0.
std::optional<Runtime> registered(HKEY root, DWORD view) {
    const std::optional<std::wstring> pv = registryText(root, kRuntimeClientKey, L"pv", view);
    const std::optional<std::wstring> location = registryText(root, kRuntimeClientKey, L"location", view);
    if (!pv || !location || location->empty()) return std::nullopt;
    const std::string version = Narrow(*pv);
    const auto parts = versionParts(version);
    if (!parts || *parts == std::array<unsigned, 4>{}) return std::nullopt;
    std::wstring folder = *location;
    if (folder.back() != L'\\') folder += L'\\';
    Runtime runtime{libraryIn(folder + *pv), version, 0};
    if (!isFile(runtime.dll)) return std::nullopt;
    return runtime;
}

}  // namespace

std::expected<Runtime, std::string> FindRuntime() {
    if (const std::optional<std::wstring> fixed = environmentValue(kFixedFolderVariable);
        fixed && !fixed->empty()) {
        Runtime runtime{libraryIn(*fixed), "", 1};
        if (!isFile(runtime.dll))
            return std::unexpected("the WebView2 runtime folder " + Narrow(*fixed) + " has no " +
                                   Narrow(kLibrary));
        return runtime;
    }
    std::optional<Runtime> best;
    std::optional<std::array<unsigned, 4>> bestVersion;
    for (const auto& [root, view] : {std::pair{HKEY_LOCAL_MACHINE, DWORD{RRF_SUBKEY_WOW6432KEY}},
                                     std::pair{HKEY_LOCAL_MACHINE, DWORD{RRF_SUBKEY_WOW6464KEY}},
                                     std::pair{HKEY_CURRENT_USER, DWORD{0}}}) {
        std::optional<Runtime> found = registered(root, view);
        if (!found) continue;
        const auto version = versionParts(found->version);
        if (!best || *version > *bestVersion) {
            best = std::move(found);
            bestVersion = version;
        }
    }
    if (!best) return std::unexpected(std::string("no WebView2 runtime is installed"));
    return *best;
}

std::expected<void, std::string> CreateEnvironment(
    const Runtime& runtime, const std::wstring& userDataFolder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
    // Kept loaded for the life of the process: the runtime's objects live in it.
    HMODULE library = LoadLibraryExW(runtime.dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (library == nullptr)
        return std::unexpected("load " + Narrow(runtime.dll) + ": " + SystemErrorText(GetLastError()));
    auto create = reinterpret_cast<CreateEnvironmentFunction>(
        reinterpret_cast<void*>(GetProcAddress(library, kCreateEnvironmentExport)));
    if (create == nullptr)
        return std::unexpected(Narrow(runtime.dll) + " has no " + kCreateEnvironmentExport);
    const HRESULT hr = create(true, runtime.type, userDataFolder.c_str(), options, done);
    if (FAILED(hr))
        return std::unexpected("the WebView2 runtime did not start: " +
                               SystemErrorText(static_cast<DWORD>(hr)));
    return {};
}

}  // namespace webview2
