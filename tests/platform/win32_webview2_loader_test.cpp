#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/win32/webview2/loader.h"
#include "platform/win32/wide.h"
#include "tests/platform/win32_runtime_key.h"
#include "tests/support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ScopedEnv;
using testsupport::TempDir;

TEST(Win32WebView2Loader, FindsTheRegisteredRuntimeOfTheUserAndSkipsRemnants) {
    RuntimeKey key;
    TempDir root;
    ScopedEnv env;
    env.set("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", std::nullopt);
    const fs::path dll = PlaceRuntimeLibrary(root.path() / "120.0.2210.91");
    struct Case {
        const wchar_t* version;
        bool found;
    };
    // An uninstalled runtime leaves its key with an empty version or 0.0.0.0; a version whose folder
    // lacks the library is no runtime either.
    for (const Case& c : {Case{L"120.0.2210.91", true}, Case{L"0.0.0.0", false}, Case{L"", false},
                          Case{L"121.0.1.1", false}, Case{L"latest", false}}) {
        key.Write(c.version, root.path().wstring());
        auto runtime = webview2::FindRuntime();
        ASSERT_EQ(runtime.has_value(), c.found) << platform::win32::Narrow(c.version);
        if (!c.found) {
            EXPECT_EQ(runtime.error(), "no WebView2 runtime is installed");
            continue;
        }
        EXPECT_EQ(fs::path(runtime->dll), dll);
        EXPECT_EQ(runtime->version, "120.0.2210.91");
        EXPECT_EQ(runtime->type, 0);
    }
}

TEST(Win32WebView2Loader, AFixedVersionFolderIsUsedInsteadOfTheInstalledRuntime) {
    RuntimeKey key;
    TempDir root;
    PlaceRuntimeLibrary(root.path() / "120.0.2210.91");
    key.Write(L"120.0.2210.91", root.path().wstring());
    ScopedEnv env;
    const fs::path fixed = root.path() / "fixed";
    env.set("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", fixed.string());
    auto missing = webview2::FindRuntime();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "the WebView2 runtime folder " + fixed.string() +
                                   " has no EBWebView\\x64\\EmbeddedBrowserWebView.dll");

    const fs::path dll = PlaceRuntimeLibrary(fixed);
    auto runtime = webview2::FindRuntime();
    ASSERT_TRUE(runtime) << runtime.error();
    EXPECT_EQ(fs::path(runtime->dll), dll);
    EXPECT_EQ(runtime->type, 1);
    EXPECT_EQ(runtime->version, "");
}

TEST(Win32WebView2Loader, ALibraryThatIsNoRuntimeIsReported) {
    RuntimeKey key;
    TempDir root;
    PlaceRuntimeLibrary(root.path() / "120.0.2210.91");
    key.Write(L"120.0.2210.91", root.path().wstring());
    auto runtime = webview2::FindRuntime();
    ASSERT_TRUE(runtime) << runtime.error();
    auto created = webview2::CreateEnvironment(*runtime, L"", nullptr, nullptr);
    ASSERT_FALSE(created);
    EXPECT_TRUE(created.error().starts_with("load " + platform::win32::Narrow(runtime->dll) + ": "))
        << created.error();
}

}  // namespace
